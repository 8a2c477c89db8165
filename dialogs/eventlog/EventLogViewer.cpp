#include "dialogs/eventlog/EventLogViewer.h"

#include "device/ByteHelpers.h"
#include "dialogs/common/ToolBarExtension.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QKeyEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtEndian>

namespace NS_EventLogViewer {

namespace {

constexpr int defaultPinCacheMs = 60000;
// Records per request: the most one list command carries.
constexpr int recordsPerRequest = 255;

// Offsets in one 14-byte event record.
constexpr int statusOffset = 0;
constexpr int sequenceOffset = 2;
constexpr int timeOffset = 6;
constexpr int typeOffset = 10;

enum EventType { NoEvent = 0, Connected = 1, Disconnected = 2 };

} // namespace

EventLogViewer::EventLogViewer(QWidget* parent)
    : QWidget(parent)
    , m_pinMemory(TAVRIX_PIN_SIZE)
    , m_adminPin(m_pinMemory.array<TAVRIX_PIN_SIZE>(0))
    , m_apTimer(new QTimer(this))
    , m_toolBar(new QToolBar(this))
    , m_titleLabel(new QLabel(this))
    , m_model(new QStandardItemModel(0, 2, this))
    , m_table(new QTableView(this))
{
    setObjectName(QStringLiteral("EventLogViewer"));
    setWindowTitle(tr("Event log"));
    scrubBytes(m_adminPin, sizeof m_adminPin);

    m_apTimer->setSingleShot(true);
    m_apTimer->setInterval(defaultPinCacheMs);
    connect(m_apTimer, &QTimer::timeout, this, &EventLogViewer::clearAP);

    m_updateAction = m_toolBar->addAction(QIcon(QStringLiteral(":/images/icons/update_firmware.png")), tr("Update"));
    connect(m_updateAction, &QAction::triggered, this, &EventLogViewer::updateEventList);
    nameToolBarExtension(m_toolBar);

    // Tab reaches Update as well: a tool bar button takes no focus by default.
    for (QToolButton* button : m_toolBar->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::TabFocus);

    m_titleLabel->setWordWrap(true);

    m_model->setHorizontalHeaderItem(0, new QStandardItem(tr("Date")));
    m_model->setHorizontalHeaderItem(1, new QStandardItem(tr("Event")));
    m_model->setSortRole(SortRole);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setSortingEnabled(true);
    // A table's Tab goes from cell to cell and round again, so that the
    // keyboard never leaves it; the arrows move among the rows.
    m_table->setTabKeyNavigation(false);
    m_table->setAccessibleName(tr("Power events of the token"));

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_toolBar);
    layout->addWidget(m_titleLabel);
    layout->addSpacing(10);
    layout->addWidget(m_table);
    resize(480, 420);

    connect(this, &EventLogViewer::windowShowed, this, &EventLogViewer::updateEventList);
    setDevice(SPDevice());
}

EventLogViewer::~EventLogViewer()
{
    clearAP();
}

void EventLogViewer::keyPressEvent(QKeyEvent* event)
{
    // A window of its own beside the main window: Escape closes it, as it
    // closes a dialog.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EventLogViewer::setPinCacheInterval(int ms)
{
    m_apTimer->setInterval(ms);
}

int EventLogViewer::pinCacheInterval() const
{
    return m_apTimer->interval();
}

void EventLogViewer::setDevice(const SPDevice& device)
{
    // The constructor's call with no token sets the empty title.
    if (device && device == m_device)
        return;
    m_device = device;
    clearAP();
    m_model->removeRows(0, m_model->rowCount());
    m_titleLabel->setText(device ? tr("Tavrix \"%1\"").arg(device->name()) : QString());
}

void EventLogViewer::clearAP()
{
    m_apTimer->stop();
    if (m_hasPin) {
        scrubBytes(m_adminPin, sizeof m_adminPin);
        m_hasPin = false;
    }
}

void EventLogViewer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit windowShowed();
}

void EventLogViewer::showError(const QString& text)
{
    QMessageBox::critical(this, tr("Error"), text);
}

void EventLogViewer::updateEventList()
{
    if (!m_device) {
        showError(tr("Failed to get event list: invalid Tavrix device"));
        return;
    }
    if (!m_device->isOk()) {
        showError(tr("Failed to get event list: %1").arg(m_device->errorString()));
        return;
    }
    if (!m_hasPin) {
        if (!m_device->checkAdminPin(m_adminPin)) {
            scrubBytes(m_adminPin, sizeof m_adminPin);
            // A cancelled PIN entry leaves no error text and shows nothing.
            if (m_device->hasError())
                showError(m_device->errorString());
            return;
        }
        m_hasPin = true;
    }
    m_apTimer->start();

    // The whole log is read before a row changes: a request the token
    // refuses halfway leaves the list as it was, not the first part of the
    // new log among the old rows.
    uint8_t records[TAVRIX_SLOTS_EVENT_LOG * TAVRIX_LIST_SIZE_EVENT];
    for (int first = 0; first < TAVRIX_SLOTS_EVENT_LOG;) {
        const int count = qMin(recordsPerRequest, TAVRIX_SLOTS_EVENT_LOG - first);
        const int code = event_list(m_device->slot(), m_adminPin, uint32_t(first), uint8_t(count),
                                    records + first * TAVRIX_LIST_SIZE_EVENT);
        if (code != TAVRIX_OK) {
            // The cached PIN is useless once the token calls it wrong.
            if (code == TAVRIX_E_WRONG_PUK)
                clearAP();
            showError(tr("Failed to get power event list: %1.").arg(QString::fromLatin1(error_text(code))));
            return;
        }
        first += count;
    }
    // Rows are reused: the texts are replaced in place and the surplus trimmed.
    int row = 0;
    for (int i = 0; i < TAVRIX_SLOTS_EVENT_LOG; ++i) {
        const uint8_t* record = records + i * TAVRIX_LIST_SIZE_EVENT;
        if (qFromLittleEndian<quint16>(record + statusOffset) != TAVRIX_RECORD_EMPTY)
            fillRow(row++, record);
    }
    finishRows(row);
}

void EventLogViewer::finishRows(int rowCount)
{
    m_model->removeRows(rowCount, m_model->rowCount() - rowCount);
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->sortByColumn(0, Qt::DescendingOrder);
}

void EventLogViewer::fillRow(int row, const uint8_t* record)
{
    if (row >= m_model->rowCount())
        m_model->appendRow({new QStandardItem, new QStandardItem});

    const quint32 seconds = qFromLittleEndian<quint32>(record + timeOffset);
    const quint32 type = qFromLittleEndian<quint32>(record + typeOffset);

    QStandardItem* date = m_model->item(row, 0);
    date->setText(QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    // Events of the same second (a quick unplug and plug) keep the order the
    // token numbered them in. Unsigned, as the token's time is: a signed key
    // would put every event after January 2038 below the older ones.
    const quint32 sequence = qFromLittleEndian<quint32>(record + sequenceOffset);
    date->setData(QVariant((qulonglong(seconds) << 32) | qulonglong(sequence)), SortRole);

    QString text;
    if (type == Connected)
        text = tr("Tavrix device is connected");
    else if (type == Disconnected)
        text = tr("Tavrix device is disconnected");
    // Other types have no text: an unknown event shows none rather than
    // whatever the reused row said before.
    QStandardItem* event = m_model->item(row, 1);
    event->setText(text);
    event->setData(text, SortRole);
}

} // namespace NS_EventLogViewer
