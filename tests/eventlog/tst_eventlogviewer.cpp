/*
 * Checks the event log window in two ways: hand-made records are pushed straight into the viewer
 * to test texts and sorting, and emulated tokens are read through the viewer to test the
 * administrator PIN handling. The token tests set a device, queue PIN answers, update, and then
 * look at the rows, the number of PIN requests and the message boxes collected by a ModalDriver.
 * All tests share one scripted PIN requester, registered for the whole run and reset before each
 * test, so request counts start from zero every time.
 */
#include "tests/admin/AdminTestSupport.h"

#include "dialogs/eventlog/EventLogViewer.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/LockedMemory.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QtEndian>

#include <cstring>

using namespace AdminTest;
using NS_EventLogViewer::EventLogViewer;

namespace NS_EventLogViewer {

// Feeds the viewer records as the token would list them.
class EventLogViewerTestProbe
{
public:
    // Holds the fields of a record that the tests vary. Type 1 shows as connected and 2 as
    // disconnected; the sequence orders events that share a second.
    struct Event
    {
        QDateTime when;
        quint32 type;
        quint32 sequence = 0;
    };

    // Takes the events in slot order, which need not be the order of time, and replaces whatever
    // the viewer showed before.
    static void show(EventLogViewer& viewer, const QList<Event>& events)
    {
        int row = 0;
        for (const Event& e : events) {
            // Starts as zeros, so the bytes not written below are the same in each record. Three
            // little-endian 32-bit fields follow one another at offsets 2, 6 and 10.
            uint8_t record[TAVRIX_LIST_SIZE_EVENT] = {};
            qToLittleEndian<quint32>(e.sequence, record + 2);
            // Seconds are cut to 32 unsigned bits, which last until February 2106. The latest date
            // used here, 1 January 2106, still fits, while a signed field would already turn
            // negative in January 2038.
            qToLittleEndian<quint32>(quint32(e.when.toSecsSinceEpoch()), record + 6);
            qToLittleEndian<quint32>(e.type, record + 10);
            viewer.fillRow(row++, record);
        }
        // The count tells the viewer how many rows are valid: showing two events after three
        // leaves two rows.
        viewer.finishRows(row);
    }

    // Points into the viewer's own buffer instead of copying it, so a test can examine the memory
    // page itself and see the bytes change once the PIN is dropped.
    static const uint8_t* keptPin(const EventLogViewer& viewer) { return viewer.m_adminPin; }
};

} // namespace NS_EventLogViewer

using Probe = NS_EventLogViewer::EventLogViewerTestProbe;

namespace {

// Reads through the model attached to the table, so the texts come in the order the user sees
// after sorting.
QStringList column(const EventLogViewer& viewer, int c)
{
    QStringList texts;
    QAbstractItemModel* model = viewer.table()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, c).data().toString();
    return texts;
}

// Local time on the full hour. Calls that leave out the hour give the same second for the same
// day, which the test of equal times relies on.
QDateTime at(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0));
}

} // namespace

class TestEventLogViewer : public QObject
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

    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    // QtTest runs this before each test function and each data row, so no queued answer or request
    // count carries over.
    void init() { pins.reset(); }

    void window()
    {
        EventLogViewer viewer;
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Event log"));
        QCOMPARE(viewer.updateAction()->text(), QStringLiteral("Update"));
        QCOMPARE(viewer.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QCOMPARE(viewer.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Event"));
        QCOMPARE(viewer.titleLabel()->text(), QString());
        QVERIFY(viewer.table()->isSortingEnabled());
        QVERIFY(viewer.table()->verticalHeader()->isHidden());
        QCOMPARE(viewer.table()->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Without a token an update only says so.
        ModalDriver driver;
        viewer.updateEventList();
        QCOMPARE(driver.boxTexts, QStringList{QStringLiteral("Failed to get event list: invalid Tavrix device")});
        // The missing device is noticed before the user is bothered for a PIN.
        QVERIFY(pins.asks.isEmpty());
    }

    void newestFirstByTime_data()
    {
        QTest::addColumn<QList<QDateTime>>("times");
        // Day-first texts would sort these wrongly.
        QTest::newRow("across a month") << QList<QDateTime>{at(2024, 4, 1), at(2024, 3, 5)};
        // Newest first is 01.01.2024, 31.12.2023, 01.02.2023. Sorted as text in descending order,
        // 31.12.2023 would come first and 01.01.2024 last.
        QTest::newRow("across a year") << QList<QDateTime>{at(2023, 12, 31, 23), at(2024, 1, 1, 0), at(2023, 2, 1)};
        QTest::newRow("same day, by hour") << QList<QDateTime>{at(2024, 3, 5, 9), at(2024, 3, 5, 17), at(2024, 3, 5, 10)};
        // The token's time is unsigned: past January 2038 it keeps counting.
        QTest::newRow("across 2038") << QList<QDateTime>{at(2037, 12, 31), at(2038, 6, 1), at(2106, 1, 1), at(2024, 1, 1)};
    }

    void newestFirstByTime()
    {
        QFETCH(QList<QDateTime>, times);
        EventLogViewer viewer;
        QList<Probe::Event> events;
        for (const QDateTime& t : times)
            events << Probe::Event{t, 1};
        Probe::show(viewer, events);

        // The expectation is sorted as dates and turned into text only afterwards, so it does not
        // depend on how the texts compare.
        QList<QDateTime> newestFirst = times;
        std::sort(newestFirst.begin(), newestFirst.end(), std::greater<QDateTime>());
        QStringList expected;
        for (const QDateTime& t : newestFirst)
            expected << t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        QCOMPARE(column(viewer, 0), expected);

        // The header still sorts: ascending on a click puts the oldest first.
        viewer.table()->sortByColumn(0, Qt::AscendingOrder);
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(column(viewer, 0), expected);
    }

    void eventTexts()
    {
        EventLogViewer viewer;
        // Type 0 has no text, so its cell is expected to be empty while the row itself stays.
        Probe::show(viewer, {{at(2024, 3, 3), 1}, {at(2024, 3, 2), 2}, {at(2024, 3, 1), 0}});
        QCOMPARE(column(viewer, 1), (QStringList{"Tavrix device is connected", "Tavrix device is disconnected", ""}));
        // A reused row with a type that has no text says nothing, not what
        // the row said before.
        Probe::show(viewer, {{at(2024, 3, 3), 5}, {at(2024, 3, 2), 2}});
        QCOMPARE(column(viewer, 1), (QStringList{"", "Tavrix device is disconnected"}));
        QCOMPARE(column(viewer, 0), (QStringList{"03.03.2024 12:00:00", "02.03.2024 12:00:00"}));
    }

    void sameSecondInTheTokensOrder()
    {
        // A quick unplug and plug: three events in one second, listed by the
        // token in slot order, not in the order they happened.
        EventLogViewer viewer;
        Probe::show(viewer, {{at(2024, 3, 5), 1, 8}, {at(2024, 3, 5), 2, 9}, {at(2024, 3, 4), 2, 6},
                             {at(2024, 3, 5), 1, 7}});
        // On 5 March the sequences 9, 8 and 7 give disconnected, connected, connected; the event
        // of 4 March comes last although its record was third in the list.
        QCOMPARE(column(viewer, 1), (QStringList{"Tavrix device is disconnected", "Tavrix device is connected",
                                                 "Tavrix device is connected", "Tavrix device is disconnected"}));
    }

    void readsTheTokensLog()
    {
        // Plug, unplug, plug: three used records of the token's 512.
        Token token;
        QVERIFY(token.emulator->provision(QString::fromLatin1(userPin), QString::fromLatin1(adminPin)));
        QVERIFY(token.emulator->start());
        // Event times are whole seconds, so waiting a little longer than one second gives each
        // event a time of its own and the order does not rest on the sequence.
        QTest::qWait(1100);
        QVERIFY(token.emulator->stop());
        QTest::qWait(1100);
        QVERIFY(token.replug());

        EventLogViewer viewer;
        viewer.setDevice(token.device);
        QCOMPARE(viewer.titleLabel()->text(), QStringLiteral("Tavrix \"%1\"").arg(token.device->name()));
        pins.answers = {adminPin};
        ModalDriver driver;
        viewer.updateEventList();
        QVERIFY(driver.boxTexts.isEmpty());
        QCOMPARE(column(viewer, 1), (QStringList{"Tavrix device is connected", "Tavrix device is disconnected",
                                                 "Tavrix device is connected"}));
        // The emulator's own account of its log serves as the reference for the dates, independent
        // of what the viewer decoded.
        const QJsonArray events = token.emulator->status().value("events").toArray();
        QCOMPARE(events.size(), 3);
        QStringList expectedDates;
        // The emulator lists the oldest event first and the viewer shows the newest first, hence
        // the walk from the end.
        for (int i = events.size() - 1; i >= 0; --i)
            expectedDates << QDateTime::fromSecsSinceEpoch(events.at(i).toObject().value("time").toVariant().toLongLong())
                                 .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        QCOMPARE(column(viewer, 0), expectedDates);
        QVERIFY(token.unplug());
    }

    void administratorPinIsKeptForAWhile()
    {
        Token token;
        QVERIFY(token.plug());
        EventLogViewer viewer;
        // Short enough for the kept PIN to expire well within the five-second wait further down.
        viewer.setPinCacheInterval(400);
        viewer.setDevice(token.device);
        ModalDriver driver;

        // Cancelled: nothing said, nothing kept, the next update asks again.
        viewer.updateEventList();
        // No answer is queued at this point, which the requester treats as a cancelled prompt. The
        // request still counts.
        QCOMPARE(pins.asks.size(), 1);
        QVERIFY(!viewer.hasCachedPin());
        QCOMPARE(viewer.model()->rowCount(), 0);

        pins.answers = {adminPin};
        viewer.updateEventList();
        QCOMPARE(pins.asks.size(), 2);
        QVERIFY(viewer.hasCachedPin());
        QCOMPARE(viewer.model()->rowCount(), 1);
        // Kept on locked pages a core dump leaves out, and scrubbed when it goes.
        const PinBuffer kept(adminPin);
        // Compares the whole fixed-size buffer, so the bytes after the PIN's digits have to match
        // as well.
        QVERIFY(std::memcmp(Probe::keptPin(viewer), kept.bytes, TAVRIX_PIN_SIZE) == 0);
        const QString problem = TavrixTest::lockedPagesProblem(Probe::keptPin(viewer));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        viewer.updateAction()->trigger();
        // The count stays at 2 because the second update used the kept PIN.
        QCOMPARE(pins.asks.size(), 2);
        QCOMPARE(viewer.model()->rowCount(), 1);

        // Each update starts the interval again; past it the PIN is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.hasCachedPin(), 5000);
        QVERIFY(std::memcmp(Probe::keptPin(viewer), kept.bytes, TAVRIX_PIN_SIZE) != 0);
        pins.answers = {adminPin};
        viewer.updateEventList();
        QCOMPARE(pins.asks.size(), 3);
        QVERIFY(driver.boxTexts.isEmpty());

        // The token no longer takes the kept PIN: reported, and forgotten.
        PinBuffer old(adminPin);
        PinBuffer fresh("24682468");
        // Changes the PIN on the token behind the viewer's back, while the viewer still keeps the
        // old one from the update above.
        QCOMPARE(set_admin_pin(token.device->slot(), fresh.bytes, old.bytes), int(TAVRIX_OK));
        viewer.updateEventList();
        QCOMPARE(driver.boxTexts, QStringList{QStringLiteral("Failed to get power event list: %1.")
                                                  .arg(QString::fromLatin1(error_text(TAVRIX_E_WRONG_PUK)))});
        QVERIFY(!viewer.hasCachedPin());
        // A failed update leaves the earlier row in place, and the user is not asked again within
        // the same update.
        QCOMPARE(viewer.model()->rowCount(), 1);
        QCOMPARE(pins.asks.size(), 3);
        QVERIFY(token.unplug());
    }

    void anotherTokenStartsAfresh()
    {
        Token first;
        Token second;
        QVERIFY(first.plug());
        QVERIFY(second.plug({"--attempts", "3"}, true, QStringLiteral("Second")));
        EventLogViewer viewer;
        viewer.setDevice(first.device);
        pins.answers = {adminPin};
        viewer.updateEventList();
        QVERIFY(viewer.hasCachedPin());
        QCOMPARE(viewer.model()->rowCount(), 1);

        // The same token again changes nothing.
        viewer.setDevice(first.device);
        QVERIFY(viewer.hasCachedPin());
        QCOMPARE(viewer.model()->rowCount(), 1);

        viewer.setDevice(second.device);
        // The kept PIN and the rows belong to one token, so both have to go when another one is
        // set; otherwise the first token's PIN would be tried on the second.
        QVERIFY(!viewer.hasCachedPin());
        QCOMPARE(viewer.model()->rowCount(), 0);
        QCOMPARE(viewer.titleLabel()->text(), QStringLiteral("Tavrix \"Second\""));
        // A null device is allowed and empties the title.
        viewer.setDevice(SPDevice());
        QCOMPARE(viewer.titleLabel()->text(), QString());
        QVERIFY(first.unplug());
        QVERIFY(second.unplug());
    }

    void showingTheWindowUpdates()
    {
        Token token;
        QVERIFY(token.plug());
        EventLogViewer viewer;
        viewer.setDevice(token.device);
        pins.answers = {adminPin};
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        // Exactly one request: showing the window starts one update, without a call from the test.
        QCOMPARE(pins.asks.size(), 1);
        QCOMPARE(viewer.model()->rowCount(), 1);
        viewer.hide();
        QVERIFY(token.unplug());
    }
};

QTEST_MAIN(TestEventLogViewer)
#include "tst_eventlogviewer.moc"
