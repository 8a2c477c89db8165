#include "dialogs/init/KeyBlock.h"

#include "device/ByteHelpers.h"

#include <QRandomGenerator>

namespace KeyBlock {

void appendGeneratedRecord(QByteArray& block)
{
    bool used[256] = {};
    char record[recordSize];
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < recordSize; ++i) {
        // Rejection keeps every value equally likely among the unused ones.
        unsigned value;
        do
            value = random->bounded(256u);
        while (used[value]);
        used[value] = true;
        record[i] = char(value);
    }
    block.append(record, recordSize);
    scrubBytes(record, recordSize);
}

void wipe(QByteArray& block)
{
    if (!block.isEmpty())
        scrubBytes(block.data(), block.size());
    block.clear();
}

} // namespace KeyBlock
