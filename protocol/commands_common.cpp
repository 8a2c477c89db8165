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
    const int rc = transport_close(slot);
    return result != 0 ? result : rc;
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
