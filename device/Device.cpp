/*
 * Models one token: the drives it shows, the last read copies of its info blocks, its error state
 * and a cached user PIN. The first addSlot reads the device info, which sets `ok`; the
 * firmware-mode reads then check `ok` and the mode, and report failures through failCommand. A
 * failed read clears `ok`, and the reads after it return without sending anything until
 * readDeviceInfo succeeds. Both PIN checks go through enterPin, which asks by way of the
 * registered PinRequester. An accepted user PIN stays cached until its timer runs out or clearUP
 * is called.
 */
#include "device/Device.h"

#include "device/ByteHelpers.h"
#include "device/PinRequester.h"

#include <QDateTime>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// One requester serves all devices. It is not owned here, so it must outlive its registration;
// without one, enterPin refuses at once.
PinRequester* g_pinRequester = nullptr;
int g_userPinCacheInterval = 60000;

// Ends a PIN-asking session on every path out of a check.
struct RequesterSession
{
    PinRequester* requester;
    ~RequesterSession()
    {
        if (requester)
            requester->finish();
    }
};

} // namespace

void registerDeviceMetaTypes()
{
    // Qt needs the type registered by name before it can carry an SPDevice through a queued signal
    // to another thread.
    qRegisterMetaType<SPDevice>("SPDevice");
}

SPDevice makeSPDevice(Device* device)
{
    // A worker thread may drop the last handle; the object and its timer
    // belong to the GUI thread and must die there.
    return SPDevice(device, [](Device* d) {
        if (!d)
            return;
        if (d->thread() == QThread::currentThread())
            delete d;
        else
            d->deleteLater();
    });
}

// The cached PIN and its copy are the two halves of m_pinMemory, so that member has to be
// initialised before both pointers. Members are initialised in the order of their declaration, not
// of this list.
Device::Device(int slot, QObject* parent)
    : QObject(parent)
    , m_lastDisconnectionTime(0)
    , m_slot(-1)
    , ok(false)
    , m_notAnswering(false)
    , m_storageGeneration(0)
    , upEntered(false)
    , m_pinMemory(2 * TAVRIX_PIN_SIZE)
    , m_userPin(m_pinMemory.data())
    , pinCopy(m_pinMemory.data() + TAVRIX_PIN_SIZE)
    , upTimer(new QTimer(this))
{
    registerDeviceMetaTypes();
    std::memset(&info, 0, sizeof info);
    std::memset(&security, 0, sizeof security);
    std::memset(&storage, 0, sizeof storage);
    std::memset(&readOnly, 0, sizeof readOnly);
    std::memset(m_userPin, 0, TAVRIX_PIN_SIZE);
    std::memset(pinCopy, 0, TAVRIX_PIN_SIZE);
    m_name = tr("Unnamed device");
    upTimer->setSingleShot(true);
    // Precise, so the PIN lives its full interval and no more.
    upTimer->setTimerType(Qt::PreciseTimer);
    upTimer->setInterval(g_userPinCacheInterval);
    connect(upTimer, &QTimer::timeout, this, &Device::clearUPByTimer);
    // Comes last because it already sends commands and fills `info`. Nobody can be connected to
    // the new object yet, so a failure in here shows through isOk(), errorString() and
    // isNotAnswering(), not through a signal.
    addSlot(slot);
}

Device::~Device()
{
    scrubBytes(m_userPin, TAVRIX_PIN_SIZE);
    scrubBytes(pinCopy, TAVRIX_PIN_SIZE);
}

void Device::setPinRequester(PinRequester* requester)
{
    g_pinRequester = requester;
}

PinRequester* Device::pinRequester()
{
    return g_pinRequester;
}

void Device::setUserPinCacheInterval(int ms)
{
    // Zero and negative values fall back to 60000 ms. A timer already running keeps its old
    // interval until checkUserPin restarts it.
    g_userPinCacheInterval = ms > 0 ? ms : 60000;
}

int Device::userPinCacheInterval()
{
    return g_userPinCacheInterval;
}

void Device::addSlot(int slot)
{
    const bool first = m_slots.isEmpty();
    // The newest drive becomes the one that commands go to, but just the first one makes the token
    // be read.
    m_slot = slot;
    m_slots.insert(slot);
    if (first) {
        // If this read fails, `ok` is false and writeConnectionTime returns before it clears
        // lastError, so the reason is kept.
        readDeviceInfo();
        writeConnectionTime();
    }
}

void Device::removeSlot(int slot)
{
    // An unknown slot changes nothing. With slots 2, 5 and 7 and commands going to 5, removing 5
    // switches to 2, while removing 7 leaves 5 in use.
    if (!m_slots.remove(slot))
        return;
    if (!m_slots.isEmpty()) {
        // Any remaining drive answers for the token; take the lowest so the
        // choice does not depend on hashing.
        if (slot == m_slot)
            m_slot = *std::min_element(m_slots.cbegin(), m_slots.cend());
        return;
    }
    // The last drive is gone. Handles to the object may live on, so `ok` is cleared to keep the
    // reads from sending commands to slot -1.
    ok = false;
    m_slot = -1;
    lastError = tr("Tavrix \"%1\" was removed").arg(m_name);
}

int Device::slot() const
{
    return m_slot;
}

QSet<int> Device::slotSet() const
{
    return m_slots;
}

int Device::slotCount() const
{
    return m_slots.size();
}

bool Device::fail(const QString& message)
{
    lastError = message;
    ok = false;
    return false;
}

bool Device::failCommand(int rc, const QString& what)
{
    // `what` carries a %1 that takes the error text.
    fail(what.arg(QString::fromLatin1(error_text(rc))));
    // The transfer itself failed: the token let its deadline pass or hung up
    // without a reply. Asking it again would only wait again.
    if (rc == TAVRIX_E_SCSI_DRIVER && !m_notAnswering) {
        // Set before the signal, so slots already see isNotAnswering() as true, and a second
        // driver error does not emit again.
        m_notAnswering = true;
        emit stoppedAnswering();
    }
    return false;
}

// Common preconditions of the firmware-mode reads: false (returned through
// `result`) when the object is unusable, `ok` without sending anything when
// the token is not in firmware mode. Returns true when the read may go ahead.
bool Device::usableInFirmwareMode(bool* result)
{
    if (!ok) {
        *result = false;
        return false;
    }
    // Cleared after the `ok` test, so an unusable device keeps the message that tells why.
    lastError.clear();
    if (info.mode != TAVRIX_MODE_FIRMWARE) {
        *result = ok;
        return false;
    }
    return true;
}

bool Device::readDeviceInfo()
{
    lastError.clear();
    // Does not go through usableInFirmwareMode, which needs the `ok` and info.mode that this read
    // supplies.
    const int rc = get_device_info(m_slot, &info);
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get device info, error: %1"));
    ok = true;
    return true;
}

bool Device::writeConnectionTime()
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    const uint32_t now = uint32_t(QDateTime::currentSecsSinceEpoch());
    const int rc = set_connection_time(m_slot, now);
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to set connection time, error: %1"));
    return ok;
}

bool Device::readLastDisconnectionTime()
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    // Read into a local, so a failed command leaves the earlier time in place.
    uint32_t seconds = 0;
    const int rc = get_last_disconnection_time(m_slot, &seconds);
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get last time disconnected, error: %1"));
    m_lastDisconnectionTime = seconds;
    return ok;
}

bool Device::readSecurityInfo()
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    const int rc = get_security_info(m_slot, reinterpret_cast<uint8_t*>(&security));
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get security info, error: %1"));
    return ok;
}

bool Device::readStorageInfo()
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    StorageInfo read;
    const int rc = get_storage_info(m_slot, &read);
    return takeStorageInfo(rc, read);
}

// The second half of readStorageInfo: turns the outcome of a get_storage_info call into state and
// sends nothing itself.
bool Device::takeStorageInfo(int rc, const StorageInfo& read)
{
    if (!ok)
        return false;
    // Counted before the result is looked at, so a failed read also makes a new generation.
    // Whoever remembers an older number can tell that another outcome has been taken in since.
    ++m_storageGeneration;
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get storage info, error: %1"));
    storage = read;
    return ok;
}

quint64 Device::storageGeneration() const
{
    return m_storageGeneration;
}

bool Device::readReadOnlyInfo()
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    const int rc = get_read_only_info(m_slot, &readOnly.userSwitchAllowed, &readOnly.readOnlyOn);
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get read only info, error: %1"));
    return ok;
}

bool Device::resetStorageFlags(uint8_t flags)
{
    bool result = false;
    if (!usableInFirmwareMode(&result))
        return result;
    const int rc = reset_storage_flags(m_slot, flags);
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to reset storage flags, error: %1"));
    // The reset changes the flags on the token, so `storage` is read again; a failure of that read
    // is this method's result too.
    return readStorageInfo();
}

bool Device::readName()
{
    if (!ok)
        return false;
    lastError.clear();
    // usableInFirmwareMode would return here without a name. Outside firmware mode the token is
    // not asked, and its serial stands in.
    if (info.mode != TAVRIX_MODE_FIRMWARE) {
        useSerialAsName();
        return ok;
    }
    // One byte more than the field so the text is always terminated.
    char buffer[TAVRIX_DEVICE_NAME_SIZE + 1] = {};
    const int rc = get_device_name(m_slot, buffer);
    // A token without a name is a normal case, not an error: `ok` stays true.
    if (rc == TAVRIX_E_NAME_NOT_SET) {
        useSerialAsName();
        return ok;
    }
    if (rc != TAVRIX_OK)
        return failCommand(rc, tr("failed to get device name, error: %1"));
    m_name = fromUtf8Field(buffer);
    return ok;
}

QString Device::serialAsName(const uint8_t serial[TAVRIX_SERIAL_SIZE])
{
    QStringList parts;
    // Two upper-case hex digits per byte, padded with a zero: bytes 10, 255, 3 start the name as
    // "0A.FF.03".
    for (int i = 0; i < TAVRIX_SERIAL_SIZE; ++i)
        parts << QStringLiteral("%1").arg(unsigned(serial[i]), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char('.'));
}

void Device::useSerialAsName()
{
    m_name = serialAsName(info.serial);
}

bool Device::refresh()
{
    // Stops at the first failure, so lastError describes that step and the later blocks keep their
    // old contents. Outside firmware mode just readName does anything: it sets the serial as name.
    return readLastDisconnectionTime() && readName() && readSecurityInfo() && readStorageInfo()
           && readReadOnlyInfo();
}

bool Device::isOk() const
{
    return ok;
}

bool Device::hasError() const
{
    return !lastError.isEmpty();
}

QString Device::errorString() const
{
    if (m_notAnswering)
        return tr("Tavrix \"%1\" does not answer and is not asked again until it is plugged in again.\n(%2)")
            .arg(m_name, lastError);
    return lastError;
}

bool Device::isNotAnswering() const
{
    return m_notAnswering;
}

void Device::setName(const QString& name)
{
    m_name = name;
}

QString Device::driveGroup() const
{
    return m_driveGroup;
}

void Device::setDriveGroup(const QString& group)
{
    m_driveGroup = group;
}

void Device::setError(const QString& text)
{
    // Makes the device unusable as well: the reads return at once until readDeviceInfo succeeds.
    ok = false;
    lastError = text;
}

const DeviceInfo* Device::deviceInfo() const
{
    return &info;
}

const SecurityInfo* Device::securityInfo() const
{
    return &security;
}

const StorageInfo* Device::storageInfo() const
{
    return &storage;
}

const ReadOnlyInfo* Device::readOnlyInfo() const
{
    return &readOnly;
}

QString Device::name() const
{
    return m_name;
}

uint32_t Device::lastDisconnectionTime() const
{
    return m_lastDisconnectionTime;
}

uint32_t Device::mode() const
{
    return info.mode;
}

uint32_t Device::firmwareVersion() const
{
    return info.firmwareVersion;
}

QByteArray Device::serial() const
{
    return QByteArray(reinterpret_cast<const char*>(info.serial), TAVRIX_SERIAL_SIZE);
}

bool Device::sameSerial(const Device& other) const
{
    return sameBytes(info.serial, other.info.serial, TAVRIX_SERIAL_SIZE);
}

bool Device::hasStorage(const StorageInfo& s)
{
    return testBit(s.flags, 0) || testBit(s.flags, 1);
}

bool Device::canMount(const StorageInfo& s)
{
    // USB and SD are judged apart, and one that is present, initialised and not mounted is enough.
    // With one storage mounted and the other not, canMount and canUnmount are both true.
    const bool usb = (s.flags & TAVRIX_SF_USB_PRESENT) && (s.usbState & TAVRIX_SS_INITIALIZED)
                     && !(s.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED);
    const bool sd = (s.flags & TAVRIX_SF_SD_PRESENT) && (s.sdState & TAVRIX_SS_INITIALIZED)
                    && !(s.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED);
    return usb || sd;
}

bool Device::canUnmount(const StorageInfo& s)
{
    const bool usb = (s.flags & TAVRIX_SF_USB_PRESENT) && (s.usbState & TAVRIX_SS_INITIALIZED)
                     && (s.flags & TAVRIX_SF_USB_PRIVATE_MOUNTED);
    const bool sd = (s.flags & TAVRIX_SF_SD_PRESENT) && (s.sdState & TAVRIX_SS_INITIALIZED)
                    && (s.flags & TAVRIX_SF_SD_PRIVATE_MOUNTED);
    return usb || sd;
}

bool Device::hasStorage() const
{
    // `storage` keeps its last contents after the token is removed or fails, so the flags count
    // just while `ok` is set and a slot is left.
    return ok && m_slot >= 0 && hasStorage(storage);
}

bool Device::canMount() const
{
    return ok && m_slot >= 0 && canMount(storage);
}

bool Device::canUnmount() const
{
    return ok && m_slot >= 0 && canUnmount(storage);
}

// Asks for a PIN until the token takes it, the user gives up, or the PIN
// is blocked. The asked PIN is in `pin` only when this returns true; every
// other way out leaves `pin` scrubbed and the reason in lastError (none when
// the user gave up).
bool Device::enterPin(const PinCheck& how, uint8_t pin[TAVRIX_PIN_SIZE])
{
    PinRequester* requester = g_pinRequester;
    if (!requester)
        return false;
    // Declared before `watch` and so destroyed after it: the connection is cut first, then
    // finish() runs, and a late detach cannot cancel a session that has ended.
    RequesterSession session{requester};
    // A token unplugged while its PIN is asked for closes the ask.
    struct Watch
    {
        QMetaObject::Connection connection;
        ~Watch() { QObject::disconnect(connection); }
    } watch{connect(this, &Device::detached, this, [requester] { requester->cancel(); })};
    // -1 on the first ask, as no count has been read yet.
    int attemptsLeft = -1;
    for (;;) {
        // scrubBytes leaves random bytes behind, so every round has to start from a zeroed buffer.
        std::memset(pin, 0, TAVRIX_PIN_SIZE);
        if (!requester->requestPin(how.purpose, m_name, attemptsLeft, pin)) {
            scrubBytes(pin, TAVRIX_PIN_SIZE);
            return false;
        }
        const int rc = how.check(m_slot, pin);
        if (rc == TAVRIX_OK)
            return true;
        scrubBytes(pin, TAVRIX_PIN_SIZE);
        // Just the wrong-PIN code leads to another ask. For others lastError is set directly, not
        // through fail(), so `ok` stays as it is.
        if (rc != how.wrongCode) {
            lastError = how.failure.arg(QString::fromLatin1(error_text(rc)));
            return false;
        }
        // The check's result code does not say how many attempts remain, so the counters are read
        // from the token again.
        if (!readSecurityInfo()) {
            // The administrator check wraps the read's own message in its text; the user check
            // passes an empty one and leaves the message as it is.
            if (!how.infoFailure.isEmpty())
                lastError = how.infoFailure.arg(lastError);
            return false;
        }
        const int left = security.*how.attempts;
        // At 0 another ask would be pointless, so the loop ends with the blocked code's text. With
        // 2 left, the next ask is given 2.
        if (left == 0) {
            lastError = how.failure.arg(QString::fromLatin1(error_text(how.blockedCode)));
            emit pinBlocked();
            return false;
        }
        attemptsLeft = left;
    }
}

void Device::announceDetached()
{
    // While a PIN is being asked for, the connection made in enterPin turns this into a cancel()
    // of the requester.
    emit detached();
}

bool Device::checkUserPin()
{
    if (!ok)
        return false;
    lastError.clear();
    // A running timer means the cached PIN is valid, so the token is not asked. Each use restarts
    // the interval: with 60 s, a PIN used after 50 s lasts until 110 s.
    if (upTimer->isActive()) {
        upTimer->start(g_userPinCacheInterval);
        return ok;
    }
    const PinCheck how{PinRequester::UserPin, check_user_pin, TAVRIX_E_WRONG_PIN, TAVRIX_E_PIN_BLOCKED,
                       &SecurityInfo::userAttempts, tr("Failed to check user PIN: %1"), QString()};
    uint8_t pin[TAVRIX_PIN_SIZE];
    if (!enterPin(how, pin))
        return false;
    // PIN, timer and flag are set before the signal, so a slot that calls userPin() gets the
    // cached PIN without another ask.
    copyBytes(m_userPin, pin, sizeof pin);
    scrubBytes(pin, sizeof pin);
    upTimer->start(g_userPinCacheInterval);
    upEntered = true;
    emit upStateChanged(true);
    return ok;
}

// Hands out the cache itself. clearUP fills it with random bytes, so a pointer kept while events
// are handled may no longer hold the PIN; call again for each use.
const uint8_t* Device::userPin()
{
    return checkUserPin() ? m_userPin : nullptr;
}

uint8_t* Device::userPinCopy()
{
    if (!checkUserPin())
        return nullptr;
    // There is one copy per device: each call overwrites it, and clearUP scrubs it with the cache.
    // wipeUserPinCopy scrubs the copy alone, and the cached PIN stays usable.
    copyBytes(pinCopy, m_userPin, TAVRIX_PIN_SIZE);
    return pinCopy;
}

void Device::wipeUserPinCopy()
{
    scrubBytes(pinCopy, TAVRIX_PIN_SIZE);
}

void Device::clearUP()
{
    // The timer has to stop along with the wipe: checkUserPin takes an active timer as proof that
    // m_userPin holds a PIN.
    upTimer->stop();
    scrubBytes(pinCopy, TAVRIX_PIN_SIZE);
    scrubBytes(m_userPin, TAVRIX_PIN_SIZE);
    upEntered = false;
    emit upStateChanged(false);
}

void Device::clearUPByTimer()
{
    clearUP();
}

bool Device::isUPEntered() const
{
    return upEntered;
}

// The administrator PIN is not cached: every call asks for it. `pinOut` may be null; it is written
// just when the token took the PIN, and scrubbing it is then up to the caller.
bool Device::checkAdminPin(uint8_t* pinOut)
{
    if (!ok)
        return false;
    lastError.clear();
    const PinCheck how{PinRequester::AdminPin, check_admin_pin, TAVRIX_E_WRONG_PUK, TAVRIX_E_PUK_BLOCKED,
                       &SecurityInfo::adminAttempts, tr("Failed to check administrator PIN: %1"),
                       tr("Failed to check administrator PIN: %1.")};
    uint8_t pin[TAVRIX_PIN_SIZE];
    if (!enterPin(how, pin))
        return false;
    if (pinOut)
        copyBytes(pinOut, pin, sizeof pin);
    scrubBytes(pin, sizeof pin);
    return ok;
}
