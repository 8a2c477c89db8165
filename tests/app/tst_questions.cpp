#include "MainWindow.h"

#include "BoxAnswerer.h"
#include "EmulatorProcess.h"
#include "MainWindowFixture.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/admin/PINResetDialog.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

using TavrixTest::EmulatorProcess;

namespace {

const QString& userPin = TavrixTest::ScriptedPins::userPin;
const QString& adminPin = TavrixTest::ScriptedPins::adminPin;
constexpr int blockAll = int(0x80000000u);

// What a window that came up looked like while it ran.
struct Seen {
    QString className;
    QString text;       // a message box's text, else what tells the dialog's arguments apart
    int requestBlock = 0;
    QWidget* parent = nullptr;
    bool question = false; // icon Question, title "Tavrix manager", buttons Yes and No
};

// Watches the top-level windows from inside whatever modal loop runs, notes
// each one that comes up and closes it at once (answering question boxes
// with the next scripted answer, No when none is left), so a test never
// waits on a window nobody answers. Classes listed in `keepOpen` are noted
// but left to the test, which closes them itself.
class Watcher : public QObject
{
public:
    QList<Seen> seen;
    QList<QMessageBox::StandardButton> answers;
    QStringList keepOpen;
    const MainWindow* window = nullptr;
    std::function<QString(QWidget*)> describe;

    explicit Watcher(const MainWindow* w) : window(w)
    {
        connect(&timer, &QTimer::timeout, this, &Watcher::look);
        timer.start(10);
    }

    QStringList questions() const
    {
        QStringList q;
        for (const Seen& s : seen)
            if (s.className == QLatin1String("QMessageBox"))
                q << s.text;
        return q;
    }

    void look()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == window || !w->isVisible())
                continue;
            if (known.contains(w)) {
                // One that did not close when told (or was kept open by a
                // test that failed before closing it) is closed for good.
                if (!keepOpen.contains(QString::fromLatin1(w->metaObject()->className())) &&
                    shownAt.value(w).elapsed() > 3000)
                    finish(w);
                continue;
            }
            if (!qobject_cast<QDialog*>(w) && !w->inherits("NS_EventLogViewer::EventLogViewer"))
                continue;
            known << w;
            QElapsedTimer t;
            t.start();
            shownAt.insert(w, t);
            Seen s;
            s.className = QString::fromLatin1(w->metaObject()->className());
            s.requestBlock = window->requestBlockValue();
            s.parent = w->parentWidget();
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && TavrixTest::BoxAnswerer::isWindowQuestion(box)) {
                s.text = box->text();
                s.question = box->icon() == QMessageBox::Question &&
                             box->windowTitle() == QLatin1String("Tavrix manager") &&
                             box->standardButtons() == (QMessageBox::Yes | QMessageBox::No);
                seen << s;
                const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
                QAbstractButton* button = box->button(answer);
                if (button)
                    QTimer::singleShot(0, button, &QAbstractButton::click);
                else
                    QTimer::singleShot(0, box, &QDialog::reject);
                continue;
            }
            if (box)
                s.text = box->text();
            else if (describe)
                s.text = describe(w);
            seen << s;
            if (keepOpen.contains(s.className))
                continue;
            QPointer<QWidget> target(w);
            QTimer::singleShot(0, this, [target] {
                if (target)
                    finish(target);
            });
        }
    }

    // Ends a dialog without its own cancel handling (a wizard asks whether
    // to cancel); other windows are closed.
    static void finish(QWidget* w)
    {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->done(QDialog::Rejected);
        else
            w->close();
    }

private:
    QTimer timer;
    QList<QPointer<QWidget>> known;
    QHash<QWidget*, QElapsedTimer> shownAt;
};

// Closes a dialog when the scope ends, whatever failed before.
struct CloseLater {
    QPointer<QDialog> dialog;
    ~CloseLater()
    {
        if (dialog)
            dialog->done(QDialog::Rejected);
    }
};

QString questionText(MainWindow::RequestKind kind, const QString& name)
{
    switch (kind) {
    case MainWindow::InitializeUsbFlash:
        return QStringLiteral("Tavrix \"%1\": USB flash not initialized. Would you like to initialize it?").arg(name);
    case MainWindow::InitializeSdCard:
        return QStringLiteral("Tavrix \"%1\": SD card not initialized. Would you like to initialize it?").arg(name);
    case MainWindow::UnblockUserPin:
        return QStringLiteral("Tavrix \"%1\": user PIN is blocked. Would you like to unblock it?").arg(name);
    case MainWindow::AdminPinBlocked:
        return QStringLiteral("Tavrix \"%1\": administrator PIN is blocked. To unblock it you must reinitialize your "
                              "device; all cryptographic keys, authentication data storage and log information will "
                              "be erased. Would you like to reinitialized it?")
            .arg(name);
    case MainWindow::InitializeDevice:
        return QStringLiteral("You plugged in uninitialized Tavrix \"%1\". Would you like to initialize it?").arg(name);
    case MainWindow::InstallFirmware:
        return QStringLiteral("You plugged in new Tavrix \"%1\". Would you like to install firmware on device?")
            .arg(name);
    case MainWindow::MountPrivateDisk:
        break;
    }
    return QString();
}

// What sets the dialogs of one class apart: a PIN dialog's purpose, the
// storages a storage dialog offers, what the disk and file dialogs are for.
QString describeDialog(QWidget* w)
{
    if (auto* pin = qobject_cast<PINResetDialog*>(w))
        return QStringLiteral("purpose %1").arg(pin->purpose());
    if (w->inherits("NS_StorageManagingDialog::StorageManagingDialog")) {
        QStringList items;
        if (auto* combo = w->findChild<QComboBox*>(QStringLiteral("storageComboBox")))
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
        return items.join(QLatin1Char(','));
    }
    if (w->inherits("NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog")) {
        auto* info = w->findChild<QLabel*>(QStringLiteral("infoLabel"));
        const QString text = info ? info->text() : QString();
        return text.endsWith(QLatin1String(" to mount")) ? QStringLiteral("mount")
               : text.endsWith(QLatin1String(" to unmount")) ? QStringLiteral("unmount")
                                                             : text;
    }
    if (w->inherits("NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog"))
        return w->windowTitle();
    return QString();
}

} // namespace

// The main window's questions and the dialogs its actions open, against
// virtual tokens. Every window that comes up is answered or closed by the
// watcher, from inside its own loop.
class TestQuestions : public QObject, private TavrixTest::MainWindowFixture
{
    Q_OBJECT

private:
    std::unique_ptr<Watcher> watcher;

    SPDevice deviceAt(int index) const { return combo()->itemData(index, Qt::UserRole).value<SPDevice>(); }

    // Unplugs and plugs the token again: the arrival is what queues.
    bool replug(EmulatorProcess* emu)
    {
        const int before = combo()->count();
        if (!emu->ctl({"unplug"}))
            return false;
        QElapsedTimer t;
        t.start();
        while (combo()->count() == before && t.elapsed() < 15000)
            QTest::qWait(20);
        if (!emu->ctl({"plug"}))
            return false;
        while (combo()->count() < before && t.elapsed() < 30000)
            QTest::qWait(20);
        return combo()->count() == before;
    }

    // Waits until `count` windows were seen, then one more poll and its
    // question check, so that a window too many would have shown.
    bool waitForSeen(int count, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (watcher->seen.size() < count && t.elapsed() < timeoutMs)
            QTest::qWait(20);
        QTest::qWait(2300);
        return watcher->seen.size() == count;
    }

    QString seenList() const
    {
        QStringList l;
        for (const Seen& s : watcher->seen)
            l << QStringLiteral("%1 [%2] block %3").arg(s.className, s.text).arg(s.requestBlock);
        return l.join(QStringLiteral("; "));
    }

    static QByteArray pinBuffer(const QString& pin)
    {
        QByteArray b(16, '\0');
        toPinBuffer(pin.toUtf8(), reinterpret_cast<uint8_t*>(b.data()), 16);
        return b;
    }

    static int layOutUsbFlash(const SPDevice& device)
    {
        char pub[TAVRIX_DISK_LABEL_SIZE] = "OPEN";
        char priv[TAVRIX_DISK_LABEL_SIZE] = "SECRET";
        const QByteArray pin = pinBuffer(userPin);
        return init_storage(device->slot(), reinterpret_cast<const uint8_t*>(pin.constData()), TAVRIX_STORAGE_USB,
                            TAVRIX_INIT_STORAGE_FULL, 32768, 98304, pub, priv, nullptr, nullptr);
    }

    void blockPins(const SPDevice& device, bool user, bool admin)
    {
        if (user) {
            pins.user = QStringLiteral("9999");
            QVERIFY(!device->checkUserPin());
        }
        if (admin) {
            pins.admin = QStringLiteral("99999999");
            QVERIFY(!device->checkAdminPin());
        }
        pins.user = userPin;
        pins.admin = adminPin;
    }

private slots:
    void initTestCase() { QVERIFY(showWindow()); }

    void cleanupTestCase()
    {
        watcher.reset();
        closeWindow();
    }

    void init()
    {
        pins.reset();
        watcher = std::make_unique<Watcher>(window.get());
        watcher->describe = describeDialog;
    }

    void cleanup()
    {
        stopTokens();
        QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, 15000);
        // Whatever a failed test left queued is dropped with its token.
        QTRY_VERIFY_WITH_TIMEOUT(window->pendingRequestQueue().isEmpty(), 5000);
        watcher.reset();
    }

    // Each question as a token in that state meets it: asked once, with
    // the question held as the block while it runs; No drops it, Yes opens
    // the dialog that deals with it, still under the question's block.
    void questions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("provision");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("parentIsWindow");
        QTest::addColumn<QString>("detail");

        const QStringList bare = {"--no-sd", "--usb-mib", "0"};
        QTest::newRow("loader mode") << QStringList{"--mode", "loader"} << false << "" << int(MainWindow::InstallFirmware)
                                     << "NS_UpdateFirmwareDialog::UpdateFirmwareDialog" << true << "";
        QTest::newRow("uninitialized token")
            << QStringList{} << false << "" << int(MainWindow::InitializeDevice)
            << "NS_InitializeDeviceDialog::InitializeDeviceDialog" << true << "";
        QTest::newRow("administrator PIN blocked, the user PIN too: only the administrator question")
            << (QStringList{"--attempts", "1"} + bare) << true << "block both" << int(MainWindow::AdminPinBlocked)
            << "NS_InitializeDeviceDialog::InitializeDeviceDialog" << true << "";
        QTest::newRow("user PIN blocked: reset by the administrator PIN")
            << (QStringList{"--attempts", "1"} + bare) << true << "block user" << int(MainWindow::UnblockUserPin)
            << "PINResetDialog" << true << "purpose 16";
        QTest::newRow("blank SD card inserted") << bare << true << "sd-insert" << int(MainWindow::InitializeSdCard)
                                                << "NS_StorageManagingDialog::StorageManagingDialog" << false
                                                << "SD card";
        QTest::newRow("blank USB flash inserted") << bare << true << "usb-insert"
                                                  << int(MainWindow::InitializeUsbFlash)
                                                  << "NS_StorageManagingDialog::StorageManagingDialog" << false
                                                  << "USB flash";
    }

    void questions()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, provision);
        QFETCH(QString, step);
        QFETCH(int, kind);
        QFETCH(QString, dialog);
        QFETCH(bool, parentIsWindow);
        QFETCH(QString, detail);

        for (const bool yes : {false, true}) {
            const QString pass = yes ? QStringLiteral("answered Yes") : QStringLiteral("answered No");
            watcher->seen.clear();
            watcher->answers = {yes ? QMessageBox::Yes : QMessageBox::No};
            EmulatorProcess* emu = nullptr;
            if (tokens.empty()) {
                emu = plug(args, provision, provision ? QStringLiteral("Asked") : QString());
                QVERIFY(emu);
            } else {
                emu = tokens.front().get();
            }
            SPDevice device = deviceAt(0);
            QVERIFY(device);
            if (step == "block both" || step == "block user") {
                if (!yes)
                    blockPins(device, true, step == "block both");
                QVERIFY(replug(emu));
            } else if (step == "sd-insert" || step == "usb-insert") {
                // A blank storage of 64 MiB, newly connected.
                QVERIFY(emu->ctl({step == "sd-insert" ? "sd-remove" : "usb-remove"}));
                QVERIFY(emu->ctl({step, "64"}));
            } else if (yes) {
                QVERIFY(replug(emu));
            }
            device = deviceAt(0);
            QVERIFY(device);

            // Yes: the question, then its dialog (closed by the watcher).
            QVERIFY2(waitForSeen(yes ? 2 : 1), qPrintable(pass + QStringLiteral(": ") + seenList()));
            const Seen& q = watcher->seen.at(0);
            QCOMPARE(q.className, QStringLiteral("QMessageBox"));
            QCOMPARE(q.text, questionText(MainWindow::RequestKind(kind), device->name()));
            QVERIFY(q.question);
            QCOMPARE(q.parent, static_cast<QWidget*>(nullptr));
            QCOMPARE(q.requestBlock, kind);
            // The storage connection was acknowledged when it was queued.
            QVERIFY(!(device->storageInfo()->flags & (TAVRIX_SF_NEW_SD | TAVRIX_SF_NEW_USB)));
            if (yes) {
                const Seen& d = watcher->seen.at(1);
                QCOMPARE(d.className, dialog);
                QCOMPARE(d.requestBlock, kind);
                QCOMPARE(d.parent, parentIsWindow ? static_cast<QWidget*>(window.get()) : nullptr);
                QCOMPARE(d.text, detail);
            }
            QVERIFY(window->pendingRequestQueue().isEmpty());
            QCOMPARE(window->requestBlockValue(), 0);
        }
    }

    // A storage that comes back with a private disk to mount opens the
    // mount dialog at once, without a question.
    void newStorageWithPrivateDiskOpensTheMountDialog()
    {
        QVERIFY(plug({"--no-sd"}, true, QStringLiteral("Disks")));
        const SPDevice device = deviceAt(0);
        QCOMPARE(layOutUsbFlash(device), 0);
        QVERIFY(tokens.front()->ctl({"usb-remove"}));
        QTRY_VERIFY_WITH_TIMEOUT(!(device->storageInfo()->flags & TAVRIX_SF_USB_PRESENT), 6000);
        QVERIFY(tokens.front()->ctl({"usb-insert"}));
        QVERIFY2(waitForSeen(1), qPrintable(seenList()));
        const Seen& d = watcher->seen.at(0);
        QCOMPARE(d.className, QStringLiteral("NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog"));
        QCOMPARE(d.text, QStringLiteral("mount"));
        QCOMPARE(d.requestBlock, int(MainWindow::MountPrivateDisk));
        QCOMPARE(d.parent, static_cast<QWidget*>(window.get()));
    }

    // While the storage managing dialog from the menu is open nothing is
    // asked; afterwards the questions come smallest kind first, and one for
    // a token removed meanwhile is dropped without being asked.
    void questionsWaitForTheStorageDialog()
    {
        QVERIFY(plug({}, true, QStringLiteral("Holder")));
        const SPDevice holder = deviceAt(0);
        QAction* storage = window->findChild<QAction*>(QStringLiteral("actionStorage_managing"));
        QVERIFY(storage->isEnabled());
        watcher->keepOpen << QStringLiteral("NS_StorageManagingDialog::StorageManagingDialog");

        int blockInside = -1;
        int questionsInside = -1;
        bool queuedInside = false;
        QString failure;
        SPDevice uninitialized;
        QTimer::singleShot(0, this, [&] {
            CloseLater close{qobject_cast<QDialog*>(QApplication::activeModalWidget())};
            if (!close.dialog) {
                failure = QStringLiteral("no dialog");
                return;
            }
            blockInside = window->requestBlockValue();
            EmulatorProcess* fresh = plug({}, false);
            EmulatorProcess* leaving = plug({}, false);
            if (!fresh || !leaving || !tokens.front()->ctl({"sd-remove"}) ||
                !tokens.front()->ctl({"sd-insert", "64"})) {
                failure = QStringLiteral("setup failed");
                return;
            }
            uninitialized = deviceAt(1);
            const SPDevice gone = deviceAt(2);
            QElapsedTimer t;
            t.start();
            while (!window->pendingRequestQueue().contains(MainWindow::InitializeSdCard) && t.elapsed() < 10000)
                QTest::qWait(20);
            leaving->stop();
            while (gone->isOk() && t.elapsed() < 20000)
                QTest::qWait(20);
            // One more poll and its check with everything queued.
            QTest::qWait(2300);
            const auto& queue = window->pendingRequestQueue();
            queuedInside = queue.value(MainWindow::InitializeSdCard).contains(holder) &&
                           queue.value(MainWindow::InitializeDevice).size() == 2;
            questionsInside = watcher->questions().size();
        });
        storage->trigger();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(blockInside, int(MainWindow::InitializeUsbFlash | MainWindow::InitializeSdCard));
        QVERIFY(queuedInside);
        QCOMPARE(questionsInside, 0);

        // A new card has every blank storage of the token asked about, the
        // USB flash that was there before included.
        QVERIFY2(waitForSeen(4), qPrintable(seenList()));
        QCOMPARE(watcher->questions(),
                 QStringList({questionText(MainWindow::InitializeUsbFlash, holder->name()),
                              questionText(MainWindow::InitializeSdCard, holder->name()),
                              questionText(MainWindow::InitializeDevice, uninitialized->name())}));
    }

    // Two tokens with the same question are asked in the order they came.
    void sameQuestionInQueueingOrder()
    {
        QVERIFY(plug({}, false));
        QVERIFY(plug({}, false));
        const QStringList names = {deviceAt(0)->name(), deviceAt(1)->name()};
        QVERIFY(waitForSeen(2));
        QCOMPARE(watcher->questions(), QStringList({questionText(MainWindow::InitializeDevice, names.at(0)),
                                                    questionText(MainWindow::InitializeDevice, names.at(1))}));
    }

    // An initialized token whose storages it already knew is asked nothing.
    void aKnownTokenIsAskedNothing()
    {
        QVERIFY(plug({}, true, QStringLiteral("Known")));
        QVERIFY2(waitForSeen(0), qPrintable(seenList()));
        QVERIFY(window->pendingRequestQueue().isEmpty());
    }

    // Each action on a token in the state it needs opens its dialog, with
    // the parent and arguments it is meant to have, and holds the questions
    // back as far as it should while the dialog runs.
    void actions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("block");
        QTest::addColumn<bool>("parentIsWindow");
        QTest::addColumn<QString>("detail");

        auto row = [](const char* action, const char* state, const char* dialog, int block, bool parent,
                      const char* detail = "") {
            QTest::newRow(action) << action << state << dialog << block << parent << detail;
        };
        row("actionUpdate_firmware", "", "NS_UpdateFirmwareDialog::UpdateFirmwareDialog",
            MainWindow::InstallFirmware, true);
        row("actionInitialize_device", "", "NS_InitializeDeviceDialog::InitializeDeviceDialog",
            MainWindow::InitializeDevice, true);
        row("actionReset_Tavrix_Label", "", "NS_DeviceLabelDialog::DeviceLabelDialog", blockAll, true);
        row("actionReset_user_PIN", "", "PINResetDialog", blockAll, true, "purpose 48");
        row("actionReset_admin_PIN", "", "PINResetDialog", blockAll, true, "purpose 64");
        row("actionChange_alarm_PIN", "", "PINResetDialog", blockAll, true, "purpose 256");
        row("actionStorage_managing", "", "NS_StorageManagingDialog::StorageManagingDialog",
            MainWindow::InitializeUsbFlash | MainWindow::InitializeSdCard, false, "USB flash,SD card");
        row("actionMount_private_disk", "laid out", "NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog",
            MainWindow::MountPrivateDisk, true, "mount");
        row("actionUnmountPrivate_disk", "mounted", "NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog", blockAll,
            true, "unmount");
        row("actionEncrypt_files", "", "NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog",
            0, true, "Encrypt files");
        row("actionDecrypt_files", "", "NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog",
            0, true, "Decrypt files");
        row("actionQuick_cryptographictransformation", "",
            "NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog", 0, true);
        row("actionSynchro_key_managing", "", "NS_SynchroKeyManager::SynchrKeyManager", 0, true);
        row("actionAuthentication_data_storage", "",
            "NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog", 0, true);
        row("actionCorporate_key_managing", "", "NS_CorporateKeyManager::CorporateKeyManaging", 0, true);
        row("actionRead_only_mode_management", "", "NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog",
            blockAll, true);
        row("actionEvent_log", "", "NS_EventLogViewer::EventLogViewer", 0, false);
    }

    void actions()
    {
        QFETCH(QString, action);
        QFETCH(QString, state);
        QFETCH(QString, dialog);
        QFETCH(int, block);
        QFETCH(bool, parentIsWindow);
        QFETCH(QString, detail);

        QVERIFY(plug({}, true, QStringLiteral("Actions")));
        const SPDevice device = deviceAt(0);
        if (!state.isEmpty()) {
            QCOMPARE(layOutUsbFlash(device), 0);
            if (state == "mounted") {
                const QByteArray pin = pinBuffer(userPin);
                QCOMPARE(mount_private_disks(device->slot(), reinterpret_cast<const uint8_t*>(pin.constData()),
                                             TAVRIX_STORAGE_MASK_USB),
                         0);
            }
            QVERIFY(device->refresh());
            window->deviceChanged(combo()->currentIndex());
        }
        QAction* a = window->findChild<QAction*>(action);
        QVERIFY(a);
        QVERIFY(a->isEnabled());
        watcher->seen.clear();
        a->trigger();
        // The modal ones have ended here; the event log stays open.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->seen.isEmpty(), 10000);
        const Seen& d = watcher->seen.at(0);
        QVERIFY2(d.className == dialog, qPrintable(seenList()));
        QCOMPARE(d.requestBlock, block);
        QCOMPARE(d.parent, parentIsWindow ? static_cast<QWidget*>(window.get()) : nullptr);
        QCOMPARE(d.text, detail);
        // Every block goes with the slot that set it.
        QCOMPARE(window->requestBlockValue(), 0);
    }
};

QTEST_MAIN(TestQuestions)
#include "tst_questions.moc"
