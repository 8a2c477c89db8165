#include "commands_common.h"

namespace tavrix_commands {

int open_command(int slot, bool withChallenge)
{
    int rc = transport_open(slot);
    if (rc != 0)
        return rc;
    if (withChallenge) {
        rc = get_challenge(slot);
        if (rc != 0) {
            transport_close(slot);
            return rc;
        }
    }
    return 0;
}

int close_command(int slot, int result)
{
    // The block may hold a PIN digest; with the challenge that is enough to
    // try PINs offline, so it is cleared while the lock is still held.
    new_command();
    const int rc = transport_close(slot);
    return result != 0 ? result : rc;
}

void scrub_data_area(uint32_t sent, uint32_t received)
{
    if (sent > TAVRIX_DATA_SIZE)
        sent = TAVRIX_DATA_SIZE;
    if (received > TAVRIX_DATA_SIZE)
        received = TAVRIX_DATA_SIZE;
    // explicit_bzero: a plain memset of memory not read again may be dropped.
    if (sent > 0)
        explicit_bzero(request_data(), sent);
    // The reply area is read-only to the commands but the transport's own
    // writable buffer; it is often the same memory as the request area.
    if (received > 0)
        explicit_bzero(const_cast<uint8_t*>(reply_data()), received);
}

int build_command(uint8_t opcode, const uint8_t* pin, int pinKind, int digestOffset, uint8_t** cdb)
{
    if (pin != nullptr && !kind_valid(pinKind))
        return TAVRIX_E_WRONG_ARGUMENTS;
    uint8_t* block = new_command();
    block[0] = opcode;
    if (pin != nullptr)
        put_le32(block + digestOffset, pin_digest(pinKind, pin));
    *cdb = block;
    return 0;
}

} // namespace tavrix_commands
