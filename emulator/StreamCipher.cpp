/*
 * Runs one OpenSSL keystream cipher at a time, held in a context that start() creates, transform()
 * advances and stop() frees. Data is changed in place, and the same call encrypts or decrypts
 * because both XOR with the keystream.
 */
#include "StreamCipher.h"

#include <openssl/evp.h>

#include <climits>

namespace TavrixEmu {

StreamCipher::StreamCipher() = default;

StreamCipher::~StreamCipher()
{
    stop();
}

const char* StreamCipher::algorithmName(int algorithm)
{
    switch (algorithm) {
    case Aes256Ctr: return "AES-256-CTR";
    case ChaCha20: return "ChaCha20";
    case Camellia256Ctr: return "Camellia-256-CTR";
    default: return "none";
    }
}

bool StreamCipher::start(int algorithm, const uint8_t key[32], const uint8_t iv[16])
{
    // Ends any running stream first, so a failed start, even for an unknown algorithm, leaves none
    // active.
    stop();
    const EVP_CIPHER* cipher = nullptr;
    switch (algorithm) {
    case Aes256Ctr: cipher = EVP_aes_256_ctr(); break;
    case ChaCha20: cipher = EVP_chacha20(); break;
    case Camellia256Ctr: cipher = EVP_camellia_256_ctr(); break;
    default: return false;
    }
    if (!cipher)
        return false;
    m_ctx = EVP_CIPHER_CTX_new();
    if (!m_ctx)
        return false;
    // ChaCha20's 16-byte IV is a 32-bit block counter followed by the nonce;
    // start its counter at 0 so the whole keystream is available.
    uint8_t ivCopy[16];
    for (int i = 0; i < 16; ++i)
        ivCopy[i] = iv[i];
    // For ChaCha20 only the last 12 bytes of iv therefore matter.
    if (algorithm == ChaCha20)
        ivCopy[0] = ivCopy[1] = ivCopy[2] = ivCopy[3] = 0;
    if (EVP_EncryptInit_ex(m_ctx, cipher, nullptr, key, ivCopy) != 1) {
        stop();
        return false;
    }
    m_algorithm = algorithm;
    return true;
}

bool StreamCipher::transform(uint8_t* data, size_t length)
{
    if (!m_ctx)
        return false;
    while (length > 0) {
        // EVP lengths are int, so large buffers go in pieces: 3 GiB takes three of 1073741823
        // bytes and one of 3.
        int chunk = length > size_t(INT_MAX / 2) ? INT_MAX / 2 : int(length);
        int out = 0;
        // On failure, earlier chunks stay transformed and the keystream position has moved past
        // them.
        if (EVP_EncryptUpdate(m_ctx, data, &out, data, chunk) != 1 || out != chunk)
            return false;
        data += chunk;
        length -= size_t(chunk);
    }
    return true;
}

void StreamCipher::stop()
{
    // The null check and reset make repeated calls harmless, as when the destructor follows an
    // explicit stop.
    if (m_ctx) {
        EVP_CIPHER_CTX_free(m_ctx);  // cleanses the key schedule
        m_ctx = nullptr;
    }
    m_algorithm = -1;
}

} // namespace TavrixEmu
