#ifndef TAVRIX_DEVICE_LIST_H
#define TAVRIX_DEVICE_LIST_H

#include "device/Device.h"
#include "protocol/transport.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// The attached tokens. Groups the transport's drive slots into one Device per
// token serial, announces a token once it is complete (loader mode: its only
// drive; firmware mode: its fourth drive), announces its removal with its last
// drive, and restarts tokens between loader and firmware mode.
//
// Everything runs on the GUI thread but the probes of new drives (see
// addArrivedSlots); the slot callbacks are called from the transport's
// enumeration inside eventsLoop(). A token that lets a probe's deadline pass
// is listed at once as not answering, with all its drives, and not asked
// again until it is plugged in again.
class DeviceList : public QObject
{
    Q_OBJECT
public:
    static DeviceList* instance();

    // The table to hand to protocol_init(); its functions forward to
    // instance()->onSlotArrived()/onSlotRemoved().
    static const DeviceCallbacks* callbacks();
    static int arrived(int slot);
    static int removed(int slot);

    // Feeds one platform message (a TransportMessage*) to the protocol
    // library; the first call after protocol_init() enumerates.
    void eventsLoop(void* message);

    // Within eventsLoop() an arrival is handled once the enumeration has
    // reported every removal.
    void onSlotArrived(int slot);
    void onSlotRemoved(int slot);

    bool contains(const SPDevice& device) const;
    // Restarts the token into `mode` (1 loader, 2 firmware) and waits until it
    // is back. `error` may be null.
    bool reload(const SPDevice& device, unsigned mode, QString* error);

    // Known tokens, announced or not.
    QList<SPDevice> deviceList() const;
    SPDevice deviceBySlot(int slot) const;

    // How long reload() waits for a token to come back (120000 ms by default).
    void setReloadTimeout(int ms);
    int reloadTimeout() const;

    // Passes a message from the platform event source on to error().
    void reportError(const QString& text);

    // True while new drives are being asked who they are (inside
    // eventsLoop(), which keeps the event loop running meanwhile).
    bool isProbing() const;

signals:
    void deviceAdded(SPDevice device);
    void deviceRemoved(SPDevice device);
    void deviceReloaded(SPDevice device);
    void error(QString errStr);

private:
    DeviceList();
    ~DeviceList() override;
    static void releaseAtExit();
    friend struct DeviceListHolder;
    struct Probe;
    void addArrivedSlots(const QList<int>& arrivals);
    void addProbedSlot(Probe& probe);
    void addSilentSlot(Probe& probe);

    QSet<SPDevice> devices;
    QSet<SPDevice> reloading;
    // Tokens already announced with deviceAdded: a drive of a complete token
    // that drops and returns (4 -> 3 -> 4) must not announce it a second time.
    QSet<SPDevice> m_announced;
    int m_reloadTimeout;
    int m_eventsDepth;
    bool m_eventsPending;
    bool m_collectArrivals;
    bool m_probing;
    QList<int> m_arrivals;
};

#endif
