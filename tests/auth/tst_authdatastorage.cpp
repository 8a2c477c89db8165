/*
 * Tests the password store window against an emulated token. A test plugs in a freshly provisioned
 * emulator, fills it through TokenStore and works in the window from a scenario that run()
 * executes inside the window's own event loop; afterwards it compares what the window showed with
 * what the token holds. Handlers for dialogs must be queued on the ModalDriver before the call
 * that opens the dialog, because that call blocks until the dialog closes. The message boxes the
 * driver recorded show whether the window reported exactly what was expected. Failures of the
 * token are produced on demand through the emulator's control command.
 */
#include "AuthTestSupport.h"
#include "EmulatorProcess.h"

#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinRequester.h"
#include "dialogs/auth/AuthenticationDataEditingDialog.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"
#include "protocol/protocol_core.h"
#include "protocol/tavrix_protocol.h"
#include "tests/device/DeviceTestSupport.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace NS_AuthenticationDataStorageDialog;
using AuthTest::ModalDriver;
using AuthTest::TokenStore;
using TavrixTest::EmulatorProcess;

namespace {

// Used to provision the emulator, to answer the PIN request and to open TokenStore, so all three
// agree.
const char* const userPin = "1234";
// The password column shows this for an empty password too, so the table does not give away which
// entries have none.
const QString mask = QStringLiteral("****************");

// Gives the user PIN every time, or cancels.
class Pins : public PinRequester
{
public:
    bool cancel = false;
    int asks = 0;
    bool requestPin(int, const QString&, int, uint8_t pin[16]) override
    {
        // Counted before the cancel check, so a cancelled request counts as well.
        ++asks;
        if (cancel)
            return false;
        toPinBuffer(QByteArray(userPin), pin, 16);
        return true;
    }
};

// Stops at the first character the keyboard has no key for; the characters before it have been
// typed by then.
bool typeKeys(VirtualKeyboard* keyboard, const QByteArray& text)
{
    for (char c : text) {
        VirtualKeyboardButton* key = keyboard->key(c);
        if (!key)
            return false;
        key->click();
    }
    return true;
}

// Fills a record dialog: texts set as typed, the password on the keyboard.
void fillRecord(QDialog* d, const QString& group, const QString& description, const QString& login,
                const QByteArray& password, const QString& website = QString())
{
    auto* dialog = qobject_cast<AuthenticationDataAddingDialog*>(d);
    // A failed check returns from this helper only. The dialog then stays open and ModalDriver
    // rejects it, so the test goes on to its own checks.
    QVERIFY(dialog);
    // Key clicks go to the field with the focus, which needs an active window.
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // An empty name keeps the group the dialog offers.
    if (!group.isEmpty()) {
        const int index = dialog->groupBox()->findText(group);
        QVERIFY(index >= 0);
        dialog->groupBox()->setCurrentIndex(index);
    }
    // A null string leaves the field as the dialog filled it, which the editing tests rely on; an
    // empty but not null string would clear it.
    if (!description.isNull())
        dialog->descriptionField()->setText(description);
    if (!login.isNull())
        dialog->loginField()->setText(login);
    if (!website.isNull())
        dialog->websiteField()->setText(website);
    // Null leaves both password fields alone, while an empty array that is not null clears them
    // and types nothing, which gives an empty password.
    if (!password.isNull()) {
        for (LineEdit* field : {dialog->passwordField(), dialog->confirmationField()}) {
            field->setFocus(Qt::TabFocusReason);
            // When editing, the field opens filled with asterisks, so it is cleared before the new
            // password is typed. The confirmation gets the same keys.
            dialog->keyPress(VirtualKeyboard::Clear);
            QVERIFY(typeKeys(dialog->keyboard(), password));
        }
    }
    // A click on a disabled button does nothing, so a form the dialog does not accept is caught
    // here.
    QVERIFY(dialog->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
    dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
}

// Serves adding and renaming alike, as the dialog opened by editGroup() passes the same cast. OK
// is clicked for a name already taken too; the window then answers with a message box.
void nameGroup(QDialog* d, const QString& name)
{
    auto* dialog = qobject_cast<AuthenticationGroupAddingDialog*>(d);
    QVERIFY(dialog);
    dialog->nameField()->setText(name);
    dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
}

} // namespace

// Whether this platform lets the test set the clipboard at all.
static bool clipboardSettable()
{
    // Sets a text and reads it back after the pending events are handled. The clipboard is left
    // empty, as the tests expect to find it.
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("probe"));
    QApplication::processEvents();
    const bool settable = clipboard->text() == QLatin1String("probe");
    clipboard->clear();
    return settable;
}

// Emulator, device and store belong together: plug() creates them in that order for one test and
// cleanup() releases them in reverse. The PIN requester serves the whole run.
class TestAuthenticationDataStorage : public QObject
{
    Q_OBJECT

private:
    // Device keeps a pointer to this object from initTestCase() to cleanupTestCase(), so it has to
    // be a member and not a local.
    Pins pins;
    std::unique_ptr<EmulatorProcess> emu;
    SPDevice device;
    std::unique_ptr<TokenStore> store;

    // A provisioned token with an empty store.
    bool plug(const QStringList& args = {"--trace"})
    {
        // The default --trace makes the emulator log its commands, which membershipUpdatesSince()
        // reads from its standard error. The tests that may fill all 200 entries pass no
        // arguments.
        emu.reset(new EmulatorProcess);
        emu->setArgs(args);
        if (!emu->provision(QString::fromLatin1(userPin), QStringLiteral("87654321")) || !emu->start())
            return false;
        // The emulator has just started, so the device list is refreshed before the token is
        // looked up by its serial number.
        DeviceTest::rescan();
        device = DeviceTest::deviceWithSerial(emu->serialHex());
        if (!device)
            return false;
        store.reset(new TokenStore(device->slot(), userPin));
        return true;
    }

    // Asks the emulator itself and not the token protocol, which gives a second opinion on what is
    // stored. A missing counter gives -1 and so cannot pass for an empty store.
    int tokenRecords(const char* store)
    {
        return emu->status().value(QStringLiteral("records")).toObject().value(QLatin1String(store)).toInt(-1);
    }

    // Runs the window; `scenario` works inside it, then the window closes.
    static int run(AuthenticationDataStorageDialog& window, const std::function<void()>& scenario)
    {
        // Queued before exec(), so it starts once the window's event loop runs. A failed check
        // inside the scenario returns from the scenario only; reject() still follows and exec()
        // ends.
        QTimer::singleShot(0, &window, [&window, scenario] {
            scenario();
            window.reject();
        });
        return window.exec();
    }

    template <typename T>
    static T* part(const QWidget& window, const char* name)
    {
        // Finds a widget by its object name and gives null when there is none, so renaming a
        // widget in the window breaks the tests that use it.
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    static void selectGroupRow(AuthenticationDataStorageDialog& window, const QString& name)
    {
        auto* tree = part<TreeView>(window, "groupTreeView");
        // Searches the top level from its first row for the whole name. At most one hit is asked
        // for, so the size check catches a missing group but not a doubled one.
        const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                           Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        tree->setCurrentIndex(found.first());
        window.selectGroup(found.first());
    }

    // Sorted, so a test compares which entries are shown and not the order of the rows.
    static QStringList shownLabels(const QWidget& window)
    {
        auto* table = part<QTableWidget>(window, "entryTableWidget");
        QStringList labels;
        for (int r = 0; r < table->rowCount(); ++r)
            labels << table->item(r, 0)->text();
        labels.sort();
        return labels;
    }

    // Gives -1 when the label is not shown. A row number holds only until the table changes, so it
    // is looked up right before use.
    static int rowOf(const QWidget& window, const QString& label)
    {
        auto* table = part<QTableWidget>(window, "entryTableWidget");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == label)
                return r;
        return -1;
    }

    // Left in the order shown, unlike shownLabels(), because the position of General among the
    // groups is itself checked.
    static QStringList groupRows(const QWidget& window)
    {
        auto* tree = part<TreeView>(window, "groupTreeView");
        QStringList rows;
        for (int r = 0; r < tree->model()->rowCount(); ++r)
            rows << tree->model()->index(r, 0).data().toString();
        return rows;
    }

    // A line counts when it carries both the opcode and status 1, so a failed update is left out.
    // It needs a token plugged in with --trace.
    int membershipUpdatesSince(int traceLines)
    {
        const QList<QByteArray> lines = emu->standardError().split('\n');
        int count = 0;
        for (int i = traceLines; i < lines.size(); ++i)
            if (lines.at(i).contains("opcode 0xE5") && lines.at(i).contains("status 1"))
                ++count;
        return count;
    }

    int traceLineCount() { return emu->standardError().split('\n').size(); }

private slots:
    // Done once for all tests; the requester must be in place before a window asks for its first
    // PIN.
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }

    // The clipboard and the requester outlive a single test, so what one test leaves there must
    // not reach the next.
    void init()
    {
        pins.cancel = false;
        pins.asks = 0;
        QApplication::clipboard()->clear();
    }

    // Runs after a failed test too, and resetting pointers that were never set does no harm. The
    // rescan comes after the emulator is gone, so its token does not linger in the device list.
    void cleanup()
    {
        store.reset();
        device.reset();
        emu.reset();
        DeviceTest::rescan();
    }

    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // Without a device, or when the PIN is cancelled, exec() returns 0 by itself: no scenario is
    // needed to close the window. The PIN is asked for once and not again after the cancel, and no
    // message box appears.
    void nothingToShow()
    {
        AuthenticationDataStorageDialog none{SPDevice()};
        QCOMPARE(none.exec(), 0);

        QVERIFY(plug());
        pins.cancel = true;
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        QCOMPARE(window.exec(), 0);
        QCOMPARE(pins.asks, 1);
        QVERIFY(!window.isVisible());
        QVERIFY(driver.titles.isEmpty());
    }

    // "General" lists every entry, a group exactly its members; passwords
    // never show; the group buttons follow the row.
    void generalAndGroups()
    {
        QVERIFY(plug());
        // The numbers come from the token and are needed for the members of the groups. The
        // passwords have different lengths, one of them zero, to show that the mask is the same
        // for each.
        uint32_t mail = 0, bank = 0, shop = 0;
        QCOMPARE(store->addEntry("mail", "me", "secret-1", "mail.example", &mail), 0);
        QCOMPARE(store->addEntry("bank", "owner", "secret-22", "bank.example", &bank), 0);
        QCOMPARE(store->addEntry("shop", "buyer", "", QString(), &shop), 0);
        QCOMPARE(store->addGroup("Work", {mail, shop}), 0);
        QCOMPARE(store->addGroup("Home", {bank}), 0);
        QCOMPARE(store->addGroup("Empty"), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            QCOMPARE(window.windowTitle(), QStringLiteral("Authentication data storage"));
            // General is sorted among the groups by name and not pinned to the top, so Empty comes
            // first and the window opens with no entries shown.
            QCOMPARE(groupRows(window), QStringList({"Empty", "General", "Home", "Work"}));
            // The first row of the sorted tree is current.
            auto* tree = part<TreeView>(window, "groupTreeView");
            QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("Empty"));
            QVERIFY(shownLabels(window).isEmpty());
            QVERIFY(part<QToolButton>(window, "editGroupToolButton")->isEnabled());

            selectGroupRow(window, "General");
            QCOMPARE(shownLabels(window), QStringList({"bank", "mail", "shop"}));
            // General is no group on the token, so it can be neither renamed nor deleted.
            QVERIFY(!part<QToolButton>(window, "editGroupToolButton")->isEnabled());
            QVERIFY(!part<QToolButton>(window, "deleteGroupToolButton")->isEnabled());
            QVERIFY(part<QPushButton>(window, "deleteAllEntryPushButton")->isEnabled());
            auto* table = part<QTableWidget>(window, "entryTableWidget");
            const int row = rowOf(window, "bank");
            QCOMPARE(table->item(row, 1)->text(), QStringLiteral("owner"));
            QCOMPARE(table->item(row, 2)->text(), mask);
            QCOMPARE(table->item(row, 3)->text(), QStringLiteral("bank.example"));
            // The label's cell keeps the token's entry number, which ties a row to its record
            // however the rows are ordered.
            QCOMPARE(table->item(row, 0)->data(Qt::UserRole).toUInt(), bank);
            QCOMPARE(table->item(rowOf(window, "shop"), 2)->text(), mask);
            // Nothing selected: nothing to edit or delete.
            QVERIFY(!part<QPushButton>(window, "editEntryPushButton")->isEnabled());
            // Selecting a row is what enables the two buttons checked next.
            table->selectRow(row);
            QVERIFY(part<QPushButton>(window, "editEntryPushButton")->isEnabled());
            QVERIFY(part<QPushButton>(window, "deleteEntryPushButton")->isEnabled());

            selectGroupRow(window, "Work");
            QCOMPARE(shownLabels(window), QStringList({"mail", "shop"}));
            QVERIFY(part<QToolButton>(window, "editGroupToolButton")->isEnabled());
            QVERIFY(part<QToolButton>(window, "deleteGroupToolButton")->isEnabled());
            selectGroupRow(window, "Home");
            QCOMPARE(shownLabels(window), QStringList({"bank"}));
        });
        // Browsing opens no message box.
        QVERIFY(driver.titles.isEmpty());
    }

    void duplicateGroupNames_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("adding") << false << "Home" << "Group adding";
        QTest::newRow("renaming to another group") << true << "Home" << "Group editing";
        // Pressing OK without changing the name is refused like any other taken name, with the
        // same message.
        QTest::newRow("name left unchanged") << true << "Work" << "Group editing";
    }

    void duplicateGroupNames()
    {
        QFETCH(bool, editing);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QVERIFY(plug());
        QCOMPARE(store->addGroup("Work"), 0);
        QCOMPARE(store->addGroup("Home"), 0);
        // Kept to show below that a refused name changed nothing. A group that was removed and
        // added again could come back with another number, so numbers are compared as well as
        // names.
        const QList<AuthenticationGroupRecord> before = store->groups();

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            // Queued first, because editGroup() and addGroup() return only after their dialog has
            // closed.
            driver.onDialog([name](QDialog* d) { nameGroup(d, name); });
            if (editing)
                window.editGroup();
            else
                window.addGroup();
        });
        // Exactly one box is expected, titled after the action that was refused.
        QCOMPARE(driver.titles, QStringList({title}));
        QCOMPARE(driver.texts, QStringList({QStringLiteral("Group \"%1\" already exists.").arg(name)}));
        const QList<AuthenticationGroupRecord> after = store->groups();
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i).number, before.at(i).number);
            QCOMPARE(after.at(i).name, before.at(i).name);
        }
    }

    void groupAddStopsAt32()
    {
        QVERIFY(plug());
        // Adds g00 to g30 directly, the number padded to two digits, so that the window itself
        // adds the 32nd and last group.
        for (int i = 0; i < 31; ++i)
            QCOMPARE(store->addGroup(QStringLiteral("g%1").arg(i, 2, 10, QLatin1Char('0'))), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            auto* add = part<QToolButton>(window, "addGroupToolButton");
            QVERIFY(add->isEnabled());
            // The Cyrillic name also shows that such text survives the way to the token and back.
            driver.onDialog([](QDialog* d) { nameGroup(d, QString::fromUtf8("последняя")); });
            window.addGroup();
            // The button is switched off as soon as the last slot is taken, while the window is
            // still open.
            QVERIFY(!add->isEnabled());
            QCOMPARE(window.groups().size(), 32);
            QVERIFY(groupRows(window).contains(QString::fromUtf8("последняя")));
        });
        QVERIFY(driver.titles.isEmpty());
        QCOMPARE(tokenRecords("authGroups"), 32);
        // A group made in the window starts without members.
        QCOMPARE(store->group(QString::fromUtf8("последняя")).members, AuthenticationStore::emptyMembers());

        // Opened again with 32 groups, Add starts disabled.
        AuthenticationDataStorageDialog again(device);
        // Here the limit comes from the groups read on opening and not from an add in the same
        // window.
        run(again, [&] { QVERIFY(!part<QToolButton>(again, "addGroupToolButton")->isEnabled()); });
    }

    void entryAddStopsAt200()
    {
        QVERIFY(plug({}));
        // Fills every entry slot, e0 to e199, before the window opens.
        for (int i = 0; i < AuthenticationStore::EntryCount; ++i)
            QCOMPARE(store->addEntry(QStringLiteral("e%1").arg(i), "l", "p", QString()), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "General");
            auto* add = part<QPushButton>(window, "addEntryPushButton");
            QCOMPARE(window.usedEntries(), 200);
            QVERIFY(!add->isEnabled());
            part<QTableWidget>(window, "entryTableWidget")->selectRow(rowOf(window, "e7"));
            window.deleteEntry();
            // Deleting one entry frees a slot, which switches Add on again at once.
            QVERIFY(add->isEnabled());
            QCOMPARE(window.usedEntries(), 199);
            QCOMPARE(rowOf(window, "e7"), -1);
        });
        // The driver answers Yes unless told otherwise, so the deletion is confirmed.
        QCOMPARE(driver.titles, QStringList({"Deletion confirmation"}));
        QCOMPARE(tokenRecords("authEntries"), 199);
    }

    // The token leaves the bitmaps alone when an entry goes, so the window
    // takes the entry out of each of its groups: one update per group.
    void deletingAnEntryLeavesEveryGroup()
    {
        QVERIFY(plug());
        uint32_t shared = 0, other = 0;
        QCOMPARE(store->addEntry("shared", "a", "x", QString(), &shared), 0);
        QCOMPARE(store->addEntry("other", "b", "y", QString(), &other), 0);
        QCOMPARE(store->addGroup("Work", {shared, other}), 0);
        QCOMPARE(store->addGroup("Home", {shared}), 0);
        QCOMPARE(store->addGroup("Empty"), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        int before = 0;
        run(window, [&] {
            selectGroupRow(window, "General");
            part<QTableWidget>(window, "entryTableWidget")->selectRow(rowOf(window, "shared"));
            // Taken right before the deletion, so the updates made while the groups were set up
            // are not counted.
            before = traceLineCount();
            window.deleteEntry();
            QCOMPARE(shownLabels(window), QStringList({"other"}));
        });
        // Work and Home held the entry and get one update each; Empty did not and gets none.
        QCOMPARE(membershipUpdatesSince(before), 2);
        QCOMPARE(store->members("Work"), QList<uint32_t>({other}));
        QVERIFY(store->members("Home").isEmpty());
        // A new entry in the freed slot joins no group.
        uint32_t fresh = 0;
        QCOMPARE(store->addEntry("fresh", "c", "z", QString(), &fresh), 0);
        // The token gives the freed number to the next entry. A membership bit left behind would
        // therefore put the new entry into the old one's groups.
        QCOMPARE(fresh, shared);
        QCOMPARE(store->members("Work"), QList<uint32_t>({other}));
        QVERIFY(store->members("Home").isEmpty());
    }

    // "Delete all" removes the entries shown (those of the group), not the
    // rest; answering No keeps everything.
    void deleteAllTakesTheShownEntries()
    {
        QVERIFY(plug());
        uint32_t a = 0, b = 0;
        QCOMPARE(store->addEntry("a", "l", "p", QString(), &a), 0);
        QCOMPARE(store->addEntry("b", "l", "p", QString(), &b), 0);
        // Belongs to no group, so it is not shown under Work and has to survive.
        QCOMPARE(store->addEntry("outside", "l", "p", QString()), 0);
        QCOMPARE(store->addGroup("Work", {a, b}), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            // Each box is answered while deleteAllEntry() blocks, so the answer can be changed
            // between the two calls.
            driver.boxAnswer = QMessageBox::No;
            window.deleteAllEntry();
            QCOMPARE(shownLabels(window), QStringList({"a", "b"}));
            driver.boxAnswer = QMessageBox::Yes;
            window.deleteAllEntry();
            QVERIFY(shownLabels(window).isEmpty());
            // With no entry shown there is nothing to delete, so the button is disabled.
            QVERIFY(!part<QPushButton>(window, "deleteAllEntryPushButton")->isEnabled());
        });
        // One question for each call and not for each entry: the first was answered No, the second
        // Yes.
        QCOMPARE(driver.texts, QStringList({"Are you sure you want to delete all entries?", "Are you sure you want to delete all entries?"}));
        QCOMPARE(store->entries().size(), 1);
        QCOMPARE(store->entries().first().label, QStringLiteral("outside"));
        // Deleting the entries also takes them out of the group's bitmap, so their numbers can be
        // used again.
        QVERIFY(store->members("Work").isEmpty());
    }

    void deletingAGroupWithMembersAsks()
    {
        QVERIFY(plug());
        uint32_t a = 0;
        QCOMPARE(store->addEntry("a", "l", "p", QString(), &a), 0);
        QCOMPARE(store->addGroup("Work", {a}), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            // Refusing must leave the group in the tree with its delete button still enabled.
            driver.boxAnswer = QMessageBox::No;
            window.deleteGroup();
            QVERIFY(groupRows(window).contains("Work"));
            QVERIFY(part<QToolButton>(window, "deleteGroupToolButton")->isEnabled());
            driver.boxAnswer = QMessageBox::Yes;
            window.deleteGroup();
            // Only General is left, and the window's own list of groups has dropped the name as
            // well.
            QCOMPARE(groupRows(window), QStringList({"General"}));
            QVERIFY(!window.groups().contains("Work"));
            // The entry is still there, under "General".
            selectGroupRow(window, "General");
            QCOMPARE(shownLabels(window), QStringList({"a"}));
        });
        // Asked twice, once for each call of deleteGroup().
        QCOMPARE(driver.titles, QStringList({"Question", "Question"}));
        QCOMPARE(driver.texts.first(),
                 QStringLiteral("The Group \"Work\" is not empty. After removal of this group all of its elements will "
                                "be available in the \"General\" group. Would yuo like to continue?"));
        QVERIFY(store->groups().isEmpty());
        // Deleting a group removes only the membership; the entry itself stays on the token.
        QCOMPARE(store->entries().size(), 1);
    }

    // A new record goes to the token with its password bytes and into the
    // chosen group; it is shown when that group (or General) is current.
    void addingAnEntry()
    {
        QVERIFY(plug());
        QCOMPARE(store->addGroup("Work"), 0);
        QCOMPARE(store->addGroup("Home"), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            // Queued for the first addEntry(). No group name is passed to fillRecord(), so the one
            // offered is kept.
            driver.onDialog([](QDialog* d) {
                auto* dialog = qobject_cast<AuthenticationDataAddingDialog*>(d);
                // The current group is offered first.
                QCOMPARE(dialog->groupBox()->currentText(), QStringLiteral("Work"));
                fillRecord(d, QString(), "mail", "me@example", "s3cr=t", "mail.example");
            });
            window.addEntry();
            QCOMPARE(shownLabels(window), QStringList({"mail"}));
            // Into another group than the current one: not shown here.
            driver.onDialog([](QDialog* d) { fillRecord(d, "Home", "bank", "owner", ""); });
            window.addEntry();
            // The second entry went into Home and so does not appear under Work, though the count
            // of used entries covers both.
            QCOMPARE(shownLabels(window), QStringList({"mail"}));
            QCOMPARE(window.usedEntries(), 2);
        });
        QVERIFY(driver.titles.isEmpty());
        const AuthenticationEntry mail = store->entryByLabel("mail");
        QCOMPARE(mail.login, QStringLiteral("me@example"));
        QCOMPARE(mail.website, QStringLiteral("mail.example"));
        // Read back from the token, because the window shows only the mask.
        QCOMPARE(store->password(mail.number), QByteArray("s3cr=t"));
        QCOMPARE(store->members("Work"), QList<uint32_t>({mail.number}));
        const AuthenticationEntry bank = store->entryByLabel("bank");
        QCOMPARE(bank.login, QStringLiteral("owner"));
        QCOMPARE(store->password(bank.number), QByteArray());
        QCOMPARE(store->members("Home"), QList<uint32_t>({bank.number}));
    }

    void failingAddIsReported()
    {
        QVERIFY(plug());
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            // Set once the window has loaded its data, so that the failure hits the add below.
            QVERIFY(emu->ctl({"fail", "0xD1"}));
            driver.onDialog([](QDialog* d) { fillRecord(d, QString(), "mail", "me", "pw"); });
            window.addEntry();
            // The entry must not appear in the window or be counted when the token refused it.
            QVERIFY(shownLabels(window).isEmpty());
            QCOMPARE(window.usedEntries(), 0);
        });
        QCOMPARE(driver.titles, QStringList({"Error"}));
        // The reason is built from the protocol's own error text, so a change of its wording does
        // not break the test.
        QCOMPARE(driver.texts, QStringList({"Failed to add new entry: " + QString::fromUtf8(error_text(status_to_error(TAVRIX_ST_ERROR))) + "."}));
        QVERIFY(store->entries().isEmpty());
    }

    // Editing replaces the record: new fields and password, the membership
    // moves from the old group to the chosen one with the new number.
    void editingMovesTheRecord()
    {
        QVERIFY(plug());
        uint32_t mail = 0, keep = 0;
        // A second member of Work, which must stay there when the edited entry leaves.
        QCOMPARE(store->addEntry("keep", "k", "kk", QString(), &keep), 0);
        QCOMPARE(store->addEntry("mail", "me", "old-password", "mail.example", &mail), 0);
        QCOMPARE(store->addGroup("Work", {mail, keep}), 0);
        QCOMPARE(store->addGroup("Home"), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            part<QTableWidget>(window, "entryTableWidget")->selectRow(rowOf(window, "mail"));
            // The first checks show that the dialog opens with the values of the selected row,
            // before fillRecord() changes some of them.
            driver.onDialog([](QDialog* d) {
                auto* dialog = qobject_cast<AuthenticationDataAddingDialog*>(d);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Authentication data adding"));
                QCOMPARE(dialog->groupBox()->currentText(), QStringLiteral("Work"));
                QCOMPARE(dialog->descriptionField()->text(), QStringLiteral("mail"));
                QCOMPARE(dialog->loginField()->text(), QStringLiteral("me"));
                QCOMPARE(dialog->websiteField()->text(), QStringLiteral("mail.example"));
                // The dialog shows twelve asterisks in place of the password, which has twelve
                // characters here as well.
                QCOMPARE(dialog->passwordField()->text(), QString(12, QLatin1Char('*')));
                // The login is passed as null and the website is left out, so both must reach the
                // new record unchanged.
                fillRecord(d, "Home", "mail (new)", QString(), "new-pw");
            });
            window.editEntry();
            // The entry moved to Home, so it leaves the list shown for Work.
            QCOMPARE(shownLabels(window), QStringList({"keep"}));
            selectGroupRow(window, "Home");
            QCOMPARE(shownLabels(window), QStringList({"mail (new)"}));
        });
        QVERIFY(driver.titles.isEmpty());
        QCOMPARE(store->entries().size(), 2);
        // An entry that is not found has an empty label, which proves that no record is left under
        // the old name.
        QVERIFY(store->entryByLabel("mail").label.isEmpty());
        const AuthenticationEntry edited = store->entryByLabel("mail (new)");
        QCOMPARE(edited.login, QStringLiteral("me"));
        QCOMPARE(edited.website, QStringLiteral("mail.example"));
        QCOMPARE(store->password(edited.number), QByteArray("new-pw"));
        QCOMPARE(store->members("Work"), QList<uint32_t>({keep}));
        QCOMPARE(store->members("Home"), QList<uint32_t>({edited.number}));
    }

    // A failed add while editing must not cost the user the record: with a
    // free slot the old record is never removed; with all 200 slots used it
    // is put back, into its group.
    void failedEditKeepsTheRecord_data()
    {
        // The window takes a different path when no slot is free for the new record, so both cases
        // are run.
        QTest::addColumn<bool>("full");
        QTest::newRow("free slot") << false;
        QTest::newRow("every slot used") << true;
    }

    void failedEditKeepsTheRecord()
    {
        QFETCH(bool, full);
        QVERIFY(plug({}));
        uint32_t mail = 0;
        QCOMPARE(store->addEntry("mail", "me", "old-password", "mail.example", &mail), 0);
        QCOMPARE(store->addGroup("Work", {mail}), 0);
        QCOMPARE(store->addGroup("Home"), 0);
        // Runs only in the full case. The count starts at 1 because the entry added above already
        // takes one slot: 1 and 199 make 200.
        for (int i = 1; full && i < AuthenticationStore::EntryCount; ++i)
            QCOMPARE(store->addEntry(QStringLiteral("e%1").arg(i), "l", "p", QString()), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            part<QTableWidget>(window, "entryTableWidget")->selectRow(rowOf(window, "mail"));
            // The failure is armed while the dialog is open, so it hits the first add after OK. It
            // must hit no more than one: in the full case putting the old record back is an add as
            // well.
            driver.onDialog([this](QDialog* d) {
                // The next record add fails on the token.
                QVERIFY(emu->ctl({"fail", "0xD1"}));
                fillRecord(d, "Home", "renamed", "other", "new-pw");
            });
            window.editEntry();
            // The window must show the old entry under its old name, as if nothing had been
            // edited.
            QCOMPARE(shownLabels(window), QStringList({"mail"}));
            QCOMPARE(window.usedEntries(), full ? 200 : 1);
        });
        QCOMPARE(driver.titles, QStringList({"Error"}));
        const QString failure = "Failed to add new entry: " + QString::fromUtf8(error_text(status_to_error(TAVRIX_ST_ERROR))) + ".";
        // The second sentence appears only when the old record had to be removed first to make
        // room.
        QCOMPARE(driver.texts.first(), full ? failure + " The entry was put back as it was." : failure);
        const AuthenticationEntry kept = store->entryByLabel("mail");
        QCOMPARE(kept.login, QStringLiteral("me"));
        QCOMPARE(kept.website, QStringLiteral("mail.example"));
        QCOMPARE(store->password(kept.number), QByteArray("old-password"));
        QVERIFY(store->entryByLabel("renamed").label.isEmpty());
        // Uses the number just read and not the one from the start, because a record put back is a
        // new add.
        QCOMPARE(store->members("Work"), QList<uint32_t>({kept.number}));
        QVERIFY(store->members("Home").isEmpty());
        QCOMPARE(tokenRecords("authEntries"), full ? 200 : 1);
    }

    // Renaming keeps the members; a failing add keeps the old group, with a
    // free group slot and with all 32 taken.
    void renamingAGroup_data()
    {
        // Two questions that do not depend on each other: whether a group slot is free for the new
        // name, and whether the token accepts the add. All four combinations are run.
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("failing");
        QTest::newRow("free slot") << false << false;
        QTest::newRow("every slot used") << true << false;
        QTest::newRow("free slot, add fails") << false << true;
        QTest::newRow("every slot used, add fails") << true << true;
    }

    void renamingAGroup()
    {
        QFETCH(bool, full);
        QFETCH(bool, failing);
        QVERIFY(plug());
        uint32_t a = 0, b = 0;
        QCOMPARE(store->addEntry("a", "l", "p", QString(), &a), 0);
        QCOMPARE(store->addEntry("b", "l", "p", QString(), &b), 0);
        QCOMPARE(store->addGroup("Work", {a}), 0);
        // Runs only in the full case. Work already takes one slot, so the added groups bring the
        // total to 32.
        for (int i = 1; full && i < AuthenticationStore::GroupCount; ++i)
            QCOMPARE(store->addGroup(QStringLiteral("g%1").arg(i)), 0);

        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "Work");
            // The dialog must open with the present name. The failure is armed before OK is
            // clicked, so it hits the add of the new group.
            driver.onDialog([this, failing](QDialog* d) {
                QCOMPARE(qobject_cast<AuthenticationGroupAddingDialog*>(d)->nameField()->text(),
                         QStringLiteral("Work"));
                if (failing)
                    QVERIFY(emu->ctl({"fail", "0xD1"}));
                nameGroup(d, "Office");
            });
            window.editGroup();
            // After a failed add the group keeps its old name, in the tree as well as in the
            // window's own list.
            const QString now = failing ? "Work" : "Office";
            QVERIFY(groupRows(window).contains(now));
            QVERIFY(window.groups().contains(now));
            // Neither a rename nor a failed one may leave a group too many or too few.
            QCOMPARE(window.groups().size(), full ? 32 : 1);
            selectGroupRow(window, now);
            QCOMPARE(shownLabels(window), QStringList({"a"}));
        });
        const QString kept = failing ? "Work" : "Office";
        const QString gone = failing ? "Office" : "Work";
        // The members follow the group to its new name, or stay with the old one after a failure.
        QCOMPARE(store->members(kept), QList<uint32_t>({a}));
        // An unknown name gives a record with an empty name, so this shows that the other name is
        // not stored.
        QVERIFY(store->group(gone).name.isEmpty());
        QCOMPARE(tokenRecords("authGroups"), full ? 32 : 1);
        if (failing) {
            QCOMPARE(driver.titles, QStringList({"Error"}));
            const QString failure = QStringLiteral("Failed to add group \"Office\": %1.")
                                        .arg(QString::fromUtf8(error_text(status_to_error(TAVRIX_ST_ERROR))));
            // In the full case the final full stop is cut off and comes back at the start of the
            // added sentence, so the text reads as two sentences with one stop between them.
            QCOMPARE(driver.texts.first(),
                     full ? failure.chopped(1) + ". The group \"Work\" was put back as it was." : failure);
        } else {
            QVERIFY(driver.titles.isEmpty());
        }
    }

    // A copy stays 30 seconds: the label counts down with the timer's ticks
    // and the thirtieth clears clipboard and label. Another copy or closing
    // the window clears it at once.
    void clipboardCountdown()
    {
        // A Wayland compositor lets a client set the clipboard only with an
        // input event of its seat; a headless one without a seat never does.
        if (!clipboardSettable())
            QSKIP("the compositor gives this client no seat: the clipboard cannot be set");
        QVERIFY(plug());
        QCOMPARE(store->addEntry("mail", "me@example", "pw", QString()), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        QClipboard* clipboard = QApplication::clipboard();
        run(window, [&] {
            selectGroupRow(window, "General");
            auto* table = part<QTableWidget>(window, "entryTableWidget");
            auto* label = part<QLabel>(window, "clipboardLabel");
            // The countdown timer is found by its type alone, so another timer among the window's
            // children could be picked up instead.
            auto* timer = window.findChild<QTimer*>();
            QVERIFY(timer);
            window.entryItemClick(table->model()->index(0, 1));
            QCOMPARE(clipboard->text(), QStringLiteral("me@example"));
            // KDE's clipboard manager keeps content marked this way out of its history.
            QCOMPARE(clipboard->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
            QCOMPARE(label->text(), QStringLiteral("Clipboard will be cleared in 30 secs."));
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), 1000);
            // The ticks are called directly instead of waiting: after 29 of them 30 - 29 = 1
            // second is left and the copy is still there.
            for (int tick = 1; tick < 30; ++tick)
                window.clipboardTimerTimeout();
            QCOMPARE(label->text(), QStringLiteral("Clipboard will be cleared in 1 secs."));
            QCOMPARE(clipboard->text(), QStringLiteral("me@example"));
            // The thirtieth tick clears the clipboard and the label and stops the timer.
            window.clipboardTimerTimeout();
            QVERIFY(clipboard->text().isEmpty());
            QVERIFY(label->text().isEmpty());
            QVERIFY(!timer->isActive());

            // Something else copied meanwhile is cleared as well.
            window.entryItemClick(table->model()->index(0, 0));
            QCOMPARE(clipboard->text(), QStringLiteral("mail"));
            clipboard->setText("copied elsewhere");
            // An invalid index stands for a click that hits no cell: nothing new is copied, but
            // the running copy is still ended.
            window.entryItemClick(QModelIndex());
            QVERIFY(clipboard->text().isEmpty());
            QVERIFY(label->text().isEmpty());

            // Left on the clipboard on purpose, for the closing of the window to clear.
            window.entryItemClick(table->model()->index(0, 1));
            QVERIFY(!clipboard->text().isEmpty());
        });
        // Closing the window took the last copy.
        QVERIFY(clipboard->text().isEmpty());
        // run() has closed the window by now, but the object still exists, so its label can be
        // read.
        QVERIFY(part<QLabel>(window, "clipboardLabel")->text().isEmpty());
        QVERIFY(driver.titles.isEmpty());
    }

    // The password column copies the token's password bytes: up to the
    // first zero, or all 128 when none is zero.
    void copyingPasswords_data()
    {
        QTest::addColumn<QByteArray>("password");
        QByteArray full;
        // Cycles through 90 printable characters from ! to z, starting again at ! for i = 90, so
        // none of the 128 bytes is zero and nothing marks the end.
        for (int i = 0; i < 128; ++i)
            full.append(char('!' + i % 90));
        QTest::newRow("128 bytes, no terminator") << full;
        QTest::newRow("short") << QByteArray("pw");
        QTest::newRow("empty") << QByteArray("");
    }

    void copyingPasswords()
    {
        QFETCH(QByteArray, password);
        // A Wayland compositor lets a client set the clipboard only with an
        // input event of its seat; a headless one without a seat never does.
        if (!clipboardSettable())
            QSKIP("the compositor gives this client no seat: the clipboard cannot be set");

        QVERIFY(plug());
        QCOMPARE(store->addEntry("mail", "me", password, QString()), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        QString copied;
        QByteArray hint;
        run(window, [&] {
            selectGroupRow(window, "General");
            // Column 2 is the password; its cell shows the mask, so the copied text has to come
            // from the token.
            window.entryItemClick(part<QTableWidget>(window, "entryTableWidget")->model()->index(0, 2));
            // Read before the window closes, because closing it clears the clipboard.
            copied = QApplication::clipboard()->text();
            hint = QApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint");
        });
        // The length is checked first, as a byte too many or too few is the likely mistake with a
        // password that has no terminator.
        QCOMPARE(copied.size(), password.size());
        // Latin-1 maps one character to one byte, which allows a comparison with the bytes that
        // were stored.
        QCOMPARE(copied.toLatin1(), password);
        // The mark is set for the empty password as well.
        QCOMPARE(hint, QByteArray("secret"));
        QVERIFY(driver.titles.isEmpty());
    }

    void failedPasswordReadIsReported()
    {
        QVERIFY(plug());
        QCOMPARE(store->addEntry("mail", "me", "pw", QString()), 0);
        AuthenticationDataStorageDialog window(device);
        ModalDriver driver(&window);
        run(window, [&] {
            selectGroupRow(window, "General");
            // Armed after the entries were loaded, so that it is the password read of the click
            // below that fails.
            QVERIFY(emu->ctl({"fail", "0xD3"}));
            window.entryItemClick(part<QTableWidget>(window, "entryTableWidget")->model()->index(0, 2));
            // A failed read must copy nothing and start no countdown.
            QVERIFY(QApplication::clipboard()->text().isEmpty());
            QVERIFY(part<QLabel>(window, "clipboardLabel")->text().isEmpty());
        });
        QCOMPARE(driver.texts, QStringList({"Failed to get entry password: "
                                            + QString::fromUtf8(error_text(status_to_error(TAVRIX_ST_ERROR))) + "."}));
    }
};

// Creates a QApplication, which the widgets and the clipboard need, and then runs the private
// slots as tests.
QTEST_MAIN(TestAuthenticationDataStorage)
#include "tst_authdatastorage.moc"
