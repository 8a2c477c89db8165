#include "dialogs/init/KeyBlock.h"

#include "device/ByteHelpers.h"

#include <QRandomGenerator>

#include <cassert>

namespace KeyBlock {

void generateRecord(Bytes& block, int index)
{
    assert(index >= 0 && index < recordCount);
    // Which values the record holds is key material too.
    bool used[256] = {};
    uint8_t* record = block + index * recordSize;
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < recordSize; ++i) {
        // Rejection keeps every value equally likely among the unused ones.
        unsigned value;
        do
            value = random->bounded(256u);
        while (used[value]);
        used[value] = true;
        record[i] = uint8_t(value);
    }
    scrubBytes(used, sizeof used);
}

void wipe(Bytes& block)
{
    scrubBytes(block, size);
}

} // namespace KeyBlock
