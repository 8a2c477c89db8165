#include "device/LockedBuffer.h"
#include "tests/device/DeviceTestSupport.h"

#include <QtTest>

#include <algorithm>

#include <unistd.h>

class TestLockedBuffer : public QObject
{
    Q_OBJECT

private slots:
    void pagesAreLockedKeptOutOfDumpsAndReturned()
    {
        const void* where = nullptr;
        {
            LockedBuffer buffer(16);
            where = buffer.data();
            QCOMPARE(buffer.size(), std::size_t(16));
            QVERIFY(std::all_of(buffer.data(), buffer.data() + 16, [](uint8_t b) { return b == 0; }));
            // Page aligned: the pages hold nothing else.
            QCOMPARE(quintptr(where) % quintptr(sysconf(_SC_PAGESIZE)), quintptr(0));

            const QStringList flags = DeviceTest::memoryFlags(where);
            QVERIFY2(flags.contains(QStringLiteral("dd")), qPrintable(flags.join(' ')));
            QCOMPARE(flags.contains(QStringLiteral("lo")), buffer.isLocked());
            if (DeviceTest::lockingAllowed())
                QVERIFY(buffer.isLocked());
        }
        // Released: the pages are gone (a later mapping may take the
        // address, but not with the marks of these pages).
        QVERIFY(!DeviceTest::memoryFlags(where).contains(QStringLiteral("dd")));
    }
};

QTEST_GUILESS_MAIN(TestLockedBuffer)
#include "tst_lockedbuffer.moc"
