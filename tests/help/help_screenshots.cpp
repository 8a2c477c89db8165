// Not a test: makes the pictures of the user manual from the real windows,
// with virtual tokens, in one language: help-screenshots LANG OUT_DIR
// (scripts/help-screenshots runs it under a virtual X server for each
// language of the manual).
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "PreviewSupport.h"
#include "QuestionDecliner.h"
#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/ExternalCorporateKeyGroup.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/PlainTextEdit.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "dialogs/help/Help.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/storage/PrivateDiskManagerDialog.h"
#include "dialogs/storage/StorageManagingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "tests/auth/AuthTestSupport.h"
#include "tests/storage/StorageTestSupport.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWizard>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The tokens are provisioned with these PINs and the commands below send them, so both uses must
// agree.
const char* const userPin = "1234";
const char* const adminPin = "87654321";

// Answers every ask with the test PIN of the kind asked for.
struct FixedPins : PinRequester
{
    // Always supplies a PIN and returns true, so no PIN window interrupts the pictures. `out`
    // takes exactly 16 bytes.
    bool requestPin(int purpose, const QString&, int, uint8_t out[16]) override
    {
        // Every purpose other than AdminPin gets the user PIN.
        toPinBuffer(purpose == PinRequester::AdminPin ? adminPin : userPin, out, 16);
        return true;
    }
};

// Sample texts of the pictures in the manual's language.
QString sample(const QString& lang, const char* english, const char* russian)
{
    // Any language other than "ru" gets the English text. Both literals are read as UTF-8, so the
    // source file must be saved in that encoding.
    return QString::fromUtf8(lang == QLatin1String("ru") ? russian : english);
}

using TavrixTest::settle;

// Builds the record by hand: the name comes first in a field of fixed size, and the sentence takes
// the rest. Returns the result of the protocol call.
int addSynchroKey(const SPDevice& d, const QString& label, const char* sentence)
{
    uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
    // The limit counts UTF-8 bytes, not characters; a Russian letter takes two. One byte is left
    // for the terminating zero, which the zeroed record supplies.
    const QByteArray l = label.toUtf8().left(TAVRIX_NAME_FIELD_SIZE - 1);
    std::memcpy(record, l.constData(), size_t(l.size()));
    // The bound leaves the last byte of the record untouched, so the sentence stays terminated
    // even when it is cut.
    std::strncpy(reinterpret_cast<char*>(record + TAVRIX_NAME_FIELD_SIZE), sentence,
                 sizeof(record) - TAVRIX_NAME_FIELD_SIZE - 1);
    uint8_t pin[16];
    toPinBuffer(userPin, pin, 16);
    uint32_t number = 0;
    const int rc = synchro_key_add(d->slot(), pin, 0, record, &number);
    // PIN and sentence are wiped whether or not the key was added, which is why `rc` is kept and
    // returned afterwards.
    scrubBytes(pin, sizeof(pin));
    scrubBytes(record, sizeof(record));
    return rc;
}

// Runs `inside` once the dialog's own modal loop runs and it is on the
// screen; `inside` closes it. False when the dialog never came up.
template <typename Dialog>
bool runShown(Dialog& dialog, const std::function<void(Dialog&)>& inside)
{
    bool shown = false;
    // settle() runs the event loop, in which the dialog could be destroyed; the guard then turns
    // null and `inside` is not called.
    QPointer<Dialog> guard(&dialog);
    // The timer fires from the loop that exec() starts below. `shown` can be captured by reference
    // because exec() holds this frame meanwhile.
    QTimer::singleShot(0, &dialog, [&shown, guard, inside] {
        if (!guard || !guard->isVisible())
            return;
        shown = true;
        // Gives the dialog time to lay itself out and paint before it is used or pictured.
        settle(400);
        if (guard)
            inside(*guard);
    });
    // Returns only when the dialog closes, so an `inside` that forgets to close it would hang the
    // program here.
    dialog.exec();
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt wants this attribute set before widgets are painted, so it comes ahead of the application
    // object.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: help-screenshots LANG OUT_DIR\n");
        return 2;
    }
    const QString lang = QString::fromLatin1(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.exists() && !QDir().mkpath(out.path()))
        return 1;
    // Created before the first window, because texts that a widget translates in its constructor
    // keep the language in force at that moment.
    const TavrixTest::Catalogues catalogues(lang);

    FixedPins pins;
    // Device keeps using this local object, so the pointer is taken back at the end of main.
    Device::setPinRequester(&pins);
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    // The window's own questions (initialize the new token?) are declined.
    TavrixTest::QuestionDecliner decliner;
    // Held by a pointer so that main can destroy the window before it shuts the protocol down; a
    // plain local would outlive that call.
    auto window = std::make_unique<MainWindow>(false);
    window->resize(window->sizeHint());
    window->show();
    // Its number of entries is used below as the sign that a token has arrived or gone.
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    int failures = 0;
    // A picture that cannot be written is reported and counted, and the run goes on with the
    // others; the exit status then tells of the failure.
    auto save = [&](QWidget* w, const char* name) {
        const QString file = out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (!w->grab().save(file)) {
            std::fprintf(stderr, "help-screenshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    };

    // A new token, as it comes from the factory, and the initialization
    // wizard on its key page.
    {
        TavrixTest::EmulatorProcess emu;
        // start() only brings the emulator up; the window learns of the token later, so its
        // appearance in the combo box is awaited.
        if (!emu.start() || !TavrixTest::settleUntil([&] { return combo->count() == 1; }))
            return 1;
        settle(2500);
        // The manual pictures the window without the arrival notice.
        window->statusBar()->clearMessage();
        save(window.get(), "main-window-uninitialized");

        NS_InitializeDeviceDialog::InitializeDeviceDialog wizard(window->currentDevice(), window.get());
        // Shown with show() instead of exec(), so this code keeps control and can step through the
        // pages itself.
        wizard.show();
        settle(300);
        wizard.next();
        // The cast gives null when next() led to any other page, and the picture is then counted
        // as failed.
        auto* keys = qobject_cast<NS_InitializeDeviceDialogPages::CryptographicKeySourcePage*>(wizard.currentPage());
        if (keys) {
            // The path is typed in for the picture only; the wizard is rejected before it reaches
            // its end.
            keys->backupFileEdit()->setText(QStringLiteral("/home/owner/tavrix-keys.backup"));
            settle(300);
            save(&wizard, "initialization-wizard");
        } else {
            std::fprintf(stderr, "help-screenshots: the wizard's key page did not come\n");
            ++failures;
        }
        // QWizard makes done() protected while QDialog has it public, so it is called through the
        // base class. It is virtual, so the wizard's own version still runs.
        static_cast<QDialog&>(wizard).done(QDialog::Rejected);

        emu.stop();
        // Without this wait, the next block could find the old token still listed and take its
        // count of 1 for the new token.
        TavrixTest::settleUntil([&] { return combo->count() == 0; });
    }

    // An initialized token with both storages laid out, the user PIN entered
    // and content in its stores.
    {
        TavrixTest::EmulatorProcess emu;
        emu.provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin), QString(),
                      QStringLiteral("Office token"));
        // A few connections and disconnections for the event log.
        for (int i = 0; i < 3; ++i) {
            // Each of the three passes is a full connection and disconnection; the start after the
            // loop is the one that lasts.
            if (!emu.start())
                return 1;
            // Keeps the token connected for a while, so that the window can notice it before it
            // goes.
            settle(1200);
            emu.stop();
        }
        if (!emu.start() || !TavrixTest::settleUntil([&] { return combo->count() == 1; }))
            return 1;
        settle(1500);
        const SPDevice d = window->currentDevice();
        if (!d)
            return 1;
        // The USB storage and the SD card get different sizes and labels, so that they can be told
        // apart in the pictures.
        StorageTest::layOut(d, TAVRIX_STORAGE_USB, 16, 48, "OPEN", "SECRET");
        StorageTest::layOut(d, TAVRIX_STORAGE_SD, 32, 96, "HOLIDAYS", "PRIVATE");
        d->checkUserPin();
        d->refresh();
        // The selected index has not changed, so the combo box sends no signal by itself; the
        // window is told directly to take in the new state.
        window->deviceChanged(combo->currentIndex());
        settle(2500);
        // Removes the passing notice again, as for the first picture.
        window->statusBar()->clearMessage();
        save(window.get(), "main-window");

        {
            // Not run modally, so it can be pictured and rejected from here without any PIN being
            // entered.
            NS_PinDialog::PinDialog dialog(d->name(), PinRequester::UserPin, 4, window.get());
            dialog.show();
            settle(500);
            save(&dialog, "pin-dialog");
            dialog.reject();
        }

        // Content: synchro keys, passwords in groups.
        addSynchroKey(d, sample(lang, "Mail with the office", "Почта с офисом"), "our mail sentence");
        addSynchroKey(d, sample(lang, "Chat", "Чат"), "our chat sentence");
        addSynchroKey(d, sample(lang, "Backup disk", "Резервный диск"), "our backup sentence");
        {
            // The entries come first because addEntry() hands back the ids from which the two
            // groups are then built: mail and forum for work, bank and shop for finance.
            AuthTest::TokenStore store(d->slot(), userPin);
            uint32_t mail = 0, bank = 0, forum = 0, shop = 0;
            store.addEntry(sample(lang, "Personal mail", "Личная почта"), "john.smith", "pw1", "mail.example.com", &mail);
            store.addEntry(sample(lang, "Bank", "Банк"), "j.smith", "pw2", "bank.example.org", &bank);
            store.addEntry(sample(lang, "Forum", "Форум"), "jsmith", "pw3", "forum.example.net", &forum);
            store.addEntry(sample(lang, "Online shop", "Интернет-магазин"), "john", "pw4", "shop.example.com", &shop);
            store.addGroup(sample(lang, "Work", "Работа"), {mail, forum});
            store.addGroup(sample(lang, "Finance", "Финансы"), {bank, shop});
        }

        using NS_SynchroKeyManager::SynchrKeyManager;
        SynchrKeyManager synchro(d, window.get());
        if (!runShown<SynchrKeyManager>(synchro, [&](SynchrKeyManager& w) {
                // Rows count from 0, so this marks the second key. Without a table, the picture is
                // taken with no selection.
                if (auto* table = w.findChild<QTableWidget*>())
                    table->selectRow(1);
                settle(200);
                save(&w, "synchro-keys");
                w.reject();
            }))
            ++failures;

        using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
        CryptographicTransformationFileDialog files(d, true, window.get());
        if (!runShown<CryptographicTransformationFileDialog>(files, [&](CryptographicTransformationFileDialog& w) {
                // The paths are sample texts for the list; the dialog is rejected before any
                // encryption starts.
                w.appendDirectory(QStringLiteral("/home/owner/Documents"));
                w.appendFile(QStringLiteral("/home/owner/Pictures/passport.jpg"));
                w.findChild<QLineEdit*>(QStringLiteral("destinationLineEdit"))->setText(QStringLiteral("/media/owner/OPEN"));
                settle(200);
                save(&w, "file-encryption");
                w.reject();
            }))
            ++failures;

        using NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog;
        QuickCryptographicTransformationDataDialog quick(d, window.get());
        if (!runShown<QuickCryptographicTransformationDataDialog>(quick, [&](QuickCryptographicTransformationDataDialog& w) {
                w.sourceEditor()->setPlainText(sample(lang, "The meeting moves to Thursday, 10:00.",
                                                      "Встреча переносится на четверг, 10:00."));
                // Encrypts before the picture is taken, so that it shows the result next to the
                // source text.
                w.encryptData();
                settle(300);
                save(&w, "quick-encryption");
                w.reject();
            }))
            ++failures;

        using NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog;
        AuthenticationDataStorageDialog passwords(d, window.get());
        if (!runShown<AuthenticationDataStorageDialog>(passwords, [&](AuthenticationDataStorageDialog& w) {
                // "General", which lists every record.
                auto* tree = w.findChild<TreeView*>(QStringLiteral("groupTreeView"));
                // The row is found by its displayed text, so the word is translated with the same
                // context as the dialog uses; in another context the lookup could miss in the
                // Russian run.
                const QString general = QCoreApplication::translate(
                    "NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog", "General");
                // match() gives an empty list when nothing fits, and value(0) then yields an
                // invalid index instead of failing.
                const QModelIndex all =
                    tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, general).value(0);
                tree->setCurrentIndex(all);
                // Called directly, so the table is filled for this group without depending on a
                // click in the tree.
                w.selectGroup(all);
                if (auto* table = w.findChild<QTableWidget*>(QStringLiteral("entryTableWidget")))
                    table->selectRow(1);
                settle(200);
                save(&w, "password-store");
                w.reject();
            }))
            ++failures;

        using NS_StorageManagingDialog::StorageManagingDialog;
        StorageManagingDialog storages(d, StorageManagingDialog::UsbFlashBit | StorageManagingDialog::SdCardBit);
        if (!runShown<StorageManagingDialog>(storages, [&](StorageManagingDialog& w) {
                // No further wait is needed, since runShown() has already let the dialog settle
                // and nothing is changed here.
                save(&w, "storage-managing");
                w.reject();
            }))
            ++failures;

        using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
        PrivateDiskManagerDialog mount(d, PrivateDiskManagerDialog::Mount, window.get());
        if (!runShown<PrivateDiskManagerDialog>(mount, [&](PrivateDiskManagerDialog& w) {
                // Ticked by hand so that the picture shows a choice made; the dialog is then
                // rejected and nothing is mounted.
                w.findChild<QCheckBox*>(QStringLiteral("usbFlashCheckBox"))->setChecked(true);
                settle(200);
                save(&w, "mount-private-disk");
                w.reject();
            }))
            ++failures;

        // Corporate keys: two groups on the token, three in a database file.
        {
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("company.tvxc"));
            // The groups belong to this block: writeFile() only reads them, and they are deleted
            // right after it, whether it succeeded or not.
            QList<NS_CorporateKeyManager::ExternalCorporateKeyGroup*> fileGroups{
                new NS_CorporateKeyManager::ExternalCorporateKeyGroup(sample(lang, "Head office", "Головной офис"), 4),
                new NS_CorporateKeyManager::ExternalCorporateKeyGroup(sample(lang, "Accounting", "Бухгалтерия"), 2),
                new NS_CorporateKeyManager::ExternalCorporateKeyGroup(sample(lang, "Branch 12", "Филиал 12"), 16)};
            QString error;
            const bool written = NS_CorporateKeyManager::CorporateKeyDatabaseFile::writeFile(path, fileGroups, &error);
            qDeleteAll(fileGroups);
            using NS_CorporateKeyManager::CorporateKeyManaging;
            using NS_CorporateKeyManager::CorporateKeyGroupAddingDialog;
            CorporateKeyManaging corporate(d, window.get());
            // prepare() is called only once the file has been written; if either fails, the
            // picture is counted as missing and the rest goes on.
            if (!written || !corporate.prepare()) {
                std::fprintf(stderr, "help-screenshots: no corporate key window\n");
                ++failures;
            } else {
                corporate.show();
                settle(400);
                // Adds one group through the real dialog. The timer is armed first because
                // idbAddSlot() blocks in a modal dialog; 100 ms later it fires inside that
                // dialog's loop, fills in the fields and accepts.
                const auto addTokenGroup = [&](const QString& name, int count) {
                    // Name and count are captured by value, so the timer does not depend on the
                    // caller's arguments.
                    QTimer::singleShot(100, &corporate, [name, count] {
                        // If some other window is modal at that moment, the cast gives null and
                        // nothing is filled in.
                        if (auto* adding = qobject_cast<CorporateKeyGroupAddingDialog*>(QApplication::activeModalWidget())) {
                            adding->nameEdit()->setText(name);
                            adding->keyCountSpinBox()->setValue(count);
                            adding->accept();
                        }
                    });
                    corporate.idbAddSlot();
                };
                addTokenGroup(sample(lang, "Laptops", "Ноутбуки"), 3);
                addTokenGroup(sample(lang, "Archive", "Архив"), 1);
                // Both groups are added first and then applied together.
                corporate.idbApplySlot();
                corporate.readDatabaseFile(path);
                // Both trees are opened up with their first row selected, so that the keys inside
                // the groups can be seen as well.
                for (TreeView* view : {corporate.externalTree(), corporate.tokenTree()}) {
                    view->expandAll();
                    view->setCurrentIndex(view->model()->index(0, 0));
                }
                settle(400);
                save(&corporate, "corporate-keys");
                corporate.hide();
            }
        }

        // The event log of the connections above.
        {
            NS_EventLogViewer::EventLogViewer log;
            // The device is set before the window is shown, so that the list is then read for this
            // token.
            log.setDevice(d);
            log.show();
            settle(300);
            log.updateEventList();
            settle(400);
            // An empty log counts as a failure, since a picture without events is of no use to the
            // manual; it is saved all the same, for looking at.
            if (log.model()->rowCount() == 0) {
                std::fprintf(stderr, "help-screenshots: the event log is empty\n");
                ++failures;
            }
            save(&log, "event-log");
        }

        // The firmware update wizard on its source page.
        {
            NS_UpdateFirmwareDialog::UpdateFirmwareDialog wizard(d, window.get());
            wizard.show();
            settle(300);
            wizard.next();
            // The file name is sample text and need not exist, because the wizard does not go on
            // from this page.
            if (auto* name = wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("fileNameLineEdit"))) {
                name->setText(QStringLiteral("/home/owner/Downloads/tavrix-firmware-300.bin"));
                settle(300);
                save(&wizard, "firmware-wizard");
            } else {
                std::fprintf(stderr, "help-screenshots: the firmware wizard's source page did not come\n");
                ++failures;
            }
            // Goes through the base class because done() is protected in QWizard.
            static_cast<QDialog&>(wizard).done(QDialog::Rejected);
        }

        // The background-tasks window with a job running and one waiting.
        {
            // The window shows the file's path: a plain folder name when it
            // can be had, else a temporary one.
            QTemporaryDir scratch;
            const QString plain = QDir::temp().filePath(QStringLiteral("Documents"));
            // mkdir() fails when the folder already exists. `own` is therefore true only for a
            // folder created here, and only such a folder is deleted at the end.
            const bool own = QDir().mkdir(plain);
            const QDir folder(own ? plain : scratch.path());
            const QString big = folder.filePath(sample(lang, "report.pdf", "отчёт.pdf"));
            const QString small = folder.filePath(sample(lang, "photos.tar", "фото.tar"));
            // 12 << 20 is 12582912 bytes and 3 << 20 is 3145728, so the first job has four times
            // the work of the second.
            if (!TavrixTest::writeFiller(big, 12 << 20) || !TavrixTest::writeFiller(small, 3 << 20))
                return 1;
            // Slow blocks, so the job is still running when pictured.
            emu.ctl({QStringLiteral("busy"), QStringLiteral("40")});
            uint8_t pin[16];
            toPinBuffer(userPin, pin, 16);
            // The order matters: the big file is queued first and keeps the token busy, while the
            // small one waits behind it.
            for (const QString& file : {big, small}) {
                auto* job = new RandomKeyFileEncryptTransaction(pin, folder.filePath(QStringLiteral("out")),
                                                                QStringLiteral("crypt"));
                job->addSource(SourceEntry{file, QString(), false});
                window->queueTransaction(job, d);
            }
            // Wiped only after the loop, since the constructors of both jobs read it.
            scrubBytes(pin, sizeof(pin));
            window->showDeviceTransactionManager();
            DeviceTransactionManager* tasks = window->deviceTransactionManager();
            // A fixed width with the height the window asks for keeps the picture the same size
            // from run to run.
            tasks->resize(460, tasks->sizeHint().height());
            // Leaves time for the first job to make visible progress.
            settle(3000);
            save(tasks, "background-tasks");
            // The jobs are cancelled and the token is made fast again before the wait, so that a
            // block in progress ends soon.
            tasks->cancelAllTransactions();
            emu.ctl({QStringLiteral("busy"), QStringLiteral("0")});
            // The files must not be deleted while a job may still be using them, so the folder is
            // removed only after the list is empty.
            TavrixTest::settleUntil([&] { return !tasks->hasTransactions(); });
            tasks->hide();
            // A folder that was there before is left alone; in that case the files are in
            // `scratch`, which deletes itself.
            if (own)
                QDir(plain).removeRecursively();
        }

        emu.stop();
        // Lets the window take in the removal before it is used or destroyed.
        TavrixTest::settleUntil([&] { return combo->count() == 0; });
    }

    // The help window itself, when a built manual is at hand (third argument):
    // for looking at it, not for the manual.
    if (argc > 3) {
        Help help(QString::fromLocal8Bit(argv[3]));
        help.show();
        settle(1500);
        save(&help, "help-window");
    }

    // The order counts: the window goes first because it works with devices, then the pointer to
    // the local `pins` is withdrawn, and the protocol is shut down last.
    window.reset();
    Device::setPinRequester(nullptr);
    protocol_deinit();
    // A single missing picture makes the status 1, so a calling script can notice an incomplete
    // set.
    return failures == 0 ? 0 : 1;
}
