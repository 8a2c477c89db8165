// Fuzzes the loader of the emulator's state file. The first byte says how
// the rest is taken: as a whole file (bit 0 clear), or as a file's body that
// the harness seals with a correct header and checksum (bit 0 set, bit 1 the
// format version 1 or 2), so the fuzzer gets past the checksum into the
// content checks. A state that loads must serialize, load back to the same
// bytes, and serve a token: its information reads and its status document.

#include "StatusDocument.h"
#include "TokenDevice.h"
#include "TokenState.h"
#include "tavrix_bytes.h"
#include "tavrix_constants.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace TavrixEmu;

namespace {

constexpr size_t kMagicSize = 8;  // then version and body length, 4 bytes each
constexpr size_t kDigestSize = 32;

// A file around `body`: the magic of a real state file, then version, body
// length, body and the body's SHA-256.
std::vector<uint8_t> seal(const uint8_t* body, size_t size, uint32_t version)
{
    static const std::vector<uint8_t> real = TokenState::fresh().serialize();
    std::vector<uint8_t> file(real.begin(), real.begin() + kMagicSize);
    uint8_t word[4];
    put_le32(word, version);
    file.insert(file.end(), word, word + 4);
    put_le32(word, uint32_t(size));
    file.insert(file.end(), word, word + 4);
    file.insert(file.end(), body, body + size);
    uint8_t digest[kDigestSize] = {};
    unsigned int length = 0;
    if (EVP_Digest(body, size, digest, &length, EVP_sha256(), nullptr) != 1 || length != kDigestSize)
        std::abort();
    file.insert(file.end(), digest, digest + kDigestSize);
    return file;
}

void readInformation(TokenDevice& device, uint8_t opcode, uint32_t length)
{
    uint8_t block[16] = {opcode};
    TokenDevice::Request rq;
    rq.cdb = block;
    rq.direction = 2;
    rq.length = length;
    TokenDevice::Response r = device.execute(rq);
    if (r.scsiStatus == TAVRIX_SCSI_GOOD && r.dataLength != length)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    ++data;
    --size;
    std::vector<uint8_t> file = (how & 1) ? seal(data, size, (how & 2) ? 2 : 1) : std::vector<uint8_t>(data, data + size);

    TokenState state;
    std::string error;
    if (!TokenState::deserialize(file.data(), file.size(), state, error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    std::vector<uint8_t> bytes = state.serialize();
    TokenState again;
    if (!TokenState::deserialize(bytes.data(), bytes.size(), again, error) || again.serialize() != bytes)
        std::abort();

    TokenDevice device(state, TokenDevice::Config());
    readInformation(device, TAVRIX_OP_GET_DEVICE_INFO, TAVRIX_DEVICE_INFO_REPLY_SIZE);
    readInformation(device, TAVRIX_OP_GET_STORAGE_INFO, TAVRIX_STORAGE_INFO_REPLY_SIZE);
    readInformation(device, TAVRIX_OP_GET_SECURITY_INFO, TAVRIX_SECURITY_INFO_REPLY_SIZE);
    if (StatusDocument::write(state, StatusDocument::Runtime()).empty())
        std::abort();
    return 0;
}
