#include "StatusDocument.h"

#include "tavrix_constants.h"

#include <algorithm>
#include <cstdio>

namespace TavrixEmu {

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0.
size_t utf8Sequence(const uint8_t* p, size_t n)
{
    uint8_t c = p[0];
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || len > n)
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
        return 0;
    return len;
}

std::string jsonString(const uint8_t* p, size_t n)
{
    // Fields are zero-padded UTF-8; stop at the first zero. A byte that is
    // not part of well-formed UTF-8 becomes U+FFFD, so the document stays JSON
    // whatever a client wrote into a label.
    std::string out = "\"";
    for (size_t i = 0; i < n && p[i]; ++i) {
        unsigned char c = p[i];
        if (c >= 0x80) {
            size_t len = 0;
            for (size_t k = i; k < n && p[k] && len < 4; ++k)
                ++len;  // bytes up to the terminator, at most one sequence
            size_t seq = utf8Sequence(p + i, len);
            if (seq == 0) {
                out += "\\ufffd";
            } else {
                out.append(reinterpret_cast<const char*>(p + i), seq);
                i += seq - 1;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string jsonString(const std::string& s)
{
    return jsonString(reinterpret_cast<const uint8_t*>(s.c_str()), s.size());
}

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string storageJson(const StorageState& s)
{
    std::string o = "{";
    o += "\"present\":" + std::string(boolText(s.present));
    o += ",\"sizeMiB\":" + std::to_string(s.totalSectors / 2048);
    o += ",\"totalSectors\":" + std::to_string(s.totalSectors);
    o += ",\"sectorSize\":" + std::to_string(TokenState::kSectorSize);
    o += ",\"initialized\":" + std::string(boolText(s.initialized));
    o += ",\"ownKeys\":" + std::string(boolText(s.ownKeys));
    o += ",\"newCard\":" + std::string(boolText(s.newCard));
    o += ",\"mounted\":" + std::string(boolText(s.mounted));
    o += ",\"publicSectors\":" + std::to_string(s.publicSectors);
    o += ",\"privateSectors\":" + std::to_string(s.privateSectors);
    o += ",\"publicLabel\":" + jsonString(s.publicLabel.data(), s.publicLabel.size());
    o += ",\"privateLabel\":" + jsonString(s.privateLabel.data(), s.privateLabel.size());
    return o + "}";
}

} // namespace

std::string StatusDocument::write(const TokenState& s, const Runtime& runtime)
{
    std::string o = "{";
    o += "\"serial\":\"" + s.serialHex() + "\"";
    o += ",\"mode\":\"" + std::string(s.mode == TAVRIX_MODE_LOADER ? "loader" : "firmware") + "\"";
    o += ",\"firmwareVersion\":" + std::to_string(s.firmwareValid ? s.firmwareVersion : 0);
    o += ",\"firmwareValid\":" + std::string(boolText(s.firmwareValid));
    o += ",\"plugged\":" + std::string(boolText(runtime.plugged));
    o += ",\"restarting\":" + std::string(boolText(runtime.restarting));
    o += ",\"drives\":[";
    for (size_t i = 0; i < runtime.drives.size(); ++i)
        o += (i ? "," : "") + jsonString(runtime.drives[i]);
    o += "]";
    o += ",\"initialized\":" + std::string(boolText(s.initialized()));
    o += ",\"keysSet\":" + std::string(boolText(s.keysSet));
    o += ",\"userPinSet\":" + std::string(boolText(s.userPinSet));
    o += ",\"adminPinSet\":" + std::string(boolText(s.adminPinSet));
    o += ",\"alarmPinSet\":" + std::string(boolText(s.alarmPinSet));
    o += ",\"userAttempts\":" + std::to_string(s.userAttempts);
    o += ",\"adminAttempts\":" + std::to_string(s.adminAttempts);
    o += ",\"maxAttempts\":" + std::to_string(s.maxAttempts);
    o += ",\"nameSet\":" + std::string(boolText(s.nameSet));
    o += ",\"name\":" + jsonString(s.name.data(), s.nameSet ? s.name.size() : 0);
    o += ",\"userMaySwitchReadOnly\":" + std::string(boolText(s.userMaySwitchReadOnly));
    o += ",\"readOnly\":" + std::string(boolText(s.readOnly));
    o += ",\"connectionTime\":" + std::to_string(s.connectionTime);
    o += ",\"lastDisconnectionTime\":" + std::to_string(s.lastDisconnectionTime);
    o += ",\"usb\":" + storageJson(s.usb);
    o += ",\"sd\":" + storageJson(s.sd);
    o += ",\"records\":{";
    static const char* names[] = {"synchroKeys", "corporateKeys", "authEntries", "authGroups",
                                  nullptr, "corporateGroups", nullptr, nullptr};
    bool first = true;
    for (int i = 0; i < 8; ++i) {
        if (!names[i])
            continue;
        int used = 0;
        for (const auto& slot : s.stores[i])
            used += slot.used;
        o += std::string(first ? "" : ",") + "\"" + names[i] + "\":" + std::to_string(used);
        first = false;
    }
    int events = 0;
    for (const auto& e : s.events)
        events += e.used;
    o += ",\"events\":" + std::to_string(events) + "}";
    o += ",\"events\":[";
    // The event log in the order it was written.
    std::vector<const EventRecord*> ordered;
    for (const auto& e : s.events)
        if (e.used)
            ordered.push_back(&e);
    std::sort(ordered.begin(), ordered.end(), [](const EventRecord* a, const EventRecord* b) { return a->sequence < b->sequence; });
    for (size_t i = 0; i < ordered.size(); ++i)
        o += std::string(i ? "," : "") + "{\"type\":" + std::to_string(ordered[i]->type) + ",\"time\":"
            + std::to_string(ordered[i]->time) + "}";
    o += "]";
    o += ",\"streamActive\":" + std::string(boolText(runtime.streamActive));
    o += ",\"busyMs\":" + std::to_string(runtime.busyMs);
    o += ",\"busy\":" + std::string(boolText(runtime.busy));
    return o + "}";
}

} // namespace TavrixEmu
