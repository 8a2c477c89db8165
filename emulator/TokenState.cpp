/*
 * Builds, wipes, saves and reloads the in-memory state of a virtual token. Serializing writes the
 * fields in one fixed order with no tags, and deserializing reads the same order through a
 * bounds-checked reader, so the two must change together, along with the format version. Record
 * slots take their size from one helper that clearing, saving and loading share. Whether a private
 * disk counts as the token's own is derived from a fingerprint of the loaded key block, so it has
 * to be refreshed after that block changes. Loading does this itself as its last step before
 * handing the state over.
 */
#include "TokenState.h"

#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace TavrixEmu {

namespace {

const char kMagic[8] = {'T', 'V', 'X', 'E', 'M', 'U', 'S', 'T'};
// 2: each storage keeps the fingerprint of the keys its private disk was made
// with. Files of version 1 are still read.
constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kOldestFormatVersion = 1;
// Hashed ahead of the key block, terminating NUL included because sizeof is used. Changing the
// text changes the fingerprints, and disks recorded in existing state files would then no longer
// match their keys.
const char kKeyFingerprintLabel[] = "tavrix-emulator/key-block-fingerprint";
// 8 bytes of magic + 4 of version + 4 of body length = 16.
constexpr size_t kHeaderSize = 16;  // magic, version, body length
constexpr size_t kDigestSize = 32;
constexpr size_t kMaxBody = 16u * 1024u * 1024u;

void putU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

// Integers are stored little-endian, so the format does not depend on the host's byte order.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    out.insert(out.end(), b, b + 4);
}

void putBytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

template <size_t N>
void putArray(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) { putBytes(out, a.data(), N); }

// Bounds-checked reader: every read fails once the body is exhausted.
class Reader {
public:
    // m_off never passes m_n, because it advances only after a check. The subtraction m_n - m_off
    // used in those checks therefore cannot wrap.
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool u8(uint8_t& v)
    {
        if (m_n - m_off < 1) return fail();
        v = m_p[m_off++];
        return true;
    }
    // Only 0 and 1 are accepted; a byte of 2, for instance, fails the read instead of counting as
    // true.
    bool flag(bool& v)
    {
        uint8_t b = 0;
        if (!u8(b) || b > 1) return fail();
        v = b != 0;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (m_n - m_off < 4) return fail();
        v = get_le32(m_p + m_off);
        m_off += 4;
        return true;
    }
    bool bytes(uint8_t* dst, size_t n)
    {
        // Comparing n with what is left, rather than m_off + n with the total, keeps a huge n from
        // overflowing the check.
        if (m_n - m_off < n) return fail();
        std::memcpy(dst, m_p + m_off, n);
        m_off += n;
        return true;
    }
    template <size_t N>
    bool array(std::array<uint8_t, N>& a) { return bytes(a.data(), N); }
    bool atEnd() const { return m_off == m_n; }

private:
    bool fail() { return false; }
    const uint8_t* m_p;
    size_t m_n;
    size_t m_off = 0;
};

// getStorage must read these fields in exactly this order and with these widths.
void putStorage(std::vector<uint8_t>& out, const StorageState& s)
{
    putU8(out, s.present);
    putU32(out, s.totalSectors);
    putU8(out, s.initialized);
    putU8(out, s.ownKeys);
    putU8(out, s.newCard);
    putU8(out, s.mounted);
    putU32(out, s.publicSectors);
    putU32(out, s.privateSectors);
    putArray(out, s.publicLabel);
    putArray(out, s.privateLabel);
    putArray(out, s.flashName);
    putArray(out, s.diskKeys);
}

bool getStorage(Reader& r, StorageState& s, uint32_t version)
{
    // Version 1 bodies have no diskKeys, so the field keeps its zeros and deserialize fills it in
    // afterwards. The sector sum is taken in 64 bits: in 32 bits, 0xFFFFFFFF + 1 would wrap to 0
    // and pass as fitting the storage.
    return r.flag(s.present) && r.u32(s.totalSectors) && r.flag(s.initialized) && r.flag(s.ownKeys)
        && r.flag(s.newCard) && r.flag(s.mounted) && r.u32(s.publicSectors) && r.u32(s.privateSectors)
        && r.array(s.publicLabel) && r.array(s.privateLabel) && r.array(s.flashName)
        && (version < 2 || r.array(s.diskKeys))
        && uint64_t(s.publicSectors) + s.privateSectors <= s.totalSectors;
}

bool sha256(const uint8_t* p, size_t n, uint8_t out[32])
{
    unsigned int len = 0;
    return EVP_Digest(p, n, out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

} // namespace

// The stores and the event log get their full number of unused slots at once, so deserialize can
// check slot indexes against the container sizes.
TokenState::TokenState()
{
    clearStores();
    events.assign(TAVRIX_SLOTS_EVENT_LOG, EventRecord());
}

TokenState::~TokenState()
{
    wipeSecrets();
}

// Freeing a vector does not clear its memory, and a plain memset just before destruction may be
// optimised away, hence OPENSSL_cleanse. Copies of a state own their own buffers, and each wipes
// its own when destroyed.
void TokenState::wipeSecrets()
{
    if (!keyBlock.empty())
        OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
    OPENSSL_cleanse(userPin.data(), userPin.size());
    OPENSSL_cleanse(adminPin.data(), adminPin.size());
    OPENSSL_cleanse(alarmPin.data(), alarmPin.size());
    for (auto& store : stores)
        for (auto& slot : store)
            if (!slot.data.empty())
                OPENSSL_cleanse(slot.data.data(), slot.data.size());
}

TokenState TokenState::fresh()
{
    TokenState s;
    if (RAND_bytes(s.serial.data(), int(s.serial.size())) != 1) {
        // Without a random source there is no sound serial; fall back on a
        // time-derived one rather than failing the whole start.
        uint64_t t = uint64_t(time(nullptr));
        // The serial has 12 bytes but the time only 8, so bytes 8 to 11 reuse time bytes 0 to 3.
        // The XOR with i * 37 keeps them from simply repeating: byte 0 is mixed with 0, byte 8
        // with 296 mod 256 = 40.
        for (size_t i = 0; i < s.serial.size(); ++i)
            s.serial[i] = uint8_t(t >> ((i % 8) * 8)) ^ uint8_t(i * 37);
    }
    s.usb.present = true;
    // 64 * 2048 sectors of 512 bytes make 64 MiB; the card below gets 128 MiB.
    s.usb.totalSectors = 64u * 2048u;
    // Copies the 13 characters without a terminator; the remaining 3 bytes of the 16-byte field
    // stay zero.
    std::memcpy(s.usb.flashName.data(), "Virtual flash", 13);
    s.sd.present = true;
    s.sd.totalSectors = 128u * 2048u;
    return s;
}

std::string TokenState::serialHex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : serial) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// An unknown store number yields 0 slots rather than an error.
uint32_t TokenState::slotCount(int store)
{
    switch (store) {
    case TAVRIX_STORE_SYNCHRO_KEYS: return TAVRIX_SLOTS_SYNCHRO_KEYS;
    case TAVRIX_STORE_CORPORATE_KEYS: return TAVRIX_SLOTS_CORPORATE_KEYS;
    case TAVRIX_STORE_AUTH_ENTRIES: return TAVRIX_SLOTS_AUTH_ENTRIES;
    case TAVRIX_STORE_AUTH_GROUPS: return TAVRIX_SLOTS_AUTH_GROUPS;
    case TAVRIX_STORE_AUTH_PASSWORDS: return TAVRIX_SLOTS_AUTH_PASSWORDS;
    case TAVRIX_STORE_CORPORATE_GROUPS: return TAVRIX_SLOTS_CORPORATE_GROUPS;
    case TAVRIX_STORE_RESERVED_6: return TAVRIX_SLOTS_RESERVED_6;
    case TAVRIX_STORE_EVENT_LOG: return TAVRIX_SLOTS_EVENT_LOG;
    default: return 0;
    }
}

// Stores without a case here yield 0, which clearStores takes as "keeps no slots".
uint32_t TokenState::addSize(int store)
{
    switch (store) {
    case TAVRIX_STORE_SYNCHRO_KEYS: return TAVRIX_ADD_SIZE_SYNCHRO_KEY;
    case TAVRIX_STORE_CORPORATE_KEYS: return TAVRIX_ADD_SIZE_CORPORATE_KEY;
    case TAVRIX_STORE_AUTH_ENTRIES: return TAVRIX_ADD_SIZE_AUTH_ENTRY;
    // Groups keep their membership bitmap behind the name.
    case TAVRIX_STORE_AUTH_GROUPS: return TAVRIX_ADD_SIZE_AUTH_GROUP;
    case TAVRIX_STORE_CORPORATE_GROUPS: return TAVRIX_ADD_SIZE_CORPORATE_GROUP;
    default: return 0;
    }
}

// Length of a slot's data in memory and in the file. The file carries no record length, so a used
// slot must hold exactly this many bytes or everything after it is read at the wrong offset.
static uint32_t storedSize(int store)
{
    if (store == TAVRIX_STORE_AUTH_GROUPS)
        return TAVRIX_ADD_SIZE_AUTH_GROUP + TAVRIX_AUTH_MEMBER_BITMAP_SIZE;
    return TokenState::addSize(store);
}

void TokenState::clearStores()
{
    // Stores 4 (passwords, part of the entries), 6 and 7 keep no slots here.
    for (int i = 0; i < 8; ++i) {
        // The data is wiped first because clear() destroys the slots and releases their buffers.
        for (auto& slot : stores[i])
            if (!slot.data.empty())
                OPENSSL_cleanse(slot.data.data(), slot.data.size());
        stores[i].clear();
        if (storedSize(i) > 0)
            stores[i].assign(slotCount(i), RecordSlot());
    }
}

// PINs, attempt counters and the event log are left alone. The storages also keep their diskKeys,
// so loading the same key block again can restore ownership.
void TokenState::eraseKeysAndRecords()
{
    if (!keyBlock.empty())
        OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
    keyBlock.clear();
    keysSet = false;
    clearStores();
    usb.mounted = false;
    sd.mounted = false;
    // Has to come after keysSet is cleared; with no keys set, both disks stop counting as the
    // token's own.
    refreshDiskOwnership();
}

// Identity, firmware, attempt counters, storage layout and the event log survive; a caller that
// wants full attempts again has to reset the counters itself.
void TokenState::eraseSecurity()
{
    eraseKeysAndRecords();
    OPENSSL_cleanse(userPin.data(), userPin.size());
    OPENSSL_cleanse(adminPin.data(), adminPin.size());
    OPENSSL_cleanse(alarmPin.data(), alarmPin.size());
    userPin.fill(0);
    adminPin.fill(0);
    alarmPin.fill(0);
    userPinSet = adminPinSet = alarmPinSet = false;
    nameSet = false;
    name.fill(0);
    userMaySwitchReadOnly = true;
    readOnly = false;
}

// All zeros means "no fingerprint", both when no keys are set and when hashing fails, so callers
// must not treat two zero values as a match.
std::array<uint8_t, 32> TokenState::keyFingerprint() const
{
    std::array<uint8_t, 32> out{};
    if (!keysSet || keyBlock.empty())
        return out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1
        && EVP_DigestUpdate(ctx, kKeyFingerprintLabel, sizeof kKeyFingerprintLabel) == 1
        && EVP_DigestUpdate(ctx, keyBlock.data(), keyBlock.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1
        && len == out.size();
    EVP_MD_CTX_free(ctx);
    if (!ok)
        out.fill(0);
    return out;
}

static bool allZero(const std::array<uint8_t, 32>& a)
{
    for (uint8_t b : a)
        if (b)
            return false;
    return true;
}

// Records the current fingerprint in the storage passed in, not in this object. If no fingerprint
// can be made, the disk is not marked as owned.
void TokenState::claimPrivateDisk(StorageState& storage) const
{
    storage.diskKeys = keyFingerprint();
    storage.ownKeys = keysSet && !allZero(storage.diskKeys);
}

void TokenState::refreshDiskOwnership()
{
    const std::array<uint8_t, 32> current = keyFingerprint();
    // A disk claimed under key block A loses ownership when B is loaded and regains it when A
    // returns. The zero check matters because a storage that never had a private disk holds zeros
    // too, which would equal the result of a failed hash.
    for (StorageState* s : {&usb, &sd})
        s->ownKeys = keysSet && s->initialized && s->privateSectors > 0 && !allZero(current) && s->diskKeys == current;
}

// Once the log is full, the oldest entry is overwritten: after slot 511 of 512 comes slot 0. The
// sequence number keeps counting, starting at 1, so the order can still be told after a wrap.
void TokenState::appendEvent(uint32_t type, uint32_t time)
{
    if (events.size() != TAVRIX_SLOTS_EVENT_LOG)
        events.assign(TAVRIX_SLOTS_EVENT_LOG, EventRecord());
    EventRecord& e = events[nextEventSlot % TAVRIX_SLOTS_EVENT_LOG];
    e.used = true;
    e.sequence = ++eventSequence;
    e.time = time;
    e.type = type;
    nextEventSlot = (nextEventSlot + 1) % TAVRIX_SLOTS_EVENT_LOG;
}

std::vector<uint8_t> TokenState::serialize() const
{
    std::vector<uint8_t> body;
    body.reserve(64 * 1024);
    putArray(body, serial);
    putU32(body, mode);
    putU32(body, firmwareVersion);
    putU8(body, firmwareValid);
    putU8(body, keysSet);
    // Neither a length nor a placeholder is written: the reader takes TAVRIX_KEY_BLOCK_SIZE bytes
    // if the flag is set and none otherwise, so keyBlock must have that size whenever keysSet is
    // true.
    if (keysSet)
        putBytes(body, keyBlock.data(), keyBlock.size());
    putU8(body, userPinSet);
    putU8(body, adminPinSet);
    putU8(body, alarmPinSet);
    putArray(body, userPin);
    putArray(body, adminPin);
    putArray(body, alarmPin);
    putU8(body, maxAttempts);
    putU8(body, userAttempts);
    putU8(body, adminAttempts);
    putU8(body, nameSet);
    putArray(body, name);
    putU8(body, userMaySwitchReadOnly);
    putU8(body, readOnly);
    putU32(body, connectionTime);
    putU32(body, lastDisconnectionTime);
    putStorage(body, usb);
    putStorage(body, sd);
    // Only used slots are written, each preceded by its index. With slots 2 and 5 in use, the
    // store becomes the count 2, then 2 with its record, then 5 with its record; a store without
    // slots is just the count 0.
    for (int i = 0; i < 8; ++i) {
        uint32_t used = 0;
        for (const auto& slot : stores[i])
            used += slot.used;
        putU32(body, used);
        for (uint32_t n = 0; n < stores[i].size(); ++n) {
            const RecordSlot& slot = stores[i][n];
            if (!slot.used)
                continue;
            putU32(body, n);
            putU8(body, slot.extra);
            putBytes(body, slot.data.data(), slot.data.size());
        }
    }
    putU32(body, nextEventSlot);
    putU32(body, eventSequence);
    uint32_t usedEvents = 0;
    for (const auto& e : events)
        usedEvents += e.used;
    putU32(body, usedEvents);
    for (uint32_t n = 0; n < events.size(); ++n) {
        if (!events[n].used)
            continue;
        putU32(body, n);
        putU32(body, events[n].sequence);
        putU32(body, events[n].time);
        putU32(body, events[n].type);
    }

    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + body.size() + kDigestSize);
    putBytes(out, reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
    putU32(out, kFormatVersion);
    putU32(out, uint32_t(body.size()));
    putBytes(out, body.data(), body.size());
    uint8_t digest[kDigestSize];
    sha256(body.data(), body.size(), digest);
    putBytes(out, digest, kDigestSize);
    // This wipes the working copy only. The returned blob still contains the key block and PINs,
    // so the caller has to handle it as secret.
    OPENSSL_cleanse(body.data(), body.size());
    return out;
}

// Checks run from the outside in: magic, minimum size, version, exact length, checksum, then the
// fields. On failure `error` is set and `out` is left untouched.
bool TokenState::deserialize(const uint8_t* data, size_t length, TokenState& out, std::string& error)
{
    if (length < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "not a virtual token state file (wrong magic)";
        return false;
    }
    if (length < kHeaderSize + kDigestSize) {
        error = "state file is truncated";
        return false;
    }
    Reader header(data + sizeof kMagic, 8);
    uint32_t version = 0, bodyLength = 0;
    // These two reads cannot fail, as the length check above guarantees the full header.
    header.u32(version);
    header.u32(bodyLength);
    if (version < kOldestFormatVersion || version > kFormatVersion) {
        error = "state file has an unsupported format version " + std::to_string(version);
        return false;
    }
    // The cap is tested before the sum, which therefore cannot overflow. The length must match
    // exactly: a body of 100 bytes needs a file of 16 + 100 + 32 = 148.
    if (bodyLength > kMaxBody || length != kHeaderSize + size_t(bodyLength) + kDigestSize) {
        error = "state file is truncated or has trailing bytes";
        return false;
    }
    const uint8_t* body = data + kHeaderSize;
    uint8_t digest[kDigestSize];
    if (!sha256(body, bodyLength, digest) || std::memcmp(digest, body + bodyLength, kDigestSize) != 0) {
        error = "state file is corrupt (checksum mismatch)";
        return false;
    }

    TokenState s;
    Reader r(body, bodyLength);
    bool ok = r.array(s.serial) && r.u32(s.mode) && r.u32(s.firmwareVersion) && r.flag(s.firmwareValid)
        && r.flag(s.keysSet);
    if (ok && s.keysSet) {
        s.keyBlock.assign(TAVRIX_KEY_BLOCK_SIZE, 0);
        ok = r.bytes(s.keyBlock.data(), s.keyBlock.size());
    }
    // The && chain reads strictly left to right, so the attempt limits are compared only after all
    // three counters have been read. A maximum of 0 is refused, as is a counter above the maximum.
    ok = ok && r.flag(s.userPinSet) && r.flag(s.adminPinSet) && r.flag(s.alarmPinSet) && r.array(s.userPin)
        && r.array(s.adminPin) && r.array(s.alarmPin) && r.u8(s.maxAttempts) && s.maxAttempts > 0 && r.u8(s.userAttempts) && r.u8(s.adminAttempts)
        && r.flag(s.nameSet) && r.array(s.name) && r.flag(s.userMaySwitchReadOnly) && r.flag(s.readOnly)
        && s.userAttempts <= s.maxAttempts && s.adminAttempts <= s.maxAttempts
        && r.u32(s.connectionTime) && r.u32(s.lastDisconnectionTime) && getStorage(r, s.usb, version) && getStorage(r, s.sd, version);
    ok = ok && (s.mode == TAVRIX_MODE_LOADER || s.mode == TAVRIX_MODE_FIRMWARE);
    for (int i = 0; ok && i < 8; ++i) {
        uint32_t used = 0;
        // Stores that keep no slots have size 0 here, so any count but 0 is refused for them.
        ok = r.u32(used) && used <= s.stores[i].size();
        for (uint32_t k = 0; ok && k < used; ++k) {
            uint32_t n = 0;
            // An index may appear only once; a repeated one finds its slot already used and fails
            // the load.
            ok = r.u32(n) && n < s.stores[i].size() && !s.stores[i][n].used;
            if (!ok)
                break;
            RecordSlot& slot = s.stores[i][n];
            slot.used = true;
            slot.data.assign(storedSize(i), 0);
            ok = r.u8(slot.extra) && r.bytes(slot.data.data(), slot.data.size());
        }
    }
    uint32_t usedEvents = 0;
    ok = ok && r.u32(s.nextEventSlot) && s.nextEventSlot < TAVRIX_SLOTS_EVENT_LOG && r.u32(s.eventSequence)
        && r.u32(usedEvents) && usedEvents <= TAVRIX_SLOTS_EVENT_LOG;
    for (uint32_t k = 0; ok && k < usedEvents; ++k) {
        uint32_t n = 0;
        ok = r.u32(n) && n < TAVRIX_SLOTS_EVENT_LOG && !s.events[n].used;
        if (!ok)
            break;
        EventRecord& e = s.events[n];
        e.used = true;
        ok = r.u32(e.sequence) && r.u32(e.time) && r.u32(e.type);
    }
    // Leftover bytes are an error too, since they mean that the body does not have the layout just
    // read.
    if (!ok || !r.atEnd()) {
        error = "state file content is inconsistent";
        return false;
    }
    // Must run before the refresh below: with diskKeys still zero, the refresh would clear
    // ownership of every disk from a version 1 file.
    if (version < 2) {
        // Before fingerprints, a disk marked as this token's was made with
        // the key block loaded now.
        for (StorageState* st : {&s.usb, &s.sd})
            if (st->ownKeys)
                s.claimPrivateDisk(*st);
    }
    // Ownership is worked out again from the fingerprints, so the stored ownKeys flag does not
    // decide it for version 2 files.
    s.refreshDiskOwnership();
    out = s;
    return true;
}

} // namespace TavrixEmu
