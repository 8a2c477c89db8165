/*
 * Checks the dialog that initializes a storage, formats its private disk or changes its labels,
 * from the size arithmetic up to whole commands on a virtual token. Most tests plug in a token,
 * lay out its storage where the case needs that, and drive the dialog from a runDialog() callback
 * through Form, which gathers the widgets. Values seen in the callback are compared after the
 * dialog has closed. Message boxes are answered and recorded by BoxAnswerer, and PINs come from
 * one scripted requester that is reset before each test. Outcomes are read both from the token's
 * status and from the Device's stored information.
 */
#include "StorageTestSupport.h"

#include "dialogs/common/LineEdit.h"
#include "dialogs/storage/StorageManagingDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

using NS_StorageManagingDialog::StorageManagingDialog;
using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;

namespace {

// Types `text` into `w` key by key, as a keyboard layout of any script would.
void typeText(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        // The key code is 0 and only the text is set, so the result does not depend on a keyboard
        // layout. sendEvent() delivers at once, so the field has handled the character when the
        // next one is sent.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// The dialog's widgets by their form names.
struct Form
{
    // The pointers belong to the dialog, so a Form is built inside the callback and must not
    // outlive the dialog. A widget whose object name does not match becomes a null pointer.
    explicit Form(QDialog& d)
        : storage(d.findChild<QComboBox*>("storageComboBox"))
        , action(d.findChild<QComboBox*>("actionComboBox"))
        , publicLabel(d.findChild<LineEdit*>("publicLabelLineEdit"))
        , privateLabel(d.findChild<LineEdit*>("privateLabelLineEdit"))
        , publicSize(d.findChild<QSpinBox*>("publicSizeSpinBox"))
        , privateSize(d.findChild<QSpinBox*>("privateSizeSpinBox"))
        , publicSlider(d.findChild<QSlider*>("publicSizeSlider"))
        , privateSlider(d.findChild<QSlider*>("privateSizeSlider"))
        , progress(d.findChild<QProgressBar*>("progressBar"))
        , ok(d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok))
    {
    }
    QStringList actions() const
    {
        QStringList texts;
        for (int i = 0; i < action->count(); ++i)
            texts << action->itemText(i);
        return texts;
    }
    // findText() returns -1 for an action that is not offered, which would leave the box without a
    // selection.
    void selectAction(const QString& text) { action->setCurrentIndex(action->findText(text)); }
    QComboBox* storage;
    QComboBox* action;
    LineEdit* publicLabel;
    LineEdit* privateLabel;
    QSpinBox* publicSize;
    QSpinBox* privateSize;
    QSlider* publicSlider;
    QSlider* privateSlider;
    QProgressBar* progress;
    QPushButton* ok;
};

// Records the value the progress bar shows each time it is painted.
class PaintRecorder : public QObject
{
public:
    QList<int> values;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the paint event before the bar draws, and value() is what it is about to
        // draw. The cast relies on the filter being installed on a progress bar only.
        if (event->type() == QEvent::Paint)
            values << static_cast<QProgressBar*>(watched)->value();
        // The event goes on to the bar, which must still paint itself.
        return false;
    }
};

// In the order of the action box, because switchingStorages() compares the joined texts.
const QStringList allActions = {"Initialize storage", "Format private disk", "Change disk labels"};

} // namespace

class TestStorageManagingDialog : public QObject
{
    Q_OBJECT

private:
    ScriptedPinRequester pins;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }
    // Runs before each data row too, so an unused PIN answer cannot serve a later row.
    void init() { pins.reset(); }
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // Sizes offered for a storage: half of it private, at most 2048 MiB.
    void sizeProposal_data()
    {
        // The column types are those of totalMiB()'s arguments, and QFETCH demands an exact match;
        // hence the u suffixes in the rows.
        QTest::addColumn<uint32_t>("sectorSize");
        QTest::addColumn<uint32_t>("sectors");
        QTest::addColumn<int>("publicMiB");
        QTest::addColumn<int>("privateMiB");
        // With 512-byte sectors, 2048 of them make 1 MiB. Half of 16384 would be 8192, so the
        // private disk is capped at 2048 and the public one gets the remaining 14336.
        QTest::newRow("16384 MiB") << 512u << 16384u * 2048u << 14336 << 2048;
        QTest::newRow("3000 MiB") << 512u << 3000u * 2048u << 1500 << 1500;
        // Half of 4095 is rounded down to 2047, and the odd MiB goes to the public disk. One MiB
        // more and the half reaches the cap exactly.
        QTest::newRow("4095 MiB, below the cap") << 512u << 4095u * 2048u << 2048 << 2047;
        QTest::newRow("4096 MiB, at the cap") << 512u << 4096u * 2048u << 2048 << 2048;
        // One sector short of 1 MiB, so the total is rounded down to 0 and both disks get nothing.
        QTest::newRow("below 1 MiB") << 512u << 2047u << 0 << 0;
        // 4096 times 0x00200000 is 2 to the power of 33 bytes, or 8192 MiB. In 32 bits the product
        // would wrap to 0, so it has to be computed in a wider type. The private cap of 2048 then
        // leaves 6144.
        QTest::newRow("4 KiB sectors, product past 32 bits") << 4096u << 0x00200000u << 6144 << 2048;
    }
    void sizeProposal()
    {
        QFETCH(uint32_t, sectorSize);
        QFETCH(uint32_t, sectors);
        QFETCH(int, publicMiB);
        QFETCH(int, privateMiB);
        const uint32_t total = StorageManagingDialog::totalMiB(sectorSize, sectors);
        const int priv = StorageManagingDialog::privateMaximum(total);
        QCOMPARE(priv, privateMiB);
        // The public size is whatever the private disk leaves, so the two always add up to the
        // total.
        QCOMPARE(int(total) - priv, publicMiB);
    }

    // A new storage in the dialog: only "Initialize storage", the proposal
    // in the spin boxes, OK waiting for a public label.
    void newStorageInTheDialog_data()
    {
        QTest::addColumn<int>("usbMiB");
        QTest::addColumn<int>("publicMiB");
        QTest::addColumn<int>("privateMiB");
        QTest::newRow("16384") << 16384 << 14336 << 2048;
        QTest::newRow("3000") << 3000 << 1500 << 1500;
    }
    void newStorageInTheDialog()
    {
        QFETCH(int, usbMiB);
        QFETCH(int, publicMiB);
        QFETCH(int, privateMiB);
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", QString::number(usbMiB), "--no-sd"});
        QVERIFY(dev);

        // Both storages are asked for although the token has no SD card, to see that the dialog
        // drops the absent one.
        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit | StorageManagingDialog::SdCardBit);
        QStringList storages, actions;
        // No row expects -1, so the comparisons fail if the callback never ran.
        int pub = -1, priv = -1, pubMax = -1, privMax = -1;
        bool okBefore = true, okAfter = false;
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            for (int i = 0; i < f.storage->count(); ++i)
                storages << f.storage->itemText(i);
            actions = f.actions();
            pub = f.publicSize->value();
            priv = f.privateSize->value();
            // The limits equal the proposal because each size is bounded by what the other one
            // leaves: with 16384 MiB and 2048 private, the public size can go up to 14336.
            pubMax = f.publicSize->maximum();
            privMax = f.privateSize->maximum();
            okBefore = f.ok->isEnabled();
            typeText(f.publicLabel, "Public");
            okAfter = f.ok->isEnabled(); // private size > 0 still needs its label
            d.reject();
        });
        QCOMPARE(storages, QStringList({"USB flash"})); // the absent SD card is not offered
        QCOMPARE(actions, QStringList({"Initialize storage"}));
        QCOMPARE(pub, publicMiB);
        QCOMPARE(priv, privateMiB);
        QCOMPARE(pubMax, publicMiB);
        QCOMPARE(privMax, privateMiB);
        QVERIFY(!okBefore);
        QVERIFY(!okAfter);
    }

    // The two sizes follow each other: never more than the storage, the
    // private disk never above 2048 MiB.
    void linkedSizes()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "16384", "--no-sd"});
        QVERIFY(dev);
        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        // Each list holds the values read after one group of changes, in the order in which they
        // are written inside the callback.
        QList<int> afterFullPublic, afterZeroPublic, afterSliders;
        bool okPublicOnly = false;
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            f.publicLabel->setText("Public");
            // Public up to the whole storage: the private disk shrinks to 0,
            // and a public disk alone may be made without a private label.
            f.privateSize->setValue(0);
            // The private size had to go to 0 first: at the proposed 2048 the public limit is
            // 14336, and a larger value would be cut to that.
            f.publicSize->setValue(16384);
            afterFullPublic = {f.publicSize->value(), f.privateSize->value(), f.privateSize->maximum(),
                               f.publicSlider->value()};
            okPublicOnly = f.ok->isEnabled();
            // Public down to 0: the private disk may grow, but not past 2048.
            f.publicSize->setValue(0);
            // Far above the cap, so the spin box takes its maximum of 2048.
            f.privateSize->setValue(5000);
            afterZeroPublic = {f.privateSize->value(), f.privateSize->maximum(), f.publicSize->maximum()};
            // The sliders drive the spin boxes and the limits alike.
            f.privateSlider->setValue(1000);
            // With 1000 MiB private only 15384 are left of 16384, so the requested 16000 is cut.
            f.publicSlider->setValue(16000);
            afterSliders = {f.privateSize->value(), f.publicSize->value(), f.privateSize->value() + f.publicSize->value()};
            d.reject();
        });
        QCOMPARE(afterFullPublic, QList<int>({16384, 0, 0, 16384}));
        QVERIFY(okPublicOnly);
        // The public limit has followed the private disk down: 16384 less 2048 is 14336.
        QCOMPARE(afterZeroPublic, QList<int>({2048, 2048, 14336}));
        QCOMPARE(afterSliders.at(0), 1000);
        QCOMPARE(afterSliders.at(1), 15384); // capped by the storage less the private disk
        QVERIFY(afterSliders.at(2) <= 16384);
    }

    // Labels keep below their 32-byte field, cut at whole characters.
    void labelsCut_data()
    {
        // A label may take 31 bytes, as the 32-byte field needs one for the terminating zero.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("40 ascii bytes") << QString(40, 'a') << QString(31, 'a');
        // This letter takes two bytes in UTF-8. Fifteen of them make 30 bytes; a sixteenth would
        // make 32, and half a character must not be kept, so one byte stays unused.
        QTest::newRow("two-byte characters") << QString(20, QChar(0x0436)) << QString(15, QChar(0x0436));
        QTest::newRow("31 bytes stay") << QString(31, 'b') << QString(31, 'b');
    }
    void labelsCut()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--no-sd"});
        QVERIFY(dev);
        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        QString pub, priv;
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            // One field gets the text key by key and the other in a single call, since the limit
            // has to hold for both ways of entry.
            typeText(f.publicLabel, typed);
            f.privateLabel->setText(typed); // pasted at once
            pub = f.publicLabel->text();
            priv = f.privateLabel->text();
            d.reject();
        });
        QCOMPARE(pub, kept);
        QCOMPARE(priv, kept);
    }

    // With both storages offered, switching reloads the labels, the actions
    // and the proposal of the storage chosen.
    void switchingStorages()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--sd-mib", "3000"});
        QVERIFY(dev);
        // Only the USB flash is laid out, so the two storages differ in labels, actions and sizes.
        // The 40 and 24 MiB also differ from the proposal, which shows below which of the two the
        // dialog displays.
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_USB, 40, 24, "UsbPub", "UsbPriv"), int(TAVRIX_OK));

        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit | StorageManagingDialog::SdCardBit);
        QStringList usb, sd, usbAgain;
        // Turns the fields into one list of strings, so that a single comparison covers the whole
        // form.
        auto snapshot = [](const Form& f) {
            return QStringList({f.storage->currentText(), f.actions().join('|'), f.publicLabel->text(),
                                f.privateLabel->text(), QString::number(f.publicSize->value()),
                                QString::number(f.privateSize->value())});
        };
        StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            usb = snapshot(f);
            // An edit that must not survive: after switching away and back the public size has to
            // be the proposal again and not 10.
            f.publicSize->setValue(10);
            f.storage->setCurrentIndex(1);
            sd = snapshot(f);
            f.storage->setCurrentIndex(0);
            usbAgain = snapshot(f);
            d.reject();
        });
        // The sizes are the proposal for 64 MiB, half and half, and not the 40 and 24 MiB of the
        // present layout.
        QCOMPARE(usb, QStringList({"USB flash", allActions.join('|'), "UsbPub", "UsbPriv", "32", "32"}));
        // The new SD card has no labels of its own; the private label field
        // keeps its text for a storage that has none.
        QCOMPARE(sd, QStringList({"SD card", "Initialize storage", "", "UsbPriv", "1500", "1500"}));
        QCOMPARE(usbAgain, usb);
    }

    // The whole way: question, PIN, init_storage with its progress painted
    // while the token works, the layout read back from the token.
    void initializeStorage()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "3000", "--no-sd"});
        QVERIFY(dev);
        // The token takes a while: several progress polls, 1 s apart.
        QVERIFY(emu.ctl({"busy", "2500"}));
        pins.answers = {StorageTest::userPin};
        BoxAnswerer boxes(QMessageBox::Yes);
        PaintRecorder paints;

        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        const int result = StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            // Installed before OK is clicked, or the paints during the command would be missed.
            f.progress->installEventFilter(&paints);
            // A label outside ASCII follows the text through the dialog, the command and the
            // token's status as UTF-8.
            f.publicLabel->setText(QString::fromUtf8("Общий"));
            f.privateLabel->setText("Secret");
            // Below the proposed 1500, so that the layout sent to the token can be told from the
            // untouched proposal.
            f.privateSize->setValue(1000);
            QVERIFY(f.ok->isEnabled());
            f.ok->click();
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(boxes.seen.size(), 1);
        // The only box is the erase question; a failure would have added an error box.
        QCOMPARE(boxes.seen.at(0).title, QStringLiteral("Storage managing"));
        QCOMPARE(pins.asks.size(), 1);

        // Painted during the command with values the token reported on the way.
        bool midway = false;
        // 0 and 100 do not count, since a bar may show those before and after the command without
        // having followed its progress.
        for (int v : paints.values)
            midway = midway || (v > 0 && v < 100);
        // The lambda is called on the spot to list the painted values for the failure message.
        QVERIFY2(midway, qPrintable(QStringLiteral("painted values: %1").arg(
                             [&] { QStringList s; for (int v : paints.values) s << QString::number(v); return s.join(','); }())));

        // From here on the token's own account is checked, not what the dialog believes it has
        // sent.
        const QJsonObject usb = emu.status().value("usb").toObject();
        QVERIFY(usb.value("initialized").toBool());
        QVERIFY(usb.value("ownKeys").toBool());
        // Shrinking the private disk leaves the public size as it was.
        QCOMPARE(usb.value("publicSectors").toInt(), 1500 * 2048);
        // At 2048 sectors per MiB this is 2048000 sectors. With 1500 MiB public, 500 of the 3000
        // MiB stay unused.
        QCOMPARE(usb.value("privateSectors").toInt(), 1000 * 2048);
        QCOMPARE(usb.value("publicLabel").toString(), QString::fromUtf8("Общий"));
        QCOMPARE(usb.value("privateLabel").toString(), QStringLiteral("Secret"));
        // The dialog re-read the storage information.
        QCOMPARE(fromUtf8Field(dev->storageInfo()->usbPrivateLabel), QStringLiteral("Secret"));
    }

    // Initializing and formatting ask first, No the default; No sends
    // nothing and leaves the dialog open. Renaming asks nothing.
    void eraseQuestion_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("asks");
        QTest::newRow("initialize") << "Initialize storage" << true;
        QTest::newRow("format") << "Format private disk" << true;
        QTest::newRow("labels") << "Change disk labels" << false;
    }
    void eraseQuestion()
    {
        QFETCH(QString, action);
        QFETCH(bool, asks);
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--no-sd"});
        QVERIFY(dev);
        // Formatting and changing labels are offered only for a storage already initialized.
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_USB, 40, 24, "Pub", "Priv"), int(TAVRIX_OK));
        // Taken after the layout, so that a refused question can be shown to have changed nothing
        // in the token's whole account of the storage.
        const QJsonObject before = emu.status().value("usb").toObject();
        // The PIN is ready even for the rows answered with No, so an empty list of requests shows
        // that the dialog never got as far as asking.
        pins.answers = {StorageTest::userPin};
        BoxAnswerer boxes(QMessageBox::No);

        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        bool stillOpen = false;
        const int result = StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            f.selectAction(action);
            f.publicLabel->setText("Renamed");
            f.ok->click();
            stillOpen = d.isVisible();
            // For the label change the dialog has already been accepted here. Calling reject()
            // then would overwrite its result, so it is called only while the dialog is still
            // open.
            if (stillOpen)
                d.reject();
        });
        if (asks) {
            QCOMPARE(boxes.seen.size(), 1);
            const BoxAnswerer::Seen& q = boxes.seen.at(0);
            QCOMPARE(q.title, QStringLiteral("Storage managing"));
            QCOMPARE(q.icon, QMessageBox::Question);
            // Pressing Enter by habit must not erase anything.
            QCOMPARE(q.defaultButton, QMessageBox::No);
            // The question has to name the storage, the token and the consequence.
            QVERIFY(q.text.contains("USB flash"));
            QVERIFY(q.text.contains("Desk"));
            QVERIFY(q.text.contains("erased"));
            QVERIFY(stillOpen);
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(pins.asks.isEmpty());
            QCOMPARE(emu.status().value("usb").toObject(), before);
        } else {
            QVERIFY(boxes.seen.isEmpty());
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(emu.status().value("usb").toObject().value("publicLabel").toString(), QStringLiteral("Renamed"));
        }
    }

    // A refused command: the action's message, rejected, nothing re-read.
    void commandFails_data()
    {
        // Each action has its own message; the text that follows the colon comes from the token's
        // error and is only checked to exist.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("initialize") << "Initialize storage" << "Failed to initialize storage: ";
        QTest::newRow("format") << "Format private disk" << "Failed to format private disk: ";
        QTest::newRow("labels") << "Change disk labels" << "Failed to rename disk labels: ";
    }
    void commandFails()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--no-sd"});
        QVERIFY(dev);
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_USB, 40, 24, "Pub", "Priv"), int(TAVRIX_OK));
        // The same operation is made to fail in all three rows, so each action is expected to
        // reach the token through it. It is set after layOut(), which needs that operation to
        // succeed.
        QVERIFY(emu.ctl({"fail", QString::number(TAVRIX_OP_INIT_STORAGE)}));
        pins.answers = {StorageTest::userPin};
        // Yes lets the two erasing actions get past their question and on to the failing command.
        BoxAnswerer boxes(QMessageBox::Yes);

        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        const int result = StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            f.selectAction(action);
            // Differs from the "Priv" on the token, so the label checks at the end would notice a
            // change in either copy.
            f.privateLabel->setText("Other");
            f.ok->click();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!boxes.seen.isEmpty());
        // The last box is the error: initializing and formatting show their question before it,
        // while changing labels shows only the error.
        const BoxAnswerer::Seen& error = boxes.seen.last();
        QCOMPARE(error.title, QStringLiteral("Error"));
        QVERIFY2(error.text.startsWith(message), qPrintable(error.text));
        // A message made up of the prefix alone would pass the check above but tell the user
        // nothing about the cause.
        QVERIFY(error.text.size() > message.size()); // the token's error text follows
        QCOMPARE(fromUtf8Field(dev->storageInfo()->usbPrivateLabel), QStringLiteral("Priv"));
        QCOMPARE(emu.status().value("usb").toObject().value("privateLabel").toString(), QStringLiteral("Priv"));
    }

    // No PIN given: rejected without a message and without a command.
    void pinCancelled()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--no-sd"});
        QVERIFY(dev);
        BoxAnswerer boxes(QMessageBox::Yes);
        StorageManagingDialog dialog(dev, StorageManagingDialog::UsbFlashBit);
        const int result = StorageTest::runDialog<StorageManagingDialog>(dialog, [&](StorageManagingDialog& d) {
            Form f(d);
            // Both labels are needed: the proposed private size is above 0, and OK stays disabled
            // while a disk to be made has no label.
            f.publicLabel->setText("Pub");
            f.privateLabel->setText("Priv");
            // No answer was put into pins, so the request that follows the question yields no PIN.
            f.ok->click();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        // The dialog asked once and did not try again after the refusal.
        QCOMPARE(pins.asks.size(), 1);
        QCOMPARE(boxes.seen.size(), 1); // the question only, no error
        QVERIFY(!emu.status().value("usb").toObject().value("initialized").toBool());
    }

    // Nothing to offer: exec() returns at once without showing the dialog.
    void nothingToOffer()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64"});
        QVERIFY(dev);
        QVERIFY(emu.ctl({"sd-remove"}));
        // Makes the Device learn that the card is gone; the dialog goes by this stored
        // information.
        QVERIFY(dev->readStorageInfo());
        StorageManagingDialog sdOnly(dev, StorageManagingDialog::SdCardBit);
        bool shown = false;
        // A fallback in case exec() does start its loop: it notes that the dialog was visible and
        // closes it, so that the test fails instead of waiting forever.
        QTimer::singleShot(0, &sdOnly, [&] { shown = sdOnly.isVisible(); sdOnly.reject(); });
        QCOMPARE(sdOnly.exec(), int(QDialog::Rejected));
        QVERIFY(!shown);
        // Without a device there is no storage to offer either, so the result must be the same.
        StorageManagingDialog none(SPDevice(), StorageManagingDialog::UsbFlashBit);
        QCOMPARE(none.exec(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestStorageManagingDialog)
#include "tst_storagemanagingdialog.moc"
