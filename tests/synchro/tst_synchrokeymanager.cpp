// The synchro key manager and its adding dialog against a virtual token (offscreen).
#include "tests/storage/StorageTestSupport.h"

#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"
#include "dialogs/synchro/SynchrKeyAddingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/synchro/SynchroKeyList.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using NS_SynchroKeyManager::SynchrKeyAddingDialog;
using NS_SynchroKeyManager::SynchrKeyManager;
using NS_SynchroKeyManager::SynchroKeyEntry;
using NS_SynchroKeyManager::SynchroKeyList;
using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;

using StorageTest::DialogCloser;

namespace {

// Types `bytes` on the dialog's on-screen keyboard into `field`.
void typeOnKeyboard(SynchrKeyAddingDialog& dialog, QLineEdit* field, const QByteArray& bytes)
{
    // The focus as the window system gives it, also where a window is not
    // activated (a compositor without a seat).
    field->setFocus();
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // sendEvent() delivers at once, so the focus change is handled before the first byte is typed.
    QApplication::sendEvent(field, &in);
    for (char c : bytes)
        dialog.keyPress(c);
}

// Reads the keys from the token itself rather than from the manager's table, so a test can compare
// what was stored with what is shown. A failed read gives one entry labelled "read failed", which
// a label comparison then prints, instead of an empty list that could pass for a token without
// keys.
QList<SynchroKeyEntry> tokenKeys(const SPDevice& device)
{
    uint8_t pin[16];
    toPinBuffer(StorageTest::userPin, pin, 16);
    QList<SynchroKeyEntry> keys;
    const int rc = SynchroKeyList::read(device->slot(), pin, &keys);
    // The PIN is wiped before the result is looked at, so the buffer is cleared on failure too.
    scrubBytes(pin, 16);
    return rc == TAVRIX_OK ? keys : QList<SynchroKeyEntry>{{-1, QStringLiteral("read failed")}};
}

// Stores a key without going through the dialogs, to prepare a token for a test. The label starts
// the record and the sentence follows at the end of the name field. The label is copied without a
// length check, so it must be short enough to leave a zero in that field.
int addTokenKey(const SPDevice& device, const QString& label)
{
    uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
    const QByteArray l = label.toUtf8();
    std::memcpy(record, l.constData(), size_t(l.size()));
    std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, "sentence", 8);
    uint8_t pin[16];
    toPinBuffer(StorageTest::userPin, pin, 16);
    uint32_t number = 0;
    const int rc = synchro_key_add(device->slot(), pin, 0, record, &number);
    scrubBytes(pin, 16);
    return rc;
}

QStringList labelsOf(const QList<SynchroKeyEntry>& keys)
{
    QStringList labels;
    for (const auto& k : keys)
        labels << k.label;
    return labels;
}

} // namespace

// Each test that needs a token starts its own emulator, so keys stored by one test do not reach
// another. The PIN requester is the shared part: it is registered once for the suite and reset
// before each test function and data row.
class TestSynchrKeyManager : public QObject
{
    Q_OBJECT

private:
    // Registered with Device by address, so cleanupTestCase() takes it out again before this
    // object goes away.
    ScriptedPinRequester pins;
    // Replaces the queued answers rather than adding to them, so only the last call counts.
    void answerPins(int times)
    {
        pins.answers.clear();
        for (int i = 0; i < times; ++i)
            pins.answers << StorageTest::userPin;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }
    void init() { pins.reset(); }
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // OK needs an algorithm, a label and a sentence of at least 4 bytes
    // typed identically twice.
    void addingDialogOkRule_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("sentence");
        QTest::addColumn<QByteArray>("confirmation");
        QTest::addColumn<bool>("ok");
        // Each refused row breaks one condition alone, so a failing row points at the rule
        // concerned. The rows of 3 and 4 bytes stand on either side of the least length.
        QTest::newRow("3 bytes") << "mail" << QByteArray("abc") << QByteArray("abc") << false;
        QTest::newRow("4 bytes, same") << "mail" << QByteArray("ab1;") << QByteArray("ab1;") << true;
        QTest::newRow("one byte different") << "mail" << QByteArray("abcd") << QByteArray("abce") << false;
        QTest::newRow("confirmation shorter") << "mail" << QByteArray("abcde") << QByteArray("abcd") << false;
        QTest::newRow("no label") << "" << QByteArray("abcd") << QByteArray("abcd") << false;
    }
    void addingDialogOkRule()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, sentence);
        QFETCH(QByteArray, confirmation);
        QFETCH(bool, ok);
        SynchrKeyAddingDialog dialog;
        QPushButton* okButton = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        StorageTest::runDialog<SynchrKeyAddingDialog>(dialog, [&](SynchrKeyAddingDialog& d) {
            // A failed QCOMPARE returns from this lambda at once and skips the reject() below, so
            // this guard is set up before the first check.
            const DialogCloser closer{d};
            d.findChild<QLineEdit*>("labelLineEdit")->setText(label);
            auto* first = d.findChild<QLineEdit*>("sentenceLineEdit");
            auto* second = d.findChild<QLineEdit*>("confirmationLineEdit");
            typeOnKeyboard(d, first, sentence);
            typeOnKeyboard(d, second, confirmation);
            // The fields show one star per byte, never the sentence.
            QCOMPARE(first->text(), QString(sentence.size(), QLatin1Char('*')));
            QCOMPARE(second->text(), QString(confirmation.size(), QLatin1Char('*')));
            QCOMPARE(okButton->isEnabled(), ok);
            QCOMPARE(d.keyboard()->isEnterEnabled(), ok);
            // Enter is pressed in the refused rows too. There it must leave the dialog open, and
            // reject() then ends it; had Enter been let through, the result compared after the
            // dialog would be Accepted.
            d.keyPress(VirtualKeyboard::Enter);
            if (d.isVisible())
                d.reject();
        });
        QCOMPARE(dialog.result() == QDialog::Accepted, ok);
        if (ok) {
            QCOMPARE(dialog.sentence(), sentence);
            // The test never picks an algorithm, so 0 is the choice the dialog starts with.
            QCOMPARE(dialog.algorithm(), 0);
        }
    }

    // Keys typed on the computer's keyboard never reach the sentence; the
    // keyboard's Backspace and Clear edit bytes and stars together.
    void sentenceComesFromTheOnScreenKeyboardOnly()
    {
        SynchrKeyAddingDialog dialog;
        StorageTest::runDialog<SynchrKeyAddingDialog>(dialog, [&](SynchrKeyAddingDialog& d) {
            const DialogCloser closer{d};
            auto* field = d.findChild<QLineEdit*>("sentenceLineEdit");
            // With no bytes to type, this only gives the field the focus, so that the on-screen
            // keys pressed later act on it.
            typeOnKeyboard(d, field, QByteArray());
            QTest::keyClicks(field, "typed");
            QCOMPARE(field->text(), QString());
            d.keyboard()->key('q')->click();
            d.keyboard()->key('w')->click();
            d.keyboard()->key('e')->click();
            QCOMPARE(field->text(), QStringLiteral("***"));
            d.keyPress(VirtualKeyboard::Backspace);
            QCOMPARE(field->text(), QStringLiteral("**"));
            d.keyPress(VirtualKeyboard::Clear);
            QCOMPARE(field->text(), QString());
            d.keyPress('x');
            QCOMPARE(field->text(), QStringLiteral("*"));
            // Called directly because one byte without a confirmation does not meet the rule for
            // OK, while the test only needs the dialog to end and keep its sentence.
            d.accept();
        });
        QCOMPARE(dialog.sentence(), QByteArray("x"));
    }

    // The label's token field keeps a terminating zero: 255 UTF-8 bytes at most.
    void labelKeepsTo255Bytes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("255 ASCII") << QString(255, 'a') << QString(255, 'a');
        QTest::newRow("256 ASCII") << QString(256, 'a') << QString(255, 'a');
        // The limit counts bytes but cuts whole characters. 128 letters of two bytes make 256, so
        // 127 letters (254 bytes) stay. In the next row 253 bytes plus a three-byte sign also make
        // 256, and the sign goes as a whole, leaving 253.
        QTest::newRow("two-byte letters") << QString(128, QChar(0x0436)) << QString(127, QChar(0x0436));
        QTest::newRow("three-byte at the edge") << QString(253, 'a') + QChar(0x20AC) << QString(253, 'a');
    }
    void labelKeepsTo255Bytes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        SynchrKeyAddingDialog dialog;
        auto* label = dialog.findChild<QLineEdit*>("labelLineEdit");
        // setText() does not emit textEdited, so the limit has to work for text set by code as
        // well as for typing.
        label->setText(typed);
        QCOMPARE(label->text(), kept);
    }

    void listsEveryKeyAndAddIsDisabledWhenFull()
    {
        // Declared before the device and the manager, so it is destroyed after them and the
        // emulator outlives their use of it.
        EmulatorProcess emu;
        const SPDevice device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        for (int i = 0; i < TAVRIX_SLOTS_SYNCHRO_KEYS; ++i)
            QCOMPARE(addTokenKey(device, QStringLiteral("key %1").arg(i)), int(TAVRIX_OK));
        // Queued before the manager opens, because opening it asks for the user PIN.
        answerPins(1);
        SynchrKeyManager manager(device);
        // The starting values are the opposite of what is expected, so the test also fails if the
        // lambda below never runs. The comparisons wait until the dialog has ended, so a failing
        // one cannot leave it open.
        int rows = -1;
        bool addEnabled = true, deleteAllEnabled = false;
        StorageTest::runDialog<SynchrKeyManager>(manager, [&](SynchrKeyManager& m) {
            rows = m.findChild<QTableWidget*>()->rowCount();
            addEnabled = m.findChild<QPushButton*>("addPushButton")->isEnabled();
            deleteAllEnabled = m.findChild<QPushButton*>("deleteAllPushButton")->isEnabled();
            m.reject();
        });
        QCOMPARE(rows, int(TAVRIX_SLOTS_SYNCHRO_KEYS));
        QVERIFY(!addEnabled);
        QVERIFY(deleteAllEnabled);
        // There is no editing of a synchro key: no button pretends there is.
        QVERIFY(!manager.findChild<QPushButton*>("editPushButton"));
    }

    // Tries a label that is already on the token and then a new one in the same manager session,
    // and checks the message, the token and the table.
    void addsAKeyAndRefusesADuplicateLabel()
    {
        EmulatorProcess emu;
        const SPDevice device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        QCOMPARE(addTokenKey(device, QStringLiteral("Mail")), int(TAVRIX_OK));
        answerPins(1);
        SynchrKeyManager manager(device);
        BoxAnswerer boxes(QMessageBox::Ok);
        // Has to be called before addKey(), which does not return until the adding dialog ends;
        // the timer fires inside that dialog's event loop. The label is captured by value because
        // the timer outlives this call.
        auto addWith = [](const QString& label) {
            // The adding dialog is the next modal window; fill it when it shows.
            QTimer::singleShot(50, [label] {
                auto* d = qobject_cast<SynchrKeyAddingDialog*>(QApplication::activeModalWidget());
                if (!d)
                    return;
                d->findChild<QLineEdit*>("labelLineEdit")->setText(label);
                typeOnKeyboard(*d, d->findChild<QLineEdit*>("sentenceLineEdit"), "secret words");
                typeOnKeyboard(*d, d->findChild<QLineEdit*>("confirmationLineEdit"), "secret words");
                d->keyPress(VirtualKeyboard::Enter);
            });
        };
        StorageTest::runDialog<SynchrKeyManager>(manager, [&](SynchrKeyManager& m) {
            addWith(QStringLiteral("Mail"));
            m.addKey();
            addWith(QStringLiteral("Chat"));
            m.addKey();
            m.reject();
        });
        // One box for two additions: the duplicate was reported and the new label went through
        // without a message.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Synchro key adding"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Synchro key \"Mail\" already exists."));
        // The token lists "Mail" once, so the refused attempt stored nothing.
        QCOMPARE(labelsOf(tokenKeys(device)), QStringList({"Mail", "Chat"}));
        const QStringList shown = [&] {
            QStringList l;
            auto* t = manager.findChild<QTableWidget*>();
            for (int r = 0; r < t->rowCount(); ++r)
                l << t->item(r, 0)->text();
            // Sorted so that the check does not depend on the table's row order.
            l.sort();
            return l;
        }();
        QCOMPARE(shown, QStringList({"Chat", "Mail"}));
    }

    void deletesTheSelectedKeys()
    {
        EmulatorProcess emu;
        const SPDevice device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        for (const char* l : {"a", "b", "c", "d", "e"})
            QCOMPARE(addTokenKey(device, QString::fromLatin1(l)), int(TAVRIX_OK));
        answerPins(1);
        SynchrKeyManager manager(device);
        BoxAnswerer boxes(QMessageBox::Yes);
        StorageTest::runDialog<SynchrKeyManager>(manager, [&](SynchrKeyManager& m) {
            auto* table = m.findChild<QTableWidget*>();
            // Sorting first ties row numbers to labels: rows 0 to 4 are a to e, so selecting 0, 2
            // and 3 picks a, c and d and leaves b and e.
            table->sortItems(0);
            // In this mode each selectRow() adds to the selection; with single selection only the
            // last row would stay selected.
            table->setSelectionMode(QAbstractItemView::MultiSelection);
            table->selectRow(0);
            table->selectRow(2);
            table->selectRow(3);
            m.deleteKey();
            m.reject();
        });
        // Three keys are deleted after a single confirmation, not one for each key.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Deletion confirmation"));
        QCOMPARE(labelsOf(tokenKeys(device)), QStringList({"b", "e"}));
        QCOMPARE(manager.findChild<QTableWidget*>()->rowCount(), 2);
    }

    void canceledPinKeepsTheManagerClosed()
    {
        EmulatorProcess emu;
        const SPDevice device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        pins.answers = {QByteArray()};
        SynchrKeyManager manager(device);
        bool shown = false;
        // The zero timer fires in the first event loop that runs. Should the manager open after
        // all, this records it and rejects the dialog, so the test fails instead of hanging.
        QTimer::singleShot(0, &manager, [&] {
            shown = manager.isVisible();
            manager.reject();
        });
        QCOMPARE(manager.exec(), int(QDialog::Rejected));
        // If exec() returned without running an event loop, the timer is still pending; this lets
        // it fire while the variables it refers to exist.
        QApplication::processEvents();
        QVERIFY(!shown);
        // The manager gives up after one refused request and does not ask again.
        QCOMPARE(pins.asks.size(), 1);
    }
};

QTEST_MAIN(TestSynchrKeyManager)
#include "tst_synchrokeymanager.moc"
