// Cipher stream commands of the virtual token.
#include "TokenDevice.h"

#include "token_commands.h"

#include <openssl/crypto.h>

#include <cstring>

namespace TavrixEmu {

using namespace TokenCommands;

namespace {

// Key derivation labels; part of the token's behaviour, so that a second
// token with the same key block or sentence derives the same stream key.
const char kRandomKeyLabel[] = "tavrix-emulator/random-stream-key";
const char kRandomIvLabel[] = "tavrix-emulator/random-stream-iv";
const char kSynchroKeyLabel[] = "tavrix-emulator/synchro-key";
const char kSynchroIvLabel[] = "tavrix-emulator/synchro-iv";
const char kCorporateIvLabel[] = "tavrix-emulator/corporate-iv";

} // namespace

// --- Streams ---------------------------------------------------------------

bool TokenDevice::startRandomStream(uint32_t keyReference)
{
    // The reference names a record of the key block (low 10 bits) and a
    // nonce (the rest); another token with the same key block derives the
    // same key from it.
    uint32_t record = keyReference % kKeyRecords;
    uint8_t ref[4];
    put_le32(ref, keyReference);
    const uint8_t* material = m_state.keyBlock.data() + record * 32;
    uint8_t key[32], iv[32];
    sha256(key, kRandomKeyLabel, sizeof kRandomKeyLabel, material, 32, ref, 4);
    sha256(iv, kRandomIvLabel, sizeof kRandomIvLabel, material, 32, ref, 4);
    bool ok = m_stream.start(StreamCipher::Aes256Ctr, key, iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok;
}

TokenDevice::Response TokenDevice::cmdRandomEncryptBegin(const Request& rq)
{
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 4)))
        return refuse(st);
    uint8_t r[4];
    if (!randomBytes(r, 4))
        return refuse(TAVRIX_ST_ERROR);
    uint32_t keyReference = get_le32(r);
    m_blockPending = false;
    if (!startRandomStream(keyReference))
        return refuse(TAVRIX_ST_ERROR);
    uint8_t o[TAVRIX_RANDOM_BEGIN_REPLY_SIZE] = {TAVRIX_REPLY_RANDOM_BEGIN, 0, 0, 0};
    put_le32(o + 4, keyReference);
    return reply(rq, o, sizeof o);
}

TokenDevice::Response TokenDevice::cmdRandomDecryptBegin(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 8)))
        return refuse(st);
    m_blockPending = false;
    if (!startRandomStream(get_le32(rq.cdb + 4)))
        return refuse(TAVRIX_ST_ERROR);
    return good();
}

TokenDevice::Response TokenDevice::cmdStoredBegin(const Request& rq)
{
    int family = rq.cdb[3];
    uint32_t number = get_le32(rq.cdb + 4);
    if (rq.length != 0 || (family != TAVRIX_KEY_FAMILY_SYNCHRO && family != TAVRIX_KEY_FAMILY_CORPORATE))
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (int st = needKeys())
        return refuse(st);
    if (int st = verifyPin(TAVRIX_PIN_KIND_USER, get_le32(rq.cdb + 8)))
        return refuse(st);
    int store = family == TAVRIX_KEY_FAMILY_SYNCHRO ? TAVRIX_STORE_SYNCHRO_KEYS : TAVRIX_STORE_CORPORATE_KEYS;
    const std::vector<RecordSlot>& slots = m_state.stores[store];
    if (number >= slots.size() || !slots[number].used)
        return refuse(TAVRIX_ST_WRONG_KEY_ID);
    const RecordSlot& slot = slots[number];
    uint8_t key[32], iv[32];
    int algorithm = StreamCipher::Aes256Ctr;
    if (family == TAVRIX_KEY_FAMILY_SYNCHRO) {
        // Sentence and algorithm alone make the key, so two tokens given the
        // same sentence and algorithm share it.
        algorithm = slot.extra;
        uint8_t alg = slot.extra;
        sha256(key, kSynchroKeyLabel, sizeof kSynchroKeyLabel, &alg, 1, slot.data.data() + 256, 256);
        sha256(iv, kSynchroIvLabel, sizeof kSynchroIvLabel, &alg, 1, slot.data.data() + 256, 256);
    } else {
        std::memcpy(key, slot.data.data() + 30, 32);
        sha256(iv, kCorporateIvLabel, sizeof kCorporateIvLabel, key, 32);
    }
    m_blockPending = false;
    bool ok = m_stream.start(algorithm, key, iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok ? good() : refuse(TAVRIX_ST_ERROR);
}

TokenDevice::Response TokenDevice::cmdBlockWrite(const Request& rq)
{
    uint32_t length = get_le32(rq.cdb + 4);
    if (rq.length == 0 || length != rq.length)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    if (!m_stream.active())
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    m_block.assign(rq.data, rq.data + length);
    // The cipher runs once the answer is out (runDeferredWork), while the
    // host takes it and sends its first poll.
    m_blockUntransformed = true;
    m_blockPending = true;
    startLongCommand(0);
    return good();
}

TokenDevice::Response TokenDevice::cmdBlockRead(const Request& rq)
{
    uint32_t length = get_le32(rq.cdb + 4);
    if (!m_blockPending)
        return refuse(TAVRIX_ST_ILLEGAL_SEQUENCE);
    if (length != rq.length || length != m_block.size())
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_blockPending = false;
    // Sent from where it lies; wiped once it is out (runDeferredWork), at
    // the latest on the way into the next command.
    Response r = good();
    r.data = m_block.data();
    r.dataLength = r.answerLength = length;
    m_blockToWipe = true;
    return r;
}

TokenDevice::Response TokenDevice::cmdStreamEnd(const Request& rq)
{
    if (rq.length != 0)
        return refuse(TAVRIX_ST_ILLEGAL_PARAMETERS);
    m_stream.stop();
    if (!m_block.empty())
        OPENSSL_cleanse(m_block.data(), m_block.size());
    m_blockPending = false;
    m_blockUntransformed = false;
    return good();
}

} // namespace TavrixEmu
