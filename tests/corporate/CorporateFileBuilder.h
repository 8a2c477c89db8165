#ifndef TAVRIX_TESTS_CORPORATE_FILE_BUILDER_H
#define TAVRIX_TESTS_CORPORATE_FILE_BUILDER_H

// Assembles corporate key database files byte by byte, independently of the
// writer, so that the reader can be fed files the writer never makes.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace CorporateTest {

inline void putLe32(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(uint8_t(value >> (8 * i)));
}

inline uint32_t le32(const QByteArray& bytes, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + i]);
    return v;
}

inline uint32_t be32(const QByteArray& bytes, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | uint8_t(bytes[at + i]);
    return v;
}

// A file in the writer's layout: header, key table at 64, group table,
// directory. Group i gets digest bytes (i + 1) and key values whose bytes
// are (16 * i + k + 1); digests and reserved bytes are filled with markers.
struct Layout
{
    QByteArray bytes;
    int groupTableOffset = 0;
    int directoryOffset = 0;
    int groupRecordAt(int group) const { return groupTableOffset + 264 * group; }
    int entryAt(int entry) const { return directoryOffset + 16 * entry; }
};

inline Layout buildFile(const QList<QPair<QString, int>>& groups)
{
    Layout layout;
    QByteArray keys;
    QByteArray records;
    for (int g = 0; g < groups.size(); ++g) {
        QByteArray record(264, '\0');
        record.replace(0, 28, QByteArray(28, char(g + 1)));
        const QByteArray name = groups[g].first.toUtf8();
        record.replace(28, name.size(), name);
        putLe32(record, 256, uint32_t(keys.size()));
        putLe32(record, 260, uint32_t(groups[g].second * 64));
        for (int k = 0; k < groups[g].second; ++k) {
            QByteArray key(64, '\0');
            key.replace(0, 32, QByteArray(32, char(16 * g + k + 1)));
            key.replace(32, 28, QByteArray(28, char(0xD0 + k)));
            keys += key;
        }
        records += record;
    }
    QByteArray header(64, '\0');
    header.replace(0, 4, "tvxc");
    header[7] = 1;
    layout.groupTableOffset = 64 + keys.size();
    layout.directoryOffset = layout.groupTableOffset + records.size();
    putLe32(header, 16, uint32_t(layout.directoryOffset));
    putLe32(header, 20, 16);
    putLe32(header, 24, 3);
    header[28] = 1;
    QByteArray directory(48, '\0');
    putLe32(directory, 0, uint32_t(layout.groupTableOffset));
    putLe32(directory, 4, uint32_t(records.size()));
    putLe32(directory, 8, 1);
    putLe32(directory, 12, 1);
    putLe32(directory, 16, 64);
    putLe32(directory, 20, uint32_t(keys.size()));
    putLe32(directory, 24, 2);
    layout.bytes = header + keys + records + directory;
    return layout;
}

} // namespace CorporateTest

#endif
