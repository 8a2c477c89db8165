/*
 * Checks the dialog that mounts and unmounts private disks, against a virtual token started anew
 * for each test or data row. A test first brings the token's storages into a known state, then
 * opens the dialog through runDialog(), whose callback reads the widgets, ticks boxes and presses
 * OK while the modal loop runs. What the callback saw is kept in local variables and compared
 * after the dialog has closed. Results are checked on the token's own status as well as on the
 * Device's copy. One scripted PIN requester serves all tests; it supplies the PINs and counts how
 * often one was asked for.
 */
#include "StorageTestSupport.h"

#include "dialogs/storage/PrivateDiskManagerDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
using TavrixTest::BoxAnswerer;
using TavrixTest::EmulatorProcess;

namespace {

// The visible state of a check box as one value, so that a single comparison covers text, enabling
// and tick.
struct Box
{
    QString text;
    bool enabled;
    bool ticked;
    bool operator==(const Box& o) const { return text == o.text && enabled == o.enabled && ticked == o.ticked; }
};

// QCOMPARE finds this overload by argument-dependent lookup and prints both values with it on
// failure. QtTest frees the result with delete[], hence qstrdup().
char* toString(const Box& b)
{
    return qstrdup(qPrintable(QStringLiteral("{\"%1\", enabled %2, ticked %3}").arg(b.text).arg(b.enabled).arg(b.ticked)));
}

Box boxOf(QCheckBox* c)
{
    return {c->text(), c->isEnabled(), c->isChecked()};
}

// The lookups go by the widgets' object names; renaming one in the dialog makes findChild() return
// null here.
QCheckBox* usbBox(QDialog& d) { return d.findChild<QCheckBox*>("usbFlashCheckBox"); }
QCheckBox* sdBox(QDialog& d) { return d.findChild<QCheckBox*>("sdCardCheckBox"); }
QPushButton* okButton(QDialog& d)
{
    return d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// How a storage is prepared before the dialog opens.
enum Setup { Absent, Uninitialized, OtherKeys, Mounted, NotMounted };

} // namespace

// Lets a Box be a column of a data table and be fetched with QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Box)

class TestPrivateDiskManagerDialog : public QObject
{
    Q_OBJECT

private:
    // Registered for the whole test class in initTestCase() and withdrawn in cleanupTestCase(), so
    // it stays valid as long as a dialog may use it.
    ScriptedPinRequester pins;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
    }
    // QtTest calls this before each test function and each data row, so no PIN or count carries
    // over from one to the next.
    void init() { pins.reset(); }
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // Each storage state gives its box text, enabling and tick, in both modes.
    void storageStates_data()
    {
        // The enums travel as plain int, which needs no metatype of their own; storageStates()
        // casts the setup back.
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sd");
        QTest::addColumn<Box>("expected");
        const int mount = PrivateDiskManagerDialog::Mount;
        const int unmount = PrivateDiskManagerDialog::Unmount;
        QTest::newRow("absent USB flash") << int(Absent) << mount << false << Box{"USB falsh: not connected", false, false};
        QTest::newRow("absent SD card") << int(Absent) << unmount << true << Box{"SD card: not connected", false, false};
        QTest::newRow("uninitialized") << int(Uninitialized) << mount << true
                                       << Box{"SD card: not initialized (no private disk)", false, false};
        QTest::newRow("other keys") << int(OtherKeys) << mount << true
                                    << Box{"SD card: initialized by another set of keys", false, false};
        // The one state that is ticked but disabled: the disk is shown as mounted and cannot be
        // deselected.
        QTest::newRow("mount, already mounted") << int(Mounted) << mount << false
                                                << Box{"Vault: already mounted", false, true};
        QTest::newRow("mount, not mounted") << int(NotMounted) << mount << false << Box{"Vault", true, false};
        QTest::newRow("unmount, mounted") << int(Mounted) << unmount << true << Box{"Vault", true, false};
        QTest::newRow("unmount, not mounted") << int(NotMounted) << unmount << true
                                              << Box{"Vault: not mounted", false, false};
    }
    void storageStates()
    {
        QFETCH(int, setup);
        QFETCH(int, mode);
        QFETCH(bool, sd);
        QFETCH(Box, expected);
        EmulatorProcess emu;
        // Both storages exist and are blank at first; the switch below then changes only the one
        // that the row is about.
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--sd-mib", "64"});
        QVERIFY(dev);
        const uint8_t storage = sd ? TAVRIX_STORAGE_SD : TAVRIX_STORAGE_USB;
        const uint8_t mask = sd ? TAVRIX_STORAGE_MASK_SD : TAVRIX_STORAGE_MASK_USB;
        switch (Setup(setup)) {
        case Absent:
            QVERIFY(emu.ctl({sd ? "sd-remove" : "usb-remove"}));
            break;
        case Uninitialized:
            break;
        case OtherKeys:
            // 32 and 32 MiB fill the 64 MiB storage.
            QCOMPARE(StorageTest::layOut(dev, storage, 32, 32, "Pub", "Vault"), int(TAVRIX_OK));
            // New keys: the private disk was made with the old ones.
            QVERIFY(emu.provision(QString::fromLatin1(StorageTest::userPin), QString::fromLatin1(StorageTest::adminPin)));
            break;
        case Mounted:
            QCOMPARE(StorageTest::layOut(dev, storage, 32, 32, "Pub", "Vault"), int(TAVRIX_OK));
            QCOMPARE(StorageTest::mount(dev, mask), int(TAVRIX_OK));
            break;
        case NotMounted:
            QCOMPARE(StorageTest::layOut(dev, storage, 32, 32, "Pub", "Vault"), int(TAVRIX_OK));
            break;
        }
        // Removing a storage or provisioning again changes the token without the Device knowing,
        // so its copy is refreshed before the dialog is built.
        QVERIFY(dev->readStorageInfo());

        PrivateDiskManagerDialog dialog(dev, mode);
        // The starting values match no row, and ok starts as true, so the checks below fail if the
        // callback never ran.
        Box seen{};
        QString info;
        bool ok = true;
        // The checks wait until the dialog has closed: a failing QCOMPARE inside the lambda would
        // leave only the lambda, and the dialog's loop would go on.
        StorageTest::runDialog<PrivateDiskManagerDialog>(dialog, [&](PrivateDiskManagerDialog& d) {
            seen = boxOf(sd ? sdBox(d) : usbBox(d));
            info = d.findChild<QLabel*>("infoLabel")->text();
            ok = okButton(d)->isEnabled();
            d.reject();
        });
        QCOMPARE(seen, expected);
        // "Desk" is the name that plugToken() gives the token.
        QCOMPARE(info, mode == PrivateDiskManagerDialog::Mount ? QStringLiteral("Select storages on Tavrix \"Desk\" to mount")
                                                               : QStringLiteral("Select storages on Tavrix \"Desk\" to unmount"));
        QVERIFY(!ok); // nothing ticked yet (an already mounted disk does not count)
    }

    // Mount with the user PIN, unmount without; OK follows the ticks.
    void mountThenUnmount()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--sd-mib", "64"});
        QVERIFY(dev);
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_USB, 32, 32, "Pub", "UsbVault"), int(TAVRIX_OK));
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_SD, 32, 32, "Pub", "SdVault"), int(TAVRIX_OK));
        pins.answers = {StorageTest::userPin};

        PrivateDiskManagerDialog mounting(dev, PrivateDiskManagerDialog::Mount);
        // Collects the state of OK before a tick, with the USB flash ticked, and after that tick
        // is taken back.
        QList<bool> okStates;
        const int mounted = StorageTest::runDialog<PrivateDiskManagerDialog>(mounting, [&](PrivateDiskManagerDialog& d) {
            okStates << okButton(d)->isEnabled();
            usbBox(d)->setChecked(true);
            okStates << okButton(d)->isEnabled();
            usbBox(d)->setChecked(false);
            okStates << okButton(d)->isEnabled();
            sdBox(d)->setChecked(true);
            // click() does nothing on a disabled button, so the Accepted result below also shows
            // that the SD tick enabled OK.
            okButton(d)->click();
        });
        QCOMPARE(okStates, QList<bool>({false, true, false}));
        QCOMPARE(mounted, int(QDialog::Accepted));
        QCOMPARE(pins.asks.size(), 1);
        // Asks the token itself which disks are mounted; the flag test further down then looks at
        // the Device's copy.
        QJsonObject status = emu.status();
        QVERIFY(status.value("sd").toObject().value("mounted").toBool());
        QVERIFY(!status.value("usb").toObject().value("mounted").toBool());
        QVERIFY(dev->storageInfo()->flags & TAVRIX_SF_SD_PRIVATE_MOUNTED); // re-read

        PrivateDiskManagerDialog unmounting(dev, PrivateDiskManagerDialog::Unmount);
        Box usb{}, sd{};
        const int unmounted = StorageTest::runDialog<PrivateDiskManagerDialog>(unmounting, [&](PrivateDiskManagerDialog& d) {
            usb = boxOf(usbBox(d));
            sd = boxOf(sdBox(d));
            sdBox(d)->setChecked(true);
            okButton(d)->click();
        });
        QCOMPARE(usb, (Box{"UsbVault: not mounted", false, false}));
        QCOMPARE(sd, (Box{"SdVault", true, false}));
        QCOMPARE(unmounted, int(QDialog::Accepted));
        // The count covers both dialogs, so it is still the one request made for mounting.
        QCOMPARE(pins.asks.size(), 1); // no PIN for unmounting
        QVERIFY(!emu.status().value("sd").toObject().value("mounted").toBool());
    }

    // An SD private disk already mounted stays in the mask: with the card
    // pulled while the dialog is open, mounting the USB flash's disk fails on
    // the SD bit, which a mask of the USB flash alone would not.
    void alreadyMountedStaysInTheMask()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {"--usb-mib", "64", "--sd-mib", "64"});
        QVERIFY(dev);
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_USB, 32, 32, "Pub", "UsbVault"), int(TAVRIX_OK));
        QCOMPARE(StorageTest::layOut(dev, TAVRIX_STORAGE_SD, 32, 32, "Pub", "SdVault"), int(TAVRIX_OK));
        // Mounted before the dialog opens, so that the SD card is in the "already mounted" state
        // there.
        QCOMPARE(StorageTest::mount(dev, TAVRIX_STORAGE_MASK_SD), int(TAVRIX_OK));
        pins.answers = {StorageTest::userPin};
        BoxAnswerer boxes;

        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Mount);
        const int result = StorageTest::runDialog<PrivateDiskManagerDialog>(dialog, [&](PrivateDiskManagerDialog& d) {
            // The card goes only once the dialog is on the screen, so the dialog still works from
            // the information read earlier.
            QVERIFY(emu.ctl({"sd-remove"}));
            usbBox(d)->setChecked(true);
            okButton(d)->click();
        });
        QCOMPARE(result, int(QDialog::Accepted)); // accepted even after an error
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).title, QStringLiteral("Error"));
        QVERIFY2(boxes.seen.at(0).text.startsWith("Failed to mount storage: "), qPrintable(boxes.seen.at(0).text));
        // The failure on the SD bit makes the whole command fail: the USB flash's disk is not
        // mounted either.
        QVERIFY(!emu.status().value("usb").toObject().value("mounted").toBool());
    }

    // A token gone from the list gets no dialog.
    void unpluggedToken()
    {
        EmulatorProcess emu;
        SPDevice dev = StorageTest::plugToken(emu, {});
        QVERIFY(dev);
        QVERIFY(emu.ctl({"unplug"}));
        // The drives must be gone before the rescan, or the list would find the token again. dev
        // itself still holds the Device after the list has dropped it.
        QVERIFY(emu.waitForDrives(0));
        DeviceTest::rescan();
        QVERIFY(!DeviceList::instance()->contains(dev));
        PrivateDiskManagerDialog dialog(dev, PrivateDiskManagerDialog::Mount);
        bool shown = false;
        // Fires only if exec() starts an event loop. In that case it records that the dialog was
        // visible and closes it, so that the test fails and does not hang; if exec() returns at
        // once, shown stays false.
        QTimer::singleShot(0, &dialog, [&] { shown = dialog.isVisible(); dialog.reject(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!shown);
    }
};

// The dialogs are widgets, so the test needs the full QApplication that this macro creates.
QTEST_MAIN(TestPrivateDiskManagerDialog)
#include "tst_privatediskmanagerdialog.moc"
