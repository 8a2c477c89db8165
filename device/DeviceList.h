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
// Everything runs on the GUI thread; the slot callbacks are called from the
// transport's enumeration inside eventsLoop().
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
    void addArrivedSlot(int slot);

    QSet<SPDevice> devices;
    QSet<SPDevice> reloading;
    // Tokens already announced with deviceAdded: a drive of a complete token
    // that drops and returns (4 -> 3 -> 4) must not announce it a second time.
    QSet<SPDevice> m_announced;
    int m_reloadTimeout;
    int m_eventsDepth;
    bool m_eventsPending;
    bool m_collectArrivals;
    QList<int> m_arrivals;
};

#endif
