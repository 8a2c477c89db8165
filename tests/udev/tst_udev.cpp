// Hardware discovery and the udev monitor against a mocked device tree: the
// suite runs under umockdev-wrapper, which gives the process a sysfs, /dev
// and uevent netlink of its own that the test fills.
// Before any Qt header: glib names a struct member "signals".
#include <umockdev.h>

#include "device/DeviceEventSource.h"
#include "device/DeviceList.h"
#include "protocol/protocol_core.h"
#include "protocol/protocol_testing.h"
#include "protocol/tavrix_protocol.h"
#include "tavrix_build_config.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <unistd.h>

namespace {

// The slots the transport announced, in order.
QVector<int> g_arrived;
QVector<int> g_removed;

int onArrived(int slot)
{
    g_arrived << slot;
    return 0;
}

int onRemoved(int slot)
{
    g_removed << slot;
    return 0;
}

// The node behind the descriptor of the last SG_IO; the pass-through itself
// answers GOOD with nothing.
QString g_ioctlNode;

int recordingIoctl(int fd, unsigned long, void*)
{
    char link[PATH_MAX] = {};
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), link,
                                 sizeof link - 1);
    g_ioctlNode = n > 0 ? QString::fromLocal8Bit(link, int(n)) : QString();
    return 0;
}

QByteArray hex4(unsigned value)
{
    return QByteArray::number(value, 16).rightJustified(4, '0');
}

// A USB mass-storage device as the kernel shows it: the USB device, its
// SCSI unit of a peripheral type, the unit's SCSI generic node.
struct UsbDisk {
    unsigned vendor = TAVRIX_USB_VID;
    unsigned product = TAVRIX_USB_PID;
    const char* scsiType = "0";
    bool usbParent = true;
};

class MockTree
{
public:
    MockTree()
        : m_bed(umockdev_testbed_new())
    {
    }
    ~MockTree() { g_object_unref(m_bed); }
    MockTree(const MockTree&) = delete;
    MockTree& operator=(const MockTree&) = delete;

    // Adds the disk with its generic node /dev/<sg>; returns the node's sysfs path.
    QByteArray add(const UsbDisk& disk, const char* sg)
    {
        const QByteArray n = QByteArray::number(m_count++);
        QByteArray parent;
        if (disk.usbParent) {
            parent = take(umockdev_testbed_add_device(m_bed, "usb", ("1-" + n).constData(), nullptr, "idVendor",
                                                      hex4(disk.vendor).constData(), "idProduct",
                                                      hex4(disk.product).constData(), nullptr, "DEVTYPE",
                                                      "usb_device", nullptr));
        } else {
            parent = take(umockdev_testbed_add_device(m_bed, "pci", ("0000:00:1f." + n).constData(), nullptr,
                                                      nullptr, nullptr));
        }
        const QByteArray scsi = take(umockdev_testbed_add_device(m_bed, "scsi", (n + ":0:0:0").constData(),
                                                                 parent.constData(), "type", disk.scsiType, nullptr,
                                                                 "DEVTYPE", "scsi_device", nullptr));
        const QByteArray node = take(umockdev_testbed_add_device(m_bed, "scsi_generic", sg, scsi.constData(), nullptr,
                                                                 "DEVNAME", (QByteArray("/dev/") + sg).constData(),
                                                                 nullptr));
        // The device file the transport opens; the tree's /dev stands for /dev.
        QDir().mkpath(root() + QStringLiteral("/dev"));
        QFile file(root() + QStringLiteral("/dev/") + QLatin1String(sg));
        if (!file.open(QIODevice::WriteOnly))
            return QByteArray();
        return node;
    }

    void remove(const QByteArray& syspath) { umockdev_testbed_remove_device(m_bed, syspath.constData()); }
    void uevent(const QByteArray& syspath, const char* action)
    {
        umockdev_testbed_uevent(m_bed, syspath.constData(), action);
    }
    QString root() const
    {
        gchar* dir = umockdev_testbed_get_root_dir(m_bed);
        const QString path = QString::fromLocal8Bit(dir);
        g_free(dir);
        return path;
    }

private:
    static QByteArray take(gchar* text)
    {
        const QByteArray copy(text ? text : "");
        g_free(text);
        return copy;
    }

    UMockdevTestbed* m_bed;
    int m_count = 0;
};

void enumerate()
{
    TransportMessage message = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
    events_loop(&message);
}

} // namespace

class TestUdev : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void onlyTokenDisksAreDrives_data();
    void onlyTokenDisksAreDrives();
    void tokensTakeSlotsInNodeOrderAndLeaveWithTheirNode();
    void monitorTurnsUeventsIntoRescans();

private:
    std::unique_ptr<MockTree> m_tree;
};

void TestUdev::initTestCase()
{
    QVERIFY2(qgetenv("LD_PRELOAD").contains("libumockdev-preload"), "run the suite under umockdev-wrapper");
    static const DeviceCallbacks callbacks = {onArrived, onRemoved};
    QCOMPARE(protocol_init(&callbacks), TAVRIX_OK);
    QCOMPARE(events_loop(nullptr), TAVRIX_OK); // the first call enumerates the empty tree
    transport_set_ioctl_function(recordingIoctl);
}

void TestUdev::init()
{
    m_tree = std::make_unique<MockTree>();
    g_arrived.clear();
    g_removed.clear();
}

void TestUdev::cleanup()
{
    m_tree.reset();
    enumerate(); // every drive of the test leaves with its tree
}

void TestUdev::onlyTokenDisksAreDrives_data()
{
    QTest::addColumn<unsigned>("vendor");
    QTest::addColumn<unsigned>("product");
    QTest::addColumn<QByteArray>("scsiType");
    QTest::addColumn<bool>("usbParent");
    QTest::addColumn<bool>("drive");
    const unsigned vid = TAVRIX_USB_VID;
    const unsigned pid = TAVRIX_USB_PID;
    QTest::newRow("token disk") << vid << pid << QByteArray("0") << true << true;
    QTest::newRow("token, another unit type") << vid << pid << QByteArray("5") << true << false;
    QTest::newRow("disk of another maker") << 0x0781u << pid << QByteArray("0") << true << false;
    QTest::newRow("another product of the maker") << vid << (pid ^ 1u) << QByteArray("0") << true << false;
    QTest::newRow("disk not on USB") << vid << pid << QByteArray("0") << false << false;
}

void TestUdev::onlyTokenDisksAreDrives()
{
    QFETCH(unsigned, vendor);
    QFETCH(unsigned, product);
    QFETCH(QByteArray, scsiType);
    QFETCH(bool, usbParent);
    QFETCH(bool, drive);
    UsbDisk disk;
    disk.vendor = vendor;
    disk.product = product;
    disk.scsiType = scsiType.constData();
    disk.usbParent = usbParent;
    QVERIFY(!m_tree->add(disk, "sg3").isEmpty());
    enumerate();
    QCOMPARE(g_arrived.size(), drive ? 1 : 0);
    if (!drive)
        return;
    // The slot drives the node the tree holds.
    const int slot = g_arrived.first();
    QCOMPARE(transport_open(slot), TAVRIX_OK);
    g_ioctlNode.clear();
    new_command()[0] = TAVRIX_OP_PING;
    QCOMPARE(send_command(slot, 0), TAVRIX_OK);
    transport_close(slot);
    QVERIFY2(g_ioctlNode.startsWith(m_tree->root()) && g_ioctlNode.endsWith(QLatin1String("/dev/sg3")),
             qPrintable(g_ioctlNode));
}

void TestUdev::tokensTakeSlotsInNodeOrderAndLeaveWithTheirNode()
{
    const QByteArray tenth = m_tree->add(UsbDisk(), "sg10");
    const QByteArray second = m_tree->add(UsbDisk(), "sg2");
    enumerate();
    QCOMPARE(g_arrived.size(), 2);
    // sg2 before sg10, whatever order the tree lists them in.
    const int first = g_arrived.at(0);
    QCOMPARE(transport_open(first), TAVRIX_OK);
    new_command()[0] = TAVRIX_OP_PING;
    QCOMPARE(send_command(first, 0), TAVRIX_OK);
    transport_close(first);
    QVERIFY2(g_ioctlNode.endsWith(QLatin1String("/dev/sg2")), qPrintable(g_ioctlNode));

    m_tree->remove(second);
    enumerate();
    QCOMPARE(g_removed, QVector<int>{first});
    enumerate(); // nothing changed: nothing announced
    QCOMPARE(g_arrived.size(), 2);
    QCOMPARE(g_removed.size(), 1);
    Q_UNUSED(tenth);
}

void TestUdev::monitorTurnsUeventsIntoRescans()
{
    QTemporaryDir virtualTokens; // no virtual tokens in this test
    QVERIFY(virtualTokens.isValid());
    const QString control = m_tree->root() + QStringLiteral("/udev-control");
    QFile marker(control);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    DeviceEventSource source;
    source.setTokenFolder(virtualTokens.path());
    source.setUdevControlPath(control);
    source.setCoalesceInterval(10);
    source.setRescanInterval(3600 * 1000);
    source.setLivenessInterval(3600 * 1000);
    QSignalSpy delivered(&source, &DeviceEventSource::deviceChangeDelivered);
    source.start();
    QVERIFY(source.hasUdevMonitor());
    QCOMPARE(delivered.count(), 1); // the first enumeration
    delivered.clear();

    // A token plugged in: its node's "add" becomes a rescan that finds it.
    const QByteArray token = m_tree->add(UsbDisk(), "sg4");
    m_tree->uevent(token, "add");
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.takeFirst().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));
    QCOMPARE(g_arrived.size(), 1);

    // Another maker's disk: a rescan too, and nothing new in it.
    UsbDisk foreign;
    foreign.vendor = 0x0781;
    const QByteArray other = m_tree->add(foreign, "sg5");
    m_tree->uevent(other, "add");
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.takeFirst().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_ARRIVAL));
    QCOMPARE(g_arrived.size(), 1);

    // The token pulled out: "remove" becomes a rescan that drops its slot.
    const int slot = g_arrived.first();
    m_tree->uevent(token, "remove");
    m_tree->remove(token);
    QVERIFY(delivered.wait(5000));
    QCOMPARE(delivered.takeFirst().at(0).toUInt(), unsigned(TRANSPORT_DEVICE_REMOVE_COMPLETE));
    QCOMPARE(g_removed, QVector<int>{slot});
}

QTEST_GUILESS_MAIN(TestUdev)
#include "tst_udev.moc"
