// A hardware token whose SCSI generic node this user may not open (the udev
// rule that gives access is missing): the window says so instead of "not
// found", and says "not found" again once the node is gone.
#include "MainWindow.h"

#include "device/DeviceList.h"
#include "protocol/protocol_testing.h"
#include "protocol/tavrix_protocol.h"

#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

QByteArray g_node;

int oneNode(char (*paths)[TRANSPORT_PATH_SIZE], int max)
{
    if (g_node.isEmpty() || max < 1)
        return 0;
    std::strncpy(paths[0], g_node.constData(), TRANSPORT_PATH_SIZE - 1);
    return 1;
}

// This user has no rights on the node, as without the udev rule.
int refusingOpen(const char*, int)
{
    errno = EACCES;
    return -1;
}

} // namespace

class TestInaccessibleToken : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        transport_set_hardware_scan_function(oneNode);
        transport_set_open_function(refusingOpen);
        QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
    }
    void cleanupTestCase()
    {
        protocol_deinit();
        transport_set_open_function(nullptr);
        transport_set_hardware_scan_function(nullptr);
    }

    void panelNamesTheNodeAndTheUdevRule()
    {
        MainWindow window(false);
        window.show();
        auto* info = window.findChild<QLabel*>(QStringLiteral("infoLabel"));
        QVERIFY(info);
        QCOMPARE(info->text(), QStringLiteral("Tavrix devices not found. Please pluge in Tavrix."));

        g_node = "/dev/sg7";
        TransportMessage arrival = {TRANSPORT_MSG_DEVICECHANGE, TRANSPORT_DEVICE_ARRIVAL};
        DeviceList::instance()->eventsLoop(&arrival);
        QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("deviceComboBox"))->count(), 0);
        // The poll (every two seconds) picks it up.
        QTRY_VERIFY_WITH_TIMEOUT(info->text().contains(QStringLiteral("/dev/sg7")), 5000);
        QVERIFY(info->text().contains(QStringLiteral("60-tavrix-token.rules")));
        QVERIFY(info->text().contains(QStringLiteral("udevadm control --reload")));

        g_node.clear();
        DeviceList::instance()->eventsLoop(&arrival);
        QTRY_COMPARE_WITH_TIMEOUT(info->text(), QStringLiteral("Tavrix devices not found. Please pluge in Tavrix."), 5000);
    }
};

QTEST_MAIN(TestInaccessibleToken)
#include "tst_inaccessibletoken.moc"
