#ifndef TAVRIX_EVENT_LOG_VIEWER_H
#define TAVRIX_EVENT_LOG_VIEWER_H

#include "device/Device.h"
#include "device/LockedBuffer.h"
#include "protocol/tavrix_constants.h"

#include <QWidget>

#include <cstdint>

class QAction;
class QKeyEvent;
class QLabel;
class QShowEvent;
class QStandardItemModel;
class QTableView;
class QTimer;
class QToolBar;

namespace NS_EventLogViewer {

// Window listing a token's power events (connections and disconnections),
// newest first. The log is read with the administrator PIN, which is kept
// for a while after each read so that repeated updates do not ask again.
class EventLogViewer : public QWidget
{
    Q_OBJECT

public:
    // Holds the event's time (seconds since 1970) in the date column's high
    // 32 bits and the token's sequence number in the low ones, unsigned, so
    // the list sorts by time whatever the date text looks like, and events of
    // one second in the order they happened.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit EventLogViewer(QWidget* parent = nullptr);
    ~EventLogViewer() override;

    // Shows `device` (may be null). A different token empties the list and
    // forgets the cached PIN.
    void setDevice(const SPDevice& device);
    SPDevice device() const { return m_device; }

    // How long the administrator PIN is kept after a read (60000 ms).
    void setPinCacheInterval(int ms);
    int pinCacheInterval() const;
    bool hasCachedPin() const { return m_hasPin; }

    QStandardItemModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QAction* updateAction() const { return m_updateAction; }

signals:
    void windowShowed();

public slots:
    void updateEventList();
    void clearAP();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Row `row` from one 14-byte record; appended when the model is shorter.
    void fillRow(int row, const uint8_t* record);
    // Trims the rows from `rowCount` on and sorts newest first.
    void finishRows(int rowCount);
    void showError(const QString& text);

    SPDevice m_device;
    // Kept while the window pages through the log, on locked pages.
    LockedBuffer m_pinMemory;
    uint8_t (&m_adminPin)[TAVRIX_PIN_SIZE];
    bool m_hasPin = false;
    QTimer* m_apTimer;
    QToolBar* m_toolBar;
    QAction* m_updateAction;
    QLabel* m_titleLabel;
    QStandardItemModel* m_model;
    QTableView* m_table;

    // Lets tests feed records the token would need days to produce; defined
    // only in test code.
    friend class EventLogViewerTestProbe;
};

} // namespace NS_EventLogViewer

#endif
