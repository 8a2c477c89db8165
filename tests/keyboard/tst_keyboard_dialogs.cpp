// The windows the main window opens, without a mouse: Tab reaches every
// control and comes round again, Escape closes or cancels; the password
// store's lists and the background-tasks window are worked with keys alone.
#include "KeyboardTestSupport.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/tasks/GatedTransaction.h"

#include "device/PinRequester.h"
#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/auth/AuthenticationDataAddingDialog.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/auth/AuthenticationGroupAddingDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "dialogs/help/Help.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/storage/PrivateDiskManagerDialog.h"
#include "dialogs/storage/StorageManagingDialog.h"
#include "dialogs/synchro/SynchrKeyAddingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/DeviceTransactionWidget.h"
#include "dialogs/transactions/TransactionWidget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

using namespace KeyboardTest;

using MakeWindow = std::function<QWidget*(const SPDevice&)>;
Q_DECLARE_METATYPE(MakeWindow)

namespace {

// Answers the user PIN and the administrator PIN as the person would.
class KnownPins : public PinRequester
{
public:
    bool requestPin(int purpose, const QString&, int, uint8_t pin[16]) override
    {
        toPinBuffer(purpose == UserPin ? StorageTest::userPin : StorageTest::adminPin, pin, 16);
        return true;
    }
};

QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        name += QStringLiteral(" \"%1\"").arg(button->text());
    return name;
}

// What Tab should reach: visible, enabled controls that take the focus from
// Tab themselves. A group of exclusive radio buttons is one stop, its checked
// button; the arrows move within it.
bool tabStop(const QWidget* window, const QWidget* w)
{
    if (w->window() != window || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)
        || w->focusProxy())
        return false;
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return !button->autoExclusive() || button->isChecked();
    return true;
}

// Presses Tab from the focus the window starts with until the focus comes
// back to it. Returns what went wrong, or an empty string.
QString tabRound(QWidget* window)
{
    QWidget* start = QApplication::focusWidget();
    if (!start || start->window() != window)
        return QStringLiteral("no control has the focus when the window opens");
    QList<QWidget*> reached{start};
    for (int i = 0; i < 300; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == start)
            break;
        // A page of the manual keeps the focus while Tab goes from link to
        // link, and lets it go after the last.
        if (now == reached.last() && qobject_cast<QTextBrowser*>(now))
            continue;
        if (!now || reached.contains(now))
            return QStringLiteral("Tab is caught: from %1 it goes to %2").arg(describe(reached.last()), describe(now));
        reached << now;
    }
    if (QApplication::focusWidget() != start)
        return QStringLiteral("Tab never comes back to %1").arg(describe(start));
    QStringList missed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (tabStop(window, w) && !reached.contains(w))
            missed << describe(w);
    }
    if (missed.isEmpty())
        return QString();
    QStringList round;
    for (const QWidget* w : reached)
        round << describe(w);
    return QStringLiteral("Tab never reaches %1; it goes round %2")
        .arg(missed.join(QStringLiteral(", ")), round.join(QStringLiteral(", ")));
}

} // namespace

class TestKeyboardDialogs : public QObject
{
    Q_OBJECT

    TavrixTest::EmulatorProcess emu;
    KnownPins pins;
    SPDevice device;
    QTemporaryDir scratch;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
        // The help engine writes its search index beside the collection.
        QVERIFY(scratch.isValid());
        for (const QString& name : {QStringLiteral("help.qhc"), QStringLiteral("tavrix-manager.qch")})
            QVERIFY(QFile::copy(QStringLiteral(TAVRIX_HELP_DIR "/en/") + name, scratch.filePath(name)));
        device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        QCOMPARE(StorageTest::layOut(device, TAVRIX_STORAGE_USB, 8, 8, "PUBLIC", "PRIVATE"), 0);
        // A key in the synchro key list: a table with rows is where Tab
        // could be kept going round the cells.
        uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
        std::memcpy(record, "Shared", 6);
        std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, "sentence", 8);
        uint8_t pin[TAVRIX_PIN_SIZE];
        toPinBuffer(StorageTest::userPin, pin, TAVRIX_PIN_SIZE);
        uint32_t number = 0;
        const int rc = synchro_key_add(device->slot(), pin, 0, record, &number);
        scrubBytes(pin, sizeof pin);
        QCOMPARE(rc, int(TAVRIX_OK));
    }
    void cleanupTestCase()
    {
        device.reset();
        Device::setPinRequester(nullptr);
    }
    void cleanup()
    {
        DialogScript::rejectAllModals();
        device->clearUP();
    }

    void tabComesRoundAndEscapeCloses_data()
    {
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<bool>("asksFirst"); // Escape asks "Would you like to cancel?"
        auto row = [](const char* name, MakeWindow make, bool asks = false) { QTest::newRow(name) << make << asks; };
        using namespace NS_AuthenticationDataStorageDialog;
        using namespace NS_CorporateKeyManager;
        row("PIN", [](const SPDevice&) {
            return new NS_PinDialog::PinDialog(QStringLiteral("Desk"), PinPurposeUser, 4, nullptr,
                                               QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        });
        row("PIN change", [](const SPDevice& d) { return new PINResetDialog(d, PinPurposeSelectableNewUser, 4); });
        row("label", [](const SPDevice& d) {
            return new NS_DeviceLabelDialog::DeviceLabelDialog(d, TAVRIX_DEVICE_NAME_SIZE);
        });
        row("read-only mode", [](const SPDevice& d) {
            return new NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(d);
        });
        row("password store", [](const SPDevice& d) { return new AuthenticationDataStorageDialog(d); });
        row("password adding", [](const SPDevice&) { return new AuthenticationDataAddingDialog({}, 32); });
        row("password group adding", [](const SPDevice&) { return new AuthenticationGroupAddingDialog; });
        row("password group editing",
            [](const SPDevice&) { return new AuthenticationGroupEditingDialog(QStringLiteral("Mail")); });
        row("corporate keys", [](const SPDevice& d) { return new CorporateKeyManaging(d); });
        row("corporate group adding", [](const SPDevice&) { return new CorporateKeyGroupAddingDialog(nullptr, 7); });
        row("corporate group editing", [](const SPDevice&) {
            return new CorporateKeyGroupEditingDialog(QStringLiteral("A"), QStringLiteral("B"));
        });
        row("synchro keys", [](const SPDevice& d) { return new NS_SynchroKeyManager::SynchrKeyManager(d); });
        row("synchro key adding", [](const SPDevice&) { return new NS_SynchroKeyManager::SynchrKeyAddingDialog; });
        row("storage managing", [](const SPDevice& d) {
            return new NS_StorageManagingDialog::StorageManagingDialog(d, 3);
        });
        row("mount", [](const SPDevice& d) {
            return new NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog(d, 0);
        });
        row("encrypt files", [](const SPDevice& d) {
            return new NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(d, true);
        });
        row("decrypt files", [](const SPDevice& d) {
            return new NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(d, false);
        });
        row("quick transformation", [](const SPDevice& d) {
            return new NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog(d);
        });
        row("initialization wizard",
            [](const SPDevice& d) { return new NS_InitializeDeviceDialog::InitializeDeviceDialog(d); }, true);
        row("firmware wizard",
            [](const SPDevice& d) { return new NS_UpdateFirmwareDialog::UpdateFirmwareDialog(d); }, true);
        row("event log", [](const SPDevice& d) {
            auto* viewer = new NS_EventLogViewer::EventLogViewer;
            viewer->setDevice(d);
            return viewer;
        });
        const QString help = scratch.filePath(QStringLiteral("help.qhc"));
        row("help", [help](const SPDevice&) {
            auto* window = new Help(help);
            window->onFindWidgetShow();
            return window;
        });
        row("background tasks", [](const SPDevice& d) {
            auto* manager = new DeviceTransactionManager;
            manager->addTransaction(new GatedTransaction(QStringLiteral("Job")), d);
            return manager;
        });
    }
    void tabComesRoundAndEscapeCloses()
    {
        QFETCH(MakeWindow, make);
        QFETCH(bool, asksFirst);
        std::unique_ptr<QWidget> window(make(device));
        auto* dialog = qobject_cast<QDialog*>(window.get());
        if (!dialog) {
            // A window of its own beside the main window.
            auto* manager = qobject_cast<DeviceTransactionManager*>(window.get());
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            giveKeyboard(window.get());
            if (manager) {
                // The running job's cancel button is the one control.
                QPushButton* cancel = manager->deviceWidgets().value(0)->cancelOrCloseButton();
                QTRY_VERIFY(cancel->isEnabled());
                giveKeyboard(window.get(), cancel);
            } else if (!QApplication::focusWidget()) {
                giveKeyboard(window.get(), window->nextInFocusChain());
            }
            const QString fault = tabRound(window.get());
            auto* find = window->findChild<QLineEdit*>(QStringLiteral("findEdit"));
            bool findBarClosedFirst = true;
            if (find && find->isVisible()) {
                // The help window's find bar goes first.
                giveKeyboard(window.get(), find);
                press(Qt::Key_Escape);
                findBarClosedFirst = window->isVisible() && !find->isVisible();
            }
            press(Qt::Key_Escape);
            const bool closed = !window->isVisible();
            if (manager)
                manager->cancelAllTransactions();
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            QVERIFY(findBarClosedFirst);
            QVERIFY(closed);
            if (manager)
                QTRY_VERIFY(!manager->hasTransactions());
            return;
        }
        QString fault = QStringLiteral("the dialog never showed");
        QString question;
        DialogScript script;
        script.then([dialog](QWidget* w) { return w == dialog; },
                    [&fault](QWidget* w) {
                        fault = tabRound(w);
                        press(Qt::Key_Escape);
                    });
        if (asksFirst) {
            script.then<QMessageBox>([&question](QMessageBox* box) {
                question = box->text();
                press(Qt::Key_Return); // Yes
            });
        }
        QCOMPARE(dialog->exec(), int(QDialog::Rejected));
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(script.finished());
        if (asksFirst)
            QCOMPARE(question, QStringLiteral("Would you like to cancel?"));
    }

    // The password store with keys alone: Tab to the group's Add button,
    // Space, a name and Return; Down to the new group in the list, Tab to
    // Edit, Space, a new name and Return; Escape. The token keeps the group.
    void passwordGroupsWorkedWithKeys()
    {
        using namespace NS_AuthenticationDataStorageDialog;
        AuthenticationDataStorageDialog store(device);
        DialogScript script;
        QStringList shown;
        script.then<AuthenticationDataStorageDialog>([&shown](AuthenticationDataStorageDialog* d) {
            auto* tree = d->findChild<QTreeView*>(QStringLiteral("groupTreeView"));
            QCOMPARE(QApplication::focusWidget(), tree);
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("addGroupToolButton"));
            press(Qt::Key_Space); // the adding dialog runs inside
            QVERIFY(!QTest::currentTestFailed());
            // Back in the lists: Backtab to the groups, Down to the new one.
            giveKeyboard(d);
            press(Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), tree);
            press(Qt::Key_End);
            QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("Mail"));
            press(Qt::Key_Tab);
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("editGroupToolButton"));
            press(Qt::Key_Space); // the editing dialog runs inside
            QVERIFY(!QTest::currentTestFailed());
            giveKeyboard(d);
            for (int row = 0; row < tree->model()->rowCount(); ++row)
                shown << tree->model()->index(row, 0).data().toString();
            press(Qt::Key_Escape);
        });
        script.then<AuthenticationGroupAddingDialog>([](AuthenticationGroupAddingDialog*) {
            QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
            typeText(QStringLiteral("Mail"));
            press(Qt::Key_Return);
        });
        script.then<AuthenticationGroupEditingDialog>([](AuthenticationGroupEditingDialog*) {
            auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY(field);
            QCOMPARE(field->text(), QStringLiteral("Mail"));
            press(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("Post"));
            press(Qt::Key_Return);
        });
        store.exec();
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY(script.finished());
        QVERIFY2(shown.contains(QStringLiteral("Post")) && !shown.contains(QStringLiteral("Mail")),
                 qPrintable(shown.join(QLatin1Char(','))));

        // What the token keeps, read by a window opened anew.
        AuthenticationDataStorageDialog again(device);
        DialogScript look;
        QStringList groups;
        look.then<AuthenticationDataStorageDialog>([&groups](AuthenticationDataStorageDialog* d) {
            groups = d->groups().keys();
            press(Qt::Key_Escape);
        });
        again.exec();
        QVERIFY(look.finished());
        QCOMPARE(groups, QStringList{QStringLiteral("Post")});
    }

    // A synchro key typed without a mouse: its label on the keyboard, Tab on
    // past both sentence fields to the on-screen keys, which type into the
    // last field passed; the on-screen Tab moves the typing round to the
    // sentence field; the on-screen Enter accepts.
    void synchroSentenceTypedOnTheKeys()
    {
        NS_SynchroKeyManager::SynchrKeyAddingDialog dialog;
        DialogScript script;
        script.then<NS_SynchroKeyManager::SynchrKeyAddingDialog>([](NS_SynchroKeyManager::SynchrKeyAddingDialog* d) {
            auto* keyboard = d->findChild<VirtualKeyboard*>();
            auto* confirmation = d->findChild<QLineEdit*>(QStringLiteral("confirmationLineEdit"));
            auto* sentence = d->findChild<QLineEdit*>(QStringLiteral("sentenceLineEdit"));
            QVERIFY(keyboard && confirmation && sentence);
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("labelLineEdit"));
            typeText(QStringLiteral("Shared 2"));
            for (int i = 0; i < 10 && !isOnScreenKey(keyboard, QApplication::focusWidget()); ++i)
                press(Qt::Key_Tab);
            QVERIFY(isOnScreenKey(keyboard, QApplication::focusWidget()));
            QCOMPARE(confirmation->styleSheet(), QStringLiteral("QLineEdit { background-color: aqua; }"));
            QVERIFY(typeOnScreen(keyboard, "words"));
            QCOMPARE(confirmation->text(), QStringLiteral("*****"));
            QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Tab)); // round to the label
            QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Tab)); // the sentence
            QVERIFY(confirmation->styleSheet().isEmpty());
            QVERIFY(typeOnScreen(keyboard, "words"));
            QCOMPARE(sentence->text(), QStringLiteral("*****"));
            QVERIFY(pressOnScreenKey(keyboard, VirtualKeyboard::Enter));
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QCOMPARE(dialog.label(), QStringLiteral("Shared 2"));
        QCOMPARE(dialog.sentence(), QByteArray("words"));
    }

    // Two jobs on the token: Tab to the running job's cancel button, Space
    // cancels it; Space again closes its finished page; Escape closes the
    // window while the other job goes on.
    void backgroundTaskCancelledWithKeys()
    {
        DeviceTransactionManager manager;
        auto* second = new GatedTransaction(QStringLiteral("Second"));
        manager.addTransaction(new GatedTransaction(QStringLiteral("First")), device);
        manager.addTransaction(second, device);
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        DeviceTransactionWidget* box = manager.deviceWidget(device);
        QVERIFY(box);
        auto* first = static_cast<TransactionWidget*>(box->pages()->widget(0));
        QPushButton* cancel = box->cancelOrCloseButton();
        QTRY_VERIFY(cancel->isEnabled());
        giveKeyboard(&manager, manager.nextInFocusChain());
        // On the first of two pages: Next, then the cancel button.
        for (int i = 0; i < 4 && QApplication::focusWidget() != cancel; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QVERIFY(!cancel->isFlat()); // a focused flat button shows its frame
        press(Qt::Key_Space);
        QTRY_VERIFY(first->isDone());
        QTRY_VERIFY(cancel->isEnabled());
        giveKeyboard(&manager, cancel);
        press(Qt::Key_Space);
        QTRY_COMPARE(box->pages()->count(), 1);
        giveKeyboard(&manager);
        press(Qt::Key_Escape);
        QVERIFY(!manager.isVisible());
        QVERIFY(manager.hasTransactions()); // closing the window does not stop the work
        second->release();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.hasTransactions(), 15000);
    }
};

QTEST_MAIN(TestKeyboardDialogs)
#include "tst_keyboard_dialogs.moc"
