// libFuzzer target: the event log window reading a token's power events
// into its rows, through the device model's administrator PIN check and the
// protocol library's list commands. One window serves every input, so each
// read also reuses the rows the one before left. Input: the refusal of
// fuzz/support/ReplyTransport.h (two bytes), then used slots of 16 bytes
// each: the slot number (two bytes, little-endian, taken modulo 512) and
// the slot's 14 bytes (a 16-bit status, a sequence number, the time and the
// type). Every other slot of the 512 is free.
#include "device/Device.h"
#include "device/PinRequester.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_constants.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>

using NS_EventLogViewer::EventLogViewer;

namespace {

constexpr size_t kHeader = 2;
constexpr size_t kSlotInput = 2 + TAVRIX_LIST_SIZE_EVENT;
constexpr size_t kLogBytes = size_t(TAVRIX_SLOTS_EVENT_LOG) * TAVRIX_LIST_SIZE_EVENT;

// Not inlined, so that a report names the line of the failed check.
__attribute__((noinline)) void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Gives the administrator PIN once per input; a second ask (after the
// token called the first wrong) is cancelled, as a user may.
class OncePinRequester : public PinRequester
{
public:
    int asks = 0;
    bool requestPin(int, const QString&, int, uint8_t pin[16]) override
    {
        if (++asks > 1)
            return false;
        std::memset(pin, 0, 16);
        std::memcpy(pin, "87654321", 8);
        return true;
    }
};

// Closes every message box the window opens and keeps its text.
class BoxCloser : public QObject
{
public:
    QStringList texts;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(object)) {
                texts << box->text();
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
            }
        }
        return false;
    }
};

// What one row shows and sorts by.
using Row = std::tuple<QString, QVariant, QString>;

QVector<Row> rows(const QStandardItemModel* model)
{
    QVector<Row> all;
    for (int r = 0; r < model->rowCount(); ++r)
        all.append({model->item(r, 0)->text(), model->item(r, 0)->data(EventLogViewer::SortRole),
                    model->item(r, 1)->text()});
    return all;
}

OncePinRequester g_pins;
BoxCloser g_boxes;
EventLogViewer* g_viewer = nullptr;

} // namespace

// Fontconfig keeps the patterns of a font fallback (a character the fonts
// loaded so far lack) where the leak check between inputs cannot see them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on every box say nothing about the input.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "fuzz_event_log_viewer";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the window outlives the inputs, and Qt's thread data
    // is gone by the time static objects are.
    auto* app = new QApplication(argc, argv);
    app->installEventFilter(&g_boxes);
    ReplyTransport::install();
    Device::setPinRequester(&g_pins);
    // One token for every input, in firmware mode; its connection time is
    // written without a reply to read.
    uint8_t info[kHeader + TAVRIX_DEVICE_INFO_REPLY_SIZE] = {0xFF, 0};
    info[kHeader] = TAVRIX_REPLY_DEVICE_INFO;
    put_le32(info + kHeader + 8, TAVRIX_MODE_FIRMWARE);
    ReplyTransport::start(info, sizeof info);
    static SPDevice device(new Device(0));
    check(device->isOk());
    g_viewer = new EventLogViewer;
    g_viewer->setDevice(device);
    // A first error box loads the fonts and their caches, which would
    // otherwise count as a leak of whichever input came first.
    const uint8_t refused[] = {0, 0};
    ReplyTransport::start(refused, sizeof refused);
    g_viewer->updateEventList();
    check(g_boxes.texts.size() == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    static uint8_t stream[kHeader + kLogBytes];
    uint8_t* log = stream + kHeader;
    std::memcpy(stream, data, kHeader);
    std::memset(log, 0xFF, kLogBytes);
    for (size_t at = kHeader; at + kSlotInput <= size; at += kSlotInput) {
        const size_t slot = get_le16(data + at) % TAVRIX_SLOTS_EVENT_LOG;
        std::memcpy(log + slot * TAVRIX_LIST_SIZE_EVENT, data + at + 2, TAVRIX_LIST_SIZE_EVENT);
    }

    QStandardItemModel* model = g_viewer->model();
    const QVector<Row> before = rows(model);
    g_pins.asks = 0;
    g_boxes.texts.clear();
    // The PIN is asked for every input, so that each reads the same replies.
    g_viewer->clearAP();
    ReplyTransport::start(stream, sizeof stream);
    g_viewer->updateEventList();

    if (!g_boxes.texts.isEmpty() || g_pins.asks != 1) {
        // A failed or cancelled read says why once (a cancel says nothing)
        // and leaves the list as it was.
        check(g_boxes.texts.size() == (g_pins.asks > 1 ? 0 : 1));
        check(rows(model) == before);
        return 0;
    }

    // A row for each used slot, whatever the rows showed before, newest
    // first: by time, then by the token's sequence number.
    struct Event
    {
        quint32 seconds, sequence, type;
    };
    QVector<Event> events;
    for (size_t slot = 0; slot < size_t(TAVRIX_SLOTS_EVENT_LOG); ++slot) {
        const uint8_t* record = log + slot * TAVRIX_LIST_SIZE_EVENT;
        if (get_le16(record) != TAVRIX_RECORD_EMPTY)
            events.append({get_le32(record + 6), get_le32(record + 2), get_le32(record + 10)});
    }
    const QVector<Row> shown = rows(model);
    check(shown.size() == events.size());
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return std::tie(a.seconds, a.sequence) > std::tie(b.seconds, b.sequence);
    });
    for (int r = 0; r < shown.size(); ++r) {
        const QString& date = std::get<0>(shown[r]);
        const QString& text = std::get<2>(shown[r]);
        const Event& e = events[r];
        check(date == QDateTime::fromSecsSinceEpoch(qint64(e.seconds)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        // Rows of one second and sequence may come in either order: the
        // type is compared only where the key is unique.
        const bool unique = (r == 0 || std::tie(events[r - 1].seconds, events[r - 1].sequence)
                                           != std::tie(e.seconds, e.sequence))
                            && (r + 1 == events.size() || std::tie(events[r + 1].seconds, events[r + 1].sequence)
                                                              != std::tie(e.seconds, e.sequence));
        if (!unique)
            continue;
        const QString expected = e.type == 1   ? QStringLiteral("Tavrix device is connected")
                                 : e.type == 2 ? QStringLiteral("Tavrix device is disconnected")
                                               : QString();
        check(text == expected);
    }
    return 0;
}
