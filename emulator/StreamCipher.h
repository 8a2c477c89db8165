/*
 * One running cipher stream of the token: a keystream cipher from OpenSSL's
 * libcrypto whose position carries over from block to block, so the
 * ciphertext has exactly the plaintext's length and encryption and
 * decryption are the same operation.
 */
#ifndef TAVRIX_EMULATOR_STREAMCIPHER_H
#define TAVRIX_EMULATOR_STREAMCIPHER_H

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace TavrixEmu {

class StreamCipher {
public:
    // Algorithm numbers as the token's synchro keys carry them.
    enum Algorithm { Aes256Ctr = 0, ChaCha20 = 1, Camellia256Ctr = 2, AlgorithmCount = 3 };

    StreamCipher();
    ~StreamCipher();
    StreamCipher(const StreamCipher&) = delete;
    StreamCipher& operator=(const StreamCipher&) = delete;

    static const char* algorithmName(int algorithm);

    // 32-byte key, 16-byte initial counter/nonce.
    bool start(int algorithm, const uint8_t key[32], const uint8_t iv[16]);
    bool transform(uint8_t* data, size_t length);
    void stop();
    bool active() const { return m_ctx != nullptr; }
    int algorithm() const { return m_algorithm; }

private:
    evp_cipher_ctx_st* m_ctx = nullptr;
    int m_algorithm = -1;
};

} // namespace TavrixEmu

#endif
