#ifndef TAVRIX_DEVICE_H
#define TAVRIX_DEVICE_H

#include "device/LockedBuffer.h"

#include "protocol/tavrix_commands.h"

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <cstdint>

class PinRequester;
class QTimer;

// One attached token: cached state read from it, the transport slots of its
// drives, the text of the last failure and the user-PIN cache.
//
// Lives on the GUI thread. Background work receives it as SPDevice and only
// calls protocol commands with slot() and PIN buffers handed out here.
class Device : public QObject
{
    Q_OBJECT
public:
    // Creates the object for `slot` and reads the device information from it
    // (and, in firmware mode, writes the connection time).
    explicit Device(int slot, QObject* parent = nullptr);
    ~Device() override;

    // How PINs are asked for. The GUI installs its dialog-backed requester at
    // start-up; tests install a scripted one. Not owned.
    static void setPinRequester(PinRequester* requester);
    static PinRequester* pinRequester();

    // Lifetime of the cached user PIN after its last use (60000 ms by default).
    // Applies from the next start of the cache timer.
    static void setUserPinCacheInterval(int ms);
    static int userPinCacheInterval();

    // Drive slots of this token.
    void addSlot(int slot);
    void removeSlot(int slot);
    int slot() const;              // current slot for commands; -1 when gone
    QSet<int> slotSet() const;     // all slots of the token
    int slotCount() const;

    // Reads from the token. Each returns false and sets errorString() on
    // failure, which also makes the object unusable.
    bool readDeviceInfo();
    bool writeConnectionTime();
    bool readLastDisconnectionTime();
    bool readSecurityInfo();
    bool readStorageInfo();
    // Takes the result of a get_storage_info() run elsewhere (the window's
    // poll runs it away from the GUI thread) as readStorageInfo() would.
    bool takeStorageInfo(int rc, const StorageInfo& read);
    // Counts the storage reads taken, so that a read started earlier can
    // tell that a newer one has been taken meanwhile.
    quint64 storageGeneration() const;
    bool readReadOnlyInfo();
    bool resetStorageFlags(uint8_t flags);
    bool readName();
    void useSerialAsName();
    // The 12 serial bytes as "0A.1B.2C..." (upper-case hex, dot-separated).
    static QString serialAsName(const uint8_t serial[TAVRIX_SERIAL_SIZE]);
    // Everything but the device information, stopping at the first failure.
    bool refresh();

    bool isOk() const;
    bool hasError() const;
    QString errorString() const;
    void setError(const QString& text);
    // A read failed because the transfer did (the token let its deadline
    // pass, or hung up without a reply): the token is given up, is not usable
    // any more and is not asked again; errorString() says so. Only plugging
    // it in again (a new Device) tries it again.
    bool isNotAnswering() const;

    const DeviceInfo* deviceInfo() const;
    const SecurityInfo* securityInfo() const;
    const StorageInfo* storageInfo() const;
    const ReadOnlyInfo* readOnlyInfo() const;
    QString name() const;
    // For a token whose name could not be read.
    void setName(const QString& name);
    uint32_t lastDisconnectionTime() const;
    // What tells this token's drives from other tokens' before the token has
    // answered (the drive path up to the drive number); set by the device list.
    QString driveGroup() const;
    void setDriveGroup(const QString& group);

    // Convenience views of deviceInfo().
    uint32_t mode() const;            // TAVRIX_MODE_LOADER / TAVRIX_MODE_FIRMWARE
    uint32_t firmwareVersion() const;
    QByteArray serial() const;        // the 12 serial bytes
    bool sameSerial(const Device& other) const;

    // Storage states the main window enables its actions by; false for a
    // token that is not usable.
    bool hasStorage() const;
    bool canMount() const;
    bool canUnmount() const;
    static bool hasStorage(const StorageInfo& storage);
    static bool canMount(const StorageInfo& storage);
    static bool canUnmount(const StorageInfo& storage);

    // User-PIN cache.
    bool checkUserPin();
    const uint8_t* userPin();
    uint8_t* userPinCopy();
    void wipeUserPinCopy();
    void clearUP();
    bool isUPEntered() const;

    // Asks for and checks the administrator PIN (never cached). When `pinOut`
    // is given it receives the 16-byte PIN buffer on success.
    bool checkAdminPin(uint8_t* pinOut = nullptr);

    // Called by the device list when the token's last drive has gone.
    void announceDetached();

signals:
    void upStateChanged(bool entered);
    void pinBlocked();
    // The token is no longer attached (before the list reports it removed).
    void detached();
    // The token was given up (isNotAnswering() became true).
    void stoppedAnswering();

public slots:
    void clearUPByTimer();

private:
    // How one kind of PIN is asked for and checked.
    struct PinCheck
    {
        int purpose;                                         // PinPurpose
        int (*check)(int slot, const uint8_t pin[TAVRIX_PIN_SIZE]);
        int wrongCode;                                       // the token's "wrong PIN" answer
        int blockedCode;                                     // reported once no attempt is left
        uint8_t SecurityInfo::*attempts;                     // attempts left after a wrong PIN
        QString failure;                                     // "%1": the error text
        QString infoFailure;                                 // wraps a failed security read; empty: as it is
    };
    bool enterPin(const PinCheck& how, uint8_t pin[TAVRIX_PIN_SIZE]);

    bool fail(const QString& message);
    // A failed read: `what` gets the error text for its %1.
    bool failCommand(int rc, const QString& what);
    bool usableInFirmwareMode(bool* result);

    DeviceInfo info;
    SecurityInfo security;
    StorageInfo storage;
    ReadOnlyInfo readOnly;
    QString m_name;
    uint32_t m_lastDisconnectionTime;
    // Read by worker threads (slot() for their commands) while the GUI thread
    // moves it as drives come and go.
    std::atomic<int> m_slot;
    QSet<int> m_slots; // "slots" is a Qt keyword
    bool ok;
    bool m_notAnswering;
    quint64 m_storageGeneration;
    QString m_driveGroup;
    QString lastError;
    bool upEntered;
    // The cached PIN and the copy handed to commands, on locked pages of
    // their own that core dumps leave out.
    LockedBuffer m_pinMemory;
    uint8_t* const m_userPin;
    uint8_t* const pinCopy;
    QTimer* upTimer;
};

// Shared handle of a token. Travels in signals, also queued ones from worker
// threads; the object is deleted on its own thread when the last handle goes.
typedef QSharedPointer<Device> SPDevice;

// Wraps a new Device into an SPDevice with the thread-aware deleter.
SPDevice makeSPDevice(Device* device);

// Registers SPDevice with the meta-type system (done by Device's constructor
// as well; idempotent).
void registerDeviceMetaTypes();

Q_DECLARE_METATYPE(SPDevice)

#endif
