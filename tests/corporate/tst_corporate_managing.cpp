// The corporate key managing window against a virtual token: what each
// button does to the two trees, their counters and the token, and what is
// asked before the window closes.
#include "ModalScript.h"

#include "MainWindow.h"

#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/CorporateKeyTokenDatabase.h"
#include "corporate/ExternalCorporateKeyGroup.h"
#include "corporate/InternalCorporateKeyGroup.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "protocol/tavrix_protocol.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/EmulatorProcess.h"
#include "transactions/CryptographicTransformationData.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace NS_CorporateKeyManager;
using TavrixTest::EmulatorProcess;

namespace {

// plugToken() provisions the emulator with this PIN and init() lines it up as the requester's
// answers, so the two have to agree.
const char kAdminPin[] = "87654321";

// A group of the token as a second reading shows it.
struct TokenGroup
{
    // Values are copied out of the loaded groups, so a TokenGroup outlives them.
    QString name;
    QByteArray digest;
    QList<QByteArray> keyDigests;
};

// Copies exactly `size` bytes; the caller vouches that `data` has that many. Zeros inside a digest
// do not end the copy.
QByteArray bytes(const uint8_t* data, int size)
{
    return QByteArray(reinterpret_cast<const char*>(data), size);
}

} // namespace

// Tests call the window's slots directly or click its buttons. Dialogs that open on the way block
// the call, so their answers are queued in `script` beforehand, in the order the dialogs appear.
class TestCorporateManaging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupDialogs();
    void cancelledPinShowsNothing();
    void tokenWithoutGroups();
    void copyFileGroupsIntoToken();
    void renameAndRenameBack();
    void nameTakenInTheSameTree();
    void removingAnAddedGroup();
    void applyOrderOnTheToken();
    void applyStopsAtTheFirstFailure();
    void keyLimitOfTheToken();
    void newWithCancelKeepsTheTree();
    void newDatabaseAsksForANameEverySave();
    void failedRenameKeepsPendingState();
    void closingAsksBothQuestions();
    void mainWindowOpensItForTheSelectedToken();
    void fileGroupSharedByTwoTokens();

private:
    // Gives a null device when the emulator does not start, cannot be provisioned or is not found.
    SPDevice plugToken();
    // A window with the token's groups read, shown without its own loop.
    std::unique_ptr<CorporateKeyManaging> openWindow();
    QList<TokenGroup> tokenGroups();
    // Copies the file's first group into the token of `window` and applies it.
    void copyFirstFileGroup(CorporateKeyManaging* window, const QString& path);
    // Adds a group with `keys` keys on the token through the window's Apply.
    void addOnToken(CorporateKeyManaging* window, const QString& name, int keys);
    void scriptAdding(const QString& name, int keys);
    void scriptEditing(const QString& name);
    void scriptFileDialog(const QString& path);
    QToolButton* button(CorporateKeyManaging* window, const char* name);
    QStandardItemModel* model(TreeView* view);
    QStringList names(TreeView* view);
    CorporateKeyGroup* group(TreeView* view, int row);
    void select(TreeView* view, int row);
    QString writeFile(const QString& name, const QList<QPair<QString, int>>& groups);

    // Installed once for the whole run and refilled by init(), so a test may change its answers
    // without touching the next one.
    ScriptedPinRequester requester;
    // Declared before `device`, so at destruction the device is released first, as in cleanup().
    std::unique_ptr<EmulatorProcess> emu;
    SPDevice device;
    std::unique_ptr<ModalScript> script;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCorporateManaging::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
    Device::setPinRequester(&requester);
}

void TestCorporateManaging::init()
{
    requester.reset();
    // More answers than a test needs: window openings and tokenGroups() alike work without a test
    // counting PIN requests.
    for (int i = 0; i < 20; ++i)
        requester.answers << QByteArray(kAdminPin);
    script.reset(new ModalScript);
    dir.reset(new QTemporaryDir);
    device = plugToken();
    QVERIFY(device);
}

void TestCorporateManaging::cleanup()
{
    // A dialog that nobody scripted fails the test here. This is how a test shows that a call
    // opened no dialog: it scripts none.
    QVERIFY2(script->unexpected.isEmpty(), qPrintable(script->unexpected.join("; ")));
    // The reverse case: a scripted answer that was not used means an expected dialog did not
    // appear.
    QVERIFY(script->done());
    script.reset();
    // The device is let go before its emulator stops, and the rescan comes last so that the device
    // list drops the token before the next test plugs in a new one.
    device.reset();
    emu.reset();
    DeviceTest::rescan();
}

SPDevice TestCorporateManaging::plugToken()
{
    emu.reset(new EmulatorProcess);
    // The trace goes to the emulator's standard error, where applyOrderOnTheToken() reads it.
    // Arguments have to be set before start().
    emu->setArgs({"--trace"});
    if (!emu->start() || !emu->provision("1234", kAdminPin))
        return SPDevice();
    DeviceTest::rescan();
    // Looked up by serial number, so another token on the machine is not taken by mistake.
    return DeviceTest::deviceWithSerial(emu->serialHex());
}

std::unique_ptr<CorporateKeyManaging> TestCorporateManaging::openWindow()
{
    std::unique_ptr<CorporateKeyManaging> window(new CorporateKeyManaging(device));
    // prepare() asks for the PIN and reads the groups. Null tells the test that this failed, and
    // callers check it before use.
    if (!window->prepare())
        return nullptr;
    // show() returns at once, unlike exec(), so the test keeps control and drives the window step
    // by step.
    window->show();
    return window;
}

// Reads the token anew, past the window, so a test can compare what the window claims with what
// was stored. A failed load also gives an empty list, but leaves a warning in the log.
QList<TokenGroup> TestCorporateManaging::tokenGroups()
{
    uint8_t pin[16];
    toPinBuffer(QByteArray(kAdminPin), pin, 16);
    QList<InternalCorporateKeyGroup*> groups;
    QString error;
    QList<TokenGroup> result;
    if (!CorporateKeyTokenDatabase::load(device->slot(), pin, &groups, &error)) {
        qWarning("%s", qPrintable(error));
        return result;
    }
    for (InternalCorporateKeyGroup* g : groups) {
        TokenGroup t{g->name(), bytes(g->digest(), 28), {}};
        for (const CorporateKeyEntry& key : g->keys())
            t.keyDigests << bytes(key.digest.data(), 28);
        result << t;
    }
    // The loaded groups belong to the caller; by now their names and digests have been copied.
    qDeleteAll(groups);
    return result;
}

void TestCorporateManaging::scriptAdding(const QString& name, int keys)
{
    script->add([name, keys](QWidget* w) {
        auto* dialog = qobject_cast<CorporateKeyGroupAddingDialog*>(w);
        // A failed check in a handler leaves the handler, not the test function, but the test is
        // still marked as failed.
        QVERIFY(dialog);
        dialog->nameEdit()->setText(name);
        dialog->keyCountSpinBox()->setValue(keys);
        // Ok is disabled while the name is empty and a click on a disabled button does nothing, so
        // the name has to be set first.
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
}

void TestCorporateManaging::scriptEditing(const QString& name)
{
    script->add([name](QWidget* w) {
        auto* dialog = qobject_cast<CorporateKeyGroupEditingDialog*>(w);
        QVERIFY(dialog);
        dialog->nameEdit()->setText(name);
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
}

void TestCorporateManaging::scriptFileDialog(const QString& path)
{
    script->add([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// The dialog is scripted first, as idbAddSlot() does not return until it is answered. Apply then
// sends whatever is pending in the window, not just this group.
void TestCorporateManaging::addOnToken(CorporateKeyManaging* window, const QString& name, int keys)
{
    scriptAdding(name, keys);
    window->idbAddSlot();
    window->idbApplySlot();
}

QToolButton* TestCorporateManaging::button(CorporateKeyManaging* window, const char* name)
{
    return window->findChild<QToolButton*>(QString::fromLatin1(name));
}

QStandardItemModel* TestCorporateManaging::model(TreeView* view)
{
    return qobject_cast<QStandardItemModel*>(view->model());
}

QStringList TestCorporateManaging::names(TreeView* view)
{
    // Top-level rows, which are the groups; the "key count" rows below them are children and do
    // not appear.
    QStringList list;
    for (int row = 0; row < model(view)->rowCount(); ++row)
        list << model(view)->item(row)->text();
    return list;
}

CorporateKeyGroup* TestCorporateManaging::group(TreeView* view, int row)
{
    // The row must exist. The pointer belongs to the window and may dangle once the group is
    // removed or the tree is reread.
    return model(view)->item(row)->data(Qt::UserRole + 1).value<CorporateKeyGroup*>();
}

void TestCorporateManaging::select(TreeView* view, int row)
{
    // Changes the current row. Where a test depends on the buttons being refreshed, it also calls
    // the selection slot itself.
    view->setCurrentIndex(model(view)->index(row, 0));
}

QString TestCorporateManaging::writeFile(const QString& name, const QList<QPair<QString, int>>& groups)
{
    QList<ExternalCorporateKeyGroup*> list;
    for (const auto& g : groups)
        list << new ExternalCorporateKeyGroup(g.first, g.second);
    const QString path = dir->filePath(name);
    QString error;
    const bool ok = CorporateKeyDatabaseFile::writeFile(path, list, &error);
    // The groups served just to produce the file; the window under test reads its own. An empty
    // path reports that the write failed.
    qDeleteAll(list);
    return ok ? path : QString();
}

// ---- the group dialogs ----

void TestCorporateManaging::groupDialogs()
{
    CorporateKeyGroupAddingDialog adding(nullptr, 7);
    QPushButton* ok = adding.buttonBox()->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(adding.keyCountSpinBox()->minimum(), 1);
    QCOMPARE(adding.keyCountSpinBox()->maximum(), 7);
    // 224 bytes do not fit the token's field with its zero: cut to 223,
    // whole characters only.
    adding.nameEdit()->setText(QString(112, QChar(0x0436)));
    // 112 letters of two bytes are 224 bytes. 111 letters make 222, and the one byte left of the
    // 223 cannot hold half a letter.
    QCOMPARE(adding.name(), QString(111, QChar(0x0436)));
    QVERIFY(ok->isEnabled());
    adding.nameEdit()->setText(QString());
    QVERIFY(!ok->isEnabled());

    CorporateKeyGroupEditingDialog withStored("Current", "Stored");
    // isVisible() is false for a child of a hidden dialog, so the dialog has to be shown before
    // the button is checked.
    withStored.show();
    QVERIFY(withStored.resetButton()->isVisible());
    QCOMPARE(withStored.name(), QString("Current"));
    withStored.resetButton()->click();
    QCOMPARE(withStored.name(), QString("Stored"));
    // Without a stored name there is nothing to go back to, so the reset button stays hidden.
    CorporateKeyGroupEditingDialog withoutStored("Current", QString());
    withoutStored.show();
    QVERIFY(!withoutStored.resetButton()->isVisible());
}

// ---- opening ----

void TestCorporateManaging::cancelledPinShowsNothing()
{
    requester.reset(); // the PIN dialog is cancelled
    CorporateKeyManaging window(device);
    bool shown = false;
    QTimer watch;
    // Polls while exec() runs. If the window does appear, it is noted and closed, so the test
    // fails instead of hanging.
    connect(&watch, &QTimer::timeout, [&] {
        if (window.isVisible()) {
            shown = true;
            window.done(QDialog::Rejected);
        }
    });
    watch.start(5);
    QCOMPARE(window.exec(), 0);
    QVERIFY(!shown);
    // One request and no second try after the cancel.
    QCOMPARE(requester.asks.size(), 1);
}

void TestCorporateManaging::tokenWithoutGroups()
{
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(model(window->tokenTree())->rowCount(), 0);
    QVERIFY(button(window.get(), "idbAddToolButton")->isEnabled());
    // With no group selected and no file changes, these buttons have nothing to act on. The name
    // is the failure message, so the log tells which button was wrong.
    for (const char* name : {"idbEditToolButton", "idbRemoveToolButton", "idbApplyToolButton", "edbSaveToolButton",
                             "edbEditToolButton", "edbRemoveToolButton", "edbAddToToolButton"})
        QVERIFY2(!button(window.get(), name)->isEnabled(), name);
    QCOMPARE(model(window->tokenTree())->horizontalHeaderItem(0)->text(), QString("Tavrix corporate key groups"));
    QCOMPARE(model(window->externalTree())->horizontalHeaderItem(0)->text(), QString("External corporate key groups"));
}

// ---- copying and applying ----

void TestCorporateManaging::copyFileGroupsIntoToken()
{
    const QString path = writeFile("db.tvxc", {{"Office", 2}, {"Branch", 3}});
    QVERIFY(!path.isEmpty());
    auto window = openWindow();
    QVERIFY(window);
    addOnToken(window.get(), "Branch", 1); // same name, another group
    QCOMPARE(window->tokenPendingChanges(), 0);

    QVERIFY(window->readDatabaseFile(path));
    QCOMPARE(window->openFile(), path);
    QCOMPARE(names(window->externalTree()), QStringList({"Office", "Branch"}));
    // Reading a file selects its first group, which is why the copy button is enabled without a
    // click in the tree.
    QCOMPARE(window->externalTree()->currentIndex().row(), 0);
    QToolButton* addTo = button(window.get(), "edbAddToToolButton");
    QVERIFY(addTo->isEnabled());

    addTo->click();
    QCOMPARE(names(window->tokenTree()), QStringList({"Branch", "Office"}));
    CorporateKeyGroup* copy = group(window->tokenTree(), 1);
    QCOMPARE(copy->state(), quint32(Added));
    QCOMPARE(window->tokenPendingChanges(), 1);
    // The projection counts what the token would hold after Apply: "Branch" with 1 key and
    // "Office" with 2 give 2 groups and 3 keys.
    QCOMPARE(window->projectedGroupCount(), 2);
    QCOMPARE(window->projectedKeyCount(), 3);
    QCOMPARE(model(window->tokenTree())->horizontalHeaderItem(0)->text(), QString("Tavrix corporate key groups *"));
    QCOMPARE(model(window->tokenTree())->item(1)->child(0)->text(), QString("key count: 2"));

    // The second time the group only gets selected.
    select(window->tokenTree(), 0);
    addTo->click();
    QCOMPARE(model(window->tokenTree())->rowCount(), 2);
    QCOMPARE(window->tokenTree()->currentIndex().row(), 1);
    QCOMPARE(window->tokenPendingChanges(), 1);

    // "Branch" of the file meets a different "Branch" on the token.
    select(window->externalTree(), 1);
    // Called by hand so that the window surely acts on row 1, "Branch" of the file, when the
    // button is clicked.
    window->edbTreeViewItemSelectionChanged(window->externalTree()->currentIndex());
    script->answerBox(QMessageBox::Ok);
    addTo->click();
    QCOMPARE(script->boxes, QStringList({"Information|Another group \"Branch\" already exists."}));
    QCOMPARE(model(window->tokenTree())->rowCount(), 2);
    // The token's own "Branch" is selected to show what the name clashed with, and nothing is
    // copied.
    QCOMPARE(window->tokenTree()->currentIndex().row(), 0);

    window->idbApplySlot();
    QCOMPARE(window->tokenPendingChanges(), 0);
    QCOMPARE(copy->state(), quint32(Actual));

    // The token holds the file's digest and key digests.
    const auto* source = static_cast<ExternalCorporateKeyGroup*>(group(window->externalTree(), 0));
    const QList<TokenGroup> onToken = tokenGroups();
    QCOMPARE(onToken.size(), 2);
    QCOMPARE(onToken[1].name, QString("Office"));
    // The digest is the first 28 bytes of the group record. A copy has to keep it, as it marks the
    // group as the same one on different tokens.
    QCOMPARE(onToken[1].digest, bytes(source->groupRecord().data(), 28));
    QCOMPARE(onToken[1].keyDigests.size(), 2);
    // Key record k starts at 64 * k and its digest 32 bytes further, so for k = 1 bytes 96 to 123
    // are compared.
    for (int k = 0; k < 2; ++k)
        QCOMPARE(onToken[1].keyDigests[k], bytes(source->keyRecords().data() + 64 * k + 32, 28));
    // Key values were handed to the token and dropped.
    for (const CorporateKeyEntry& key : static_cast<InternalCorporateKeyGroup*>(copy)->keys())
        QVERIFY(!key.hasValue());
}

void TestCorporateManaging::renameAndRenameBack()
{
    const QString path = writeFile("rename.tvxc", {{"Office", 1}});
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->readDatabaseFile(path));
    QToolButton* save = button(window.get(), "edbSaveToolButton");

    scriptEditing("Head office");
    window->edbEditSlot();
    CorporateKeyGroup* g = group(window->externalTree(), 0);
    // The states are bits: Updated joins Actual, since the file still holds the group under its
    // old name.
    QCOMPARE(g->state(), quint32(Actual | Updated));
    QCOMPARE(window->externalPendingChanges(), 1);
    QVERIFY(save->isEnabled());
    QCOMPARE(model(window->externalTree())->item(0)->toolTip(), QString("group will be updated"));
    QCOMPARE(model(window->externalTree())->horizontalHeaderItem(0)->text(), QString("External corporate key groups *"));

    // A second rename keeps one pending change; back to the stored name clears it.
    scriptEditing("Main office");
    window->edbEditSlot();
    QCOMPARE(window->externalPendingChanges(), 1);
    script->add([](QWidget* w) {
        auto* dialog = qobject_cast<CorporateKeyGroupEditingDialog*>(w);
        QVERIFY(dialog);
        // isVisibleTo() asks whether the button would show with its dialog, so it does not depend
        // on the dialog being on screen when the handler runs.
        QVERIFY(dialog->resetButton()->isVisibleTo(dialog));
        dialog->resetButton()->click();
        dialog->accept();
    });
    window->edbEditSlot();
    QCOMPARE(names(window->externalTree()), QStringList({"Office"}));
    // With the stored name back there is nothing left to write, so Updated is cleared and the
    // change is no longer counted.
    QCOMPARE(g->state(), quint32(Actual));
    QCOMPARE(window->externalPendingChanges(), 0);
    QVERIFY(!save->isEnabled());
    QCOMPARE(model(window->externalTree())->item(0)->toolTip(), QString("actual group"));
    QCOMPARE(model(window->externalTree())->horizontalHeaderItem(0)->text(), QString("External corporate key groups"));
}

void TestCorporateManaging::nameTakenInTheSameTree()
{
    auto window = openWindow();
    QVERIFY(window);
    scriptAdding("First", 1);
    window->edbAddSlot();
    scriptAdding("Second", 2);
    window->edbAddSlot();
    QCOMPARE(window->externalPendingChanges(), 2);

    // Adding a name that is there selects its row.
    scriptAdding("First", 4);
    // Two answers for one call: first the adding dialog, then the message that the name is taken.
    script->answerBox(QMessageBox::Ok);
    // The refused group of 4 keys is dropped, so the tree keeps its two rows.
    window->edbAddSlot();
    QCOMPARE(names(window->externalTree()), QStringList({"First", "Second"}));
    QCOMPARE(window->externalTree()->currentIndex().row(), 0);

    // Renaming "First" to "Second": refused, "Second" selected.
    scriptEditing("Second");
    script->answerBox(QMessageBox::Ok);
    window->edbEditSlot();
    QCOMPARE(script->boxes, QStringList({"Information|Group \"First\" already exists.",
                                         "Information|Group \"Second\" already exists."}));
    QCOMPARE(names(window->externalTree()), QStringList({"First", "Second"}));
    QCOMPARE(window->externalTree()->currentIndex().row(), 1);
    // Renaming an Added group changes only its name.
    scriptEditing("Third");
    window->edbEditSlot();
    // No Updated bit here: the file has no older name of this group, so its one pending change
    // stays the adding.
    QCOMPARE(group(window->externalTree(), 1)->state(), quint32(Added));
    QCOMPARE(window->externalPendingChanges(), 2);
}

void TestCorporateManaging::removingAnAddedGroup()
{
    auto window = openWindow();
    QVERIFY(window);
    scriptAdding("Temporary", 3);
    window->edbAddSlot();
    QCOMPARE(window->externalPendingChanges(), 1);
    QToolButton* save = button(window.get(), "edbSaveToolButton");
    QVERIFY(save->isEnabled());
    window->edbRemoveSlot();
    // A group that was not saved yet has nothing to remove from the file, so its row goes at once
    // and the pending adding is taken back. A stored group would stay, marked Removed.
    QCOMPARE(model(window->externalTree())->rowCount(), 0);
    QCOMPARE(window->externalPendingChanges(), 0);
    QVERIFY(!save->isEnabled());
    QCOMPARE(model(window->externalTree())->horizontalHeaderItem(0)->text(), QString("External corporate key groups"));

    // The same on the token side gives back its projected slots.
    scriptAdding("Temporary", 3);
    window->idbAddSlot();
    QCOMPARE(window->projectedKeyCount(), 3);
    window->idbRemoveSlot();
    QCOMPARE(window->projectedGroupCount(), 0);
    QCOMPARE(window->projectedKeyCount(), 0);
    QCOMPARE(window->tokenPendingChanges(), 0);
    QVERIFY(!button(window.get(), "idbApplyToolButton")->isEnabled());
}

void TestCorporateManaging::applyOrderOnTheToken()
{
    auto window = openWindow();
    QVERIFY(window);
    addOnToken(window.get(), "Rename me", 1);
    addOnToken(window.get(), "Remove me", 2);
    addOnToken(window.get(), "Renamed and removed", 1);
    QCOMPARE(tokenGroups().size(), 3);
    // The first window goes before the second opens, so the states below come from the token
    // alone.
    window.reset();
    window = openWindow(); // read back from the token
    QVERIFY(window);
    TreeView* tree = window->tokenTree();
    QCOMPARE(names(tree), QStringList({"Rename me", "Remove me", "Renamed and removed"}));
    QCOMPARE(window->projectedKeyCount(), 4);

    select(tree, 0);
    scriptEditing("Renamed");
    window->idbEditSlot();
    select(tree, 1);
    window->idbRemoveSlot();
    // A stored group stays in the tree until Apply, so the removal can still be undone with the
    // same button, now "Restore".
    QCOMPARE(group(tree, 1)->state(), quint32(Actual | Removed));
    QCOMPARE(model(tree)->item(1)->toolTip(), QString("group will be removed"));
    QCOMPARE(button(window.get(), "idbRemoveToolButton")->text(), QString("Restore"));
    select(tree, 2);
    scriptEditing("Never sent");
    window->idbEditSlot();
    window->idbRemoveSlot();
    // Both bits are set, but Apply must just delete the group: sending the new name first would be
    // a wasted write.
    QCOMPARE(group(tree, 2)->state(), quint32(Actual | Updated | Removed));
    scriptAdding("Added", 3);
    window->idbAddSlot();
    // Rename, removal, the renamed and removed group, and the adding. A group counts once, however
    // many bits it carries.
    QCOMPARE(window->tokenPendingChanges(), 4);
    // 3 stored groups - 2 removed + 1 added.
    QCOMPARE(window->projectedGroupCount(), 2);
    QCOMPARE(window->projectedKeyCount(), 1 + 3);

    // The trace also holds the set-up commands, so its size is noted and the part written from
    // here on is examined.
    const int traceStart = emu->standardError().size();
    window->idbApplySlot();
    QCOMPARE(window->tokenPendingChanges(), 0);
    QCOMPARE(names(tree), QStringList({"Renamed", "Added"}));
    QCOMPARE(model(tree)->item(1)->child(0)->text(), QString("key count: 3"));

    // What reached the token, in order: one rename, the removals' keys and
    // groups, then the new group and its keys.
    QStringList order;
    const QList<QByteArray> lines = emu->standardError().mid(traceStart).split('\n');
    for (const QByteArray& line : lines) {
        // Opcode 0xD1 adds both groups and keys, so those two are told apart by the length of the
        // data.
        if (line.contains("opcode 0xE8"))
            order << "rename";
        else if (line.contains("opcode 0xD2"))
            order << "delete";
        else if (line.contains("opcode 0xD1, 252 bytes"))
            order << "add group";
        else if (line.contains("opcode 0xD1, 62 bytes"))
            order << "add key";
    }
    // Five deletions: "Remove me" has 2 keys and itself, "Renamed and removed" 1 key and itself.
    // Removals come before addings, so the freed slots are there for the new group.
    QCOMPARE(order, QStringList({"rename", "delete", "delete", "delete", "delete", "delete", "add group", "add key",
                                 "add key", "add key"}));
    const QList<TokenGroup> onToken = tokenGroups();
    QCOMPARE(onToken.size(), 2);
    QCOMPARE(onToken[0].name, QString("Renamed"));
    QCOMPARE(onToken[0].keyDigests.size(), 1);
    QCOMPARE(onToken[1].name, QString("Added"));
    QCOMPARE(onToken[1].keyDigests.size(), 3);
}

void TestCorporateManaging::applyStopsAtTheFirstFailure()
{
    auto window = openWindow();
    QVERIFY(window);
    addOnToken(window.get(), "Old", 2);
    TreeView* tree = window->tokenTree();
    window->idbRemoveSlot(); // "Old" is still selected
    scriptAdding("New", 3);
    window->idbAddSlot();
    QCOMPARE(window->tokenPendingChanges(), 2);

    // The first key removal is refused: nothing after it is sent.
    QVERIFY(emu->ctl({"fail", "0xD2", "1"}));
    script->answerBox(QMessageBox::Ok);
    window->idbApplySlot();
    // The number in the message is the key's index from 0, so this is the first key. As nothing
    // was removed, the group keeps both keys and its pending state.
    QCOMPARE(script->boxes.value(0), QString("Error|Failed to remove 0 corporate key from group \"Old\": error"));
    QCOMPARE(group(tree, 0)->state(), quint32(Actual | Removed));
    QCOMPARE(group(tree, 0)->keyCount(), 2);
    QCOMPARE(group(tree, 1)->state(), quint32(Added));
    QCOMPARE(window->tokenPendingChanges(), 2);
    QCOMPARE(tokenGroups().size(), 1);

    // Then the group add is refused; the removal is done by now.
    QVERIFY(emu->ctl({"fail", "0xD1", "1"}));
    script->answerBox(QMessageBox::Ok);
    // Apply can simply be repeated: it starts from what is still pending. "Old" is removed this
    // time, and its row goes although the later adding fails.
    window->idbApplySlot();
    QCOMPARE(script->boxes.value(1), QString("Error|Failed to add corporate key group: error"));
    QCOMPARE(names(tree), QStringList({"New"}));
    QCOMPARE(group(tree, 0)->state(), quint32(Added));
    QCOMPARE(window->tokenPendingChanges(), 1);
    QVERIFY(button(window.get(), "idbApplyToolButton")->isEnabled());
    QVERIFY(tokenGroups().isEmpty());

    // Behind the window's back the token's key store fills up to two free
    // slots: "New" gets two of its three keys.
    {
        uint8_t pin[16];
        toPinBuffer(QByteArray(kAdminPin), pin, 16);
        InternalCorporateKeyGroup filler("Filler");
        // 512 key slots less 510 leave two. The filler goes to the token directly, so the window's
        // projection does not know of it.
        for (int k = 0; k < 510; ++k)
            filler.keys().emplace_back();
        int failedKey = 0;
        QCOMPARE(CorporateKeyTokenDatabase::add(device->slot(), pin, &filler, &failedKey), int(TAVRIX_OK));
        // The PIN is wiped from the stack buffer as soon as it has been used.
        scrubBytes(pin, 16);
    }
    script->answerBox(QMessageBox::Ok);
    window->idbApplySlot();
    // Index 2 is the third key, the first one that found no slot.
    QCOMPARE(script->boxes.value(2), QString("Error|Failed to add 2 corporate key for group \"New\": error"));
    // The group and two of its keys are on the token, so it counts as stored with what it got: the
    // window shows 2 keys and has nothing left to apply.
    QCOMPARE(group(tree, 0)->state(), quint32(Actual));
    QCOMPARE(group(tree, 0)->keyCount(), 2);
    QCOMPARE(model(tree)->item(0)->child(0)->text(), QString("key count: 2"));
    QCOMPARE(window->tokenPendingChanges(), 0);
    // The filler's keys are missing here, because the window counts the groups it has in its tree.
    QCOMPARE(window->projectedKeyCount(), 2);
    const QList<TokenGroup> onToken = tokenGroups();
    QCOMPARE(onToken.size(), 2);
    QCOMPARE(onToken[1].name, QString("New"));
    QCOMPARE(onToken[1].keyDigests.size(), 2);
}

void TestCorporateManaging::keyLimitOfTheToken()
{
    // 31 groups of 16 keys leave 16 free key slots.
    auto window = openWindow();
    QVERIFY(window);
    // Nothing is applied in this test; the limits follow from the projection, 31 * 16 = 496 of 512
    // keys.
    for (int i = 0; i < 31; ++i) {
        scriptAdding(QString("Group %1").arg(i), 16);
        window->idbAddSlot();
    }
    QCOMPARE(window->projectedKeyCount(), 496);
    const QString path = writeFile("limit.tvxc", {{"Sixteen", 16}, {"Seventeen", 17}});
    QVERIFY(window->readDatabaseFile(path));
    QToolButton* addTo = button(window.get(), "edbAddToToolButton");
    // "Sixteen" is selected after reading and fits exactly: 496 + 16 = 512.
    QVERIFY(addTo->isEnabled());
    select(window->externalTree(), 1);
    window->edbTreeViewItemSelectionChanged(window->externalTree()->currentIndex());
    // "Seventeen" would need 496 + 17 = 513.
    QVERIFY(!addTo->isEnabled());
    window->edbAddToSlot(); // refused even when called directly
    QCOMPARE(window->projectedGroupCount(), 31);

    // The adding dialog offers at most the free key slots.
    script->add([](QWidget* w) {
        auto* dialog = qobject_cast<CorporateKeyGroupAddingDialog*>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->keyCountSpinBox()->maximum(), 16);
        dialog->nameEdit()->setText("Last");
        dialog->keyCountSpinBox()->setValue(16);
        dialog->accept();
    });
    window->idbAddSlot();
    QCOMPARE(window->projectedKeyCount(), 512);
    QToolButton* add = button(window.get(), "idbAddToolButton");
    QVERIFY(!add->isEnabled());
    // A dialog opened here would be unscripted and make cleanup() fail.
    window->idbAddSlot(); // no dialog: no key slot is free
    select(window->externalTree(), 0);
    window->edbTreeViewItemSelectionChanged(window->externalTree()->currentIndex());
    QVERIFY(!addTo->isEnabled());

    // Removing a group frees its slots again.
    select(window->tokenTree(), 0);
    // The group was still Added, so it disappears and its 16 keys no longer count: 512 - 16 = 496.
    window->idbRemoveSlot();
    QVERIFY(add->isEnabled());
    // The file side's button depends on the token's free slots, so the selection slot is called
    // again to work it out anew.
    window->edbTreeViewItemSelectionChanged(window->externalTree()->currentIndex());
    QVERIFY(addTo->isEnabled());
}

// ---- the file side ----

void TestCorporateManaging::newWithCancelKeepsTheTree()
{
    const QString path = writeFile("keep.tvxc", {{"Office", 1}});
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->readDatabaseFile(path));
    scriptAdding("Pending", 2);
    window->edbAddSlot();
    script->answerBox(QMessageBox::Cancel);
    // Cancel stops the whole action: no tree is cleared and the open file stays the same.
    window->edbNewSlot();
    QCOMPARE(script->boxes,
             QStringList({"Question|Corporate key database was changed. Would you like to save changes?"}));
    QCOMPARE(names(window->externalTree()), QStringList({"Office", "Pending"}));
    QCOMPARE(window->externalPendingChanges(), 1);
    QCOMPARE(window->openFile(), path);

    // No: the tree goes, unsaved.
    script->answerBox(QMessageBox::No);
    window->edbNewSlot();
    QCOMPARE(model(window->externalTree())->rowCount(), 0);
    // An empty path means that no file is open, so the next save would have to ask for a name.
    QCOMPARE(window->openFile(), QString());
    QCOMPARE(window->externalPendingChanges(), 0);
}

void TestCorporateManaging::newDatabaseAsksForANameEverySave()
{
    auto window = openWindow();
    QVERIFY(window);
    const QString first = dir->filePath("first.tvxc");
    const QString second = dir->filePath("second.tvxc");
    scriptAdding("One", 1);
    window->edbAddSlot();
    scriptFileDialog(first);
    window->edbSaveSlot();
    QCOMPARE(window->externalPendingChanges(), 0);
    // Saving under a chosen name does not make that file the open one. This is why the second save
    // asks again.
    QCOMPARE(window->openFile(), QString());
    QCOMPARE(group(window->externalTree(), 0)->state(), quint32(Actual));

    scriptAdding("Two", 1);
    window->edbAddSlot();
    scriptFileDialog(second);
    window->edbSaveSlot();
    // Checked before the files are read, so a missing second file dialog shows up as such.
    QVERIFY(script->done());

    {
        QList<ExternalCorporateKeyGroup*> read;
        QString error;
        QVERIFY(CorporateKeyDatabaseFile::readFile(first, &read, &error));
        QCOMPARE(read.size(), 1);
        qDeleteAll(read);
        // The list still holds the deleted pointers, so it has to be emptied before the next read
        // adds to it.
        read.clear();
        QVERIFY(CorporateKeyDatabaseFile::readFile(second, &read, &error));
        // The tree keeps "One" after the first save, so the second file holds both groups.
        QCOMPARE(read.size(), 2);
        qDeleteAll(read);
    }
}

void TestCorporateManaging::failedRenameKeepsPendingState()
{
    const QString path = writeFile("blocked.tvxc", {{"Office", 1}, {"Old", 1}});
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->readDatabaseFile(path));
    // The open file's place is taken by a folder: the rename cannot replace it.
    QVERIFY(QFile::remove(path));
    // The window still takes `path` for its open file, so the save below asks for no name and runs
    // into the folder.
    QVERIFY(QDir().mkpath(path + "/inside"));
    scriptAdding("New", 2);
    window->edbAddSlot();
    select(window->externalTree(), 1);
    window->edbRemoveSlot();
    QCOMPARE(window->externalPendingChanges(), 2);

    script->answerBox(QMessageBox::Ok);
    window->edbSaveSlot();
    QCOMPARE(script->boxes, QStringList({QString("Error|Failed to rename file \"%1.part\" to \"%1\".").arg(path)}));
    QVERIFY(QFileInfo(path + "/inside").isDir());
    QVERIFY(!QFileInfo::exists(path + ".part"));
    QCOMPARE(window->externalPendingChanges(), 2);
    QVERIFY(button(window.get(), "edbSaveToolButton")->isEnabled());
    // "Old" stays in the tree as long as no save has succeeded. Dropping it earlier would lose the
    // pending removal.
    QCOMPARE(names(window->externalTree()), QStringList({"Office", "Old", "New"}));
    QCOMPARE(group(window->externalTree(), 1)->state(), quint32(Actual | Removed));
    QCOMPARE(group(window->externalTree(), 2)->state(), quint32(Added));
    QCOMPARE(model(window->externalTree())->horizontalHeaderItem(0)->text(), QString("External corporate key groups *"));

    // With the folder gone the same save goes through.
    QVERIFY(QDir(path).removeRecursively());
    // No answer is scripted: with the pending states kept, the save needs neither a name nor any
    // repeated edits.
    window->edbSaveSlot();
    QCOMPARE(names(window->externalTree()), QStringList({"Office", "New"}));
    QCOMPARE(window->externalPendingChanges(), 0);
}

void TestCorporateManaging::closingAsksBothQuestions()
{
    auto window = openWindow();
    QVERIFY(window);
    scriptAdding("File group", 1);
    window->edbAddSlot();
    scriptAdding("Token group", 1);
    window->idbAddSlot();

    // No to saving, Cancel to applying: the window stays.
    script->answerBox(QMessageBox::No);
    script->answerBox(QMessageBox::Cancel);
    // close() gives false when the window turns the close event down. The file question comes
    // before the token question, so the answers are queued in that order.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(script->boxes,
             QStringList({"Question|Corporate key database was changed. Would you like to save changes?",
                          "Question|Corporate key database Tavrix was changed. Would you like to apply changes?"}));

    // Cancel to saving asks nothing more.
    script->answerBox(QMessageBox::Cancel);
    QVERIFY(!window->close());
    // Two boxes from the first attempt and one from this one.
    QCOMPARE(script->boxes.size(), 3);

    // No, then Yes: the token group is applied and the window closes.
    script->answerBox(QMessageBox::No);
    script->answerBox(QMessageBox::Yes);
    // No gives up the file group, Yes applies the token group; with both questions settled the
    // close goes through.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    const QList<TokenGroup> onToken = tokenGroups();
    QCOMPARE(onToken.size(), 1);
    QCOMPARE(onToken[0].name, QString("Token group"));
}

void TestCorporateManaging::mainWindowOpensItForTheSelectedToken()
{
    MainWindow main(false);
    // The device is handed over by calling the slot, as no device watcher has to run for this.
    main.deviceAdded(device);
    QCOMPARE(main.currentDevice(), device);
    QAction* action = main.findChild<QAction*>("actionCorporate_key_managing");
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    bool opened = false;
    script->add([&opened](QWidget* w) {
        auto* window = qobject_cast<CorporateKeyManaging*>(w);
        QVERIFY(window);
        opened = true;
        QCOMPARE(window->windowTitle(), QString("Corporate key managing"));
        // trigger() does not return while the window runs its modal loop, so the handler has to
        // close it.
        window->close();
    });
    // Earlier requests are dropped so that the count below covers the action alone.
    requester.asks.clear();
    action->trigger();
    QVERIFY(opened);
    QCOMPARE(requester.asks.size(), 1);
    QCOMPARE(requester.asks[0].purpose, int(PinPurposeAdmin));
    QCOMPARE(requester.asks[0].deviceName, device->name());
}

// Expects a window without pending changes, since it checks for exactly one after the copy.
void TestCorporateManaging::copyFirstFileGroup(CorporateKeyManaging* window, const QString& path)
{
    QVERIFY(window->readDatabaseFile(path));
    select(window->externalTree(), 0);
    window->edbAddToSlot();
    QCOMPARE(window->tokenPendingChanges(), 1);
    window->idbApplySlot();
    QCOMPARE(window->tokenPendingChanges(), 0);
}

void TestCorporateManaging::fileGroupSharedByTwoTokens()
{
    const QString path = writeFile("shared.tvxc", {{"Shared", 3}});
    QVERIFY(!path.isEmpty());
    // A second token, and a third that gets a group of the same name made
    // on its own: same name, other digest and keys.
    EmulatorProcess second, third;
    for (EmulatorProcess* e : {&second, &third})
        QVERIFY(e->start() && e->provision("1234", kAdminPin));
    // One scan after both emulators are up, then each is found by its serial number.
    DeviceTest::rescan();
    const SPDevice secondDevice = DeviceTest::deviceWithSerial(second.serialHex());
    const SPDevice thirdDevice = DeviceTest::deviceWithSerial(third.serialHex());
    QVERIFY(secondDevice && thirdDevice);

    auto first = openWindow();
    QVERIFY(first);
    copyFirstFileGroup(first.get(), path);
    CorporateKeyManaging secondWindow(secondDevice);
    QVERIFY(secondWindow.prepare());
    // Takes a place on the second token first. Otherwise the shared group could get the same id on
    // both tokens and the test would not show that ids may differ.
    addOnToken(&secondWindow, "Other group first", 1); // the shared group lands in another slot
    copyFirstFileGroup(&secondWindow, path);
    CorporateKeyManaging thirdWindow(thirdDevice);
    QVERIFY(thirdWindow.prepare());
    addOnToken(&thirdWindow, "Shared", 3);

    // Looks the group up by name in the window's tree and gives its id on that token, or -1 if it
    // is not there. The cast holds because the token tree contains InternalCorporateKeyGroup
    // objects.
    auto groupId = [](CorporateKeyManaging& window, const QString& name) {
        for (int row = 0; row < window.tokenTree()->model()->rowCount(); ++row) {
            auto* g = static_cast<InternalCorporateKeyGroup*>(
                window.tokenTree()->model()->index(row, 0).data(Qt::UserRole + 1).value<CorporateKeyGroup*>());
            if (g->name() == name)
                return g->id();
        }
        return -1;
    };
    const int firstId = groupId(*first, "Shared");
    const int secondId = groupId(secondWindow, "Shared");
    QVERIFY(firstId >= 0);
    QVERIFY(secondId >= 0);
    // With different ids, decryption cannot succeed just because both sides pass the same number.
    QVERIFY(firstId != secondId);

    uint8_t userPin[16];
    // Managing the groups took the administrator's PIN; using their keys takes the user's.
    toPinBuffer(QByteArray("1234"), userPin, 16);
    // The phrase has 30 bytes, so this is 9000 bytes of plain text.
    const QByteArray plain = QByteArray("a container for every office, ").repeated(300);
    QByteArray container;
    CryptographicTransformationData encrypting;
    QVERIFY2(encrypting.encryptData(*device, userPin, plain, container, CorporateKey, firstId),
             qPrintable(encrypting.errorString()));
    // The container is the header and as many bytes as the plain text, with no padding.
    QCOMPARE(container.size(), CryptographicTransformationData::kCorporateHeaderSize + plain.size());
    QVERIFY(!container.contains(plain.left(30)));

    QByteArray decrypted;
    CryptographicTransformationData decrypting;
    QVERIFY2(decrypting.decryptData(*secondDevice, userPin, container, decrypted, CorporateKey, secondId),
             qPrintable(decrypting.errorString()));
    QCOMPARE(decrypted, plain);

    // The look-alike group of the third token opens nothing.
    QByteArray refused;
    CryptographicTransformationData other;
    QVERIFY(!other.decryptData(*thirdDevice, userPin, container, refused, CorporateKey, groupId(thirdWindow, "Shared")));
    // A refused container must not leave partly decrypted data in the output.
    QVERIFY(refused.isEmpty());
}

// The windows need a full QApplication, unlike the database test, which runs without one.
QTEST_MAIN(TestCorporateManaging)
#include "tst_corporate_managing.moc"
