/*
 * Finds the attached tokens with one enumeration and merges the slots that report the same serial
 * into one entry. scan() hands the library two callbacks that keep a file-wide list of slots, runs
 * the event loop, then asks each listed slot for its device information. Slots that answer end up
 * in m_tokens, the others in m_failures, and select() filters the tokens by hex serial. The
 * destructor closes the library only if protocol_init succeeded.
 */
#include "TokenScanner.h"

#include "protocol/transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Slots reported by the transport during the enumeration. The callbacks are
// plain functions, so the list is file-wide; the tool enumerates once.
std::vector<int>& arrivedSlots()
{
    static std::vector<int> slotNumbers;
    return slotNumbers;
}

int onArrived(int slot)
{
    arrivedSlots().push_back(slot);
    return 0;
}

int onRemoved(int slot)
{
    auto& slotNumbers = arrivedSlots();
    // Drops every occurrence of the slot; a slot that is not listed changes nothing.
    slotNumbers.erase(std::remove(slotNumbers.begin(), slotNumbers.end(), slot), slotNumbers.end());
    return 0;
}

const DeviceCallbacks kCallbacks = {onArrived, onRemoved};

} // namespace

QString ScannedToken::serialHex() const
{
    return QString::fromLatin1(serial.toHex());
}

TokenScanner::TokenScanner() = default;

TokenScanner::~TokenScanner()
{
    if (m_initialized)
        protocol_deinit();
}

int TokenScanner::scan()
{
    arrivedSlots().clear();
    // As in the application: a virtual drive stays connected between
    // commands (encrypt and decrypt send one command per block).
    transport_set_keep_connections(1);
    int rc = protocol_init(&kCallbacks);
    if (rc != 0)
        return rc;
    // Set before events_loop, so the destructor still deinitializes when the loop fails.
    m_initialized = true;
    rc = events_loop(nullptr);
    if (rc != 0)
        return rc;

    std::vector<int> slotNumbers = arrivedSlots();
    // Ascending order makes the lowest answering slot supply `info` and come first: arrivals 5, 2
    // with one serial give slotNumbers {2, 5} and the info of slot 2.
    std::sort(slotNumbers.begin(), slotNumbers.end());
    for (int slot : slotNumbers) {
        DeviceInfo info;
        std::memset(&info, 0, sizeof info);
        const int code = get_device_info(slot, &info);
        if (code != 0) {
            m_failures.append({slot, code});
            continue;
        }
        const QByteArray serial(reinterpret_cast<const char*>(info.serial), TAVRIX_SERIAL_SIZE);
        auto it = std::find_if(m_tokens.begin(), m_tokens.end(),
                               [&](const ScannedToken& token) { return token.serial == serial; });
        if (it == m_tokens.end()) {
            ScannedToken token;
            token.serial = serial;
            token.info = info;
            token.slotNumbers.append(slot);
            m_tokens.append(token);
        } else {
            it->slotNumbers.append(slot);
        }
    }
    return 0;
}

QList<ScannedToken> TokenScanner::select(const QString& serialHex) const
{
    if (serialHex.isEmpty())
        return m_tokens;
    QList<ScannedToken> result;
    for (const ScannedToken& token : m_tokens) {
        if (token.serialHex().compare(serialHex, Qt::CaseInsensitive) == 0)
            result.append(token);
    }
    return result;
}
