/*
 * Loads and saves a binary database of corporate key groups whose key values are stored in the
 * clear. Reading goes from the header to the directory, from there to the group table and the key
 * table it links to, then to the key block of each group. Saving plans the records, lays out the
 * whole file in memory, writes it to a temporary file and renames that over the target; only then
 * do the groups in memory take the new records. The reader and the writer use the same field
 * positions, so readGroups and layOut have to change together.
 */
#include "corporate/CorporateKeyDatabaseFile.h"

#include "device/ByteHelpers.h"
#include "protocol/tavrix_bytes.h"
#include "protocol/tavrix_io.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NS_CorporateKeyManager {

namespace {

const char kMagic[4] = {'t', 'v', 'x', 'c'};
const int kGroupRecordSize = ExternalCorporateKeyGroup::GroupRecordSize;
const int kKeyRecordSize = ExternalCorporateKeyGroup::KeyRecordSize;
// The length of a SHA-224 digest, which planGroups copies in full.
const int kDigestSize = 28;
const int kKeyValueSize = 32;
// What follows the 4 magic bytes and three 32-bit words, making 64 header bytes read in all. Only
// the first 14 bytes of this tail are interpreted.
const int kHeaderTailSize = 48;
// Names tried after path + ".part": ".part1" to ".part<this>".
const int kMaxTemporarySuffix = 100000;

// Call this before a key buffer is freed or reassigned: a vector releases its memory without
// clearing it.
void scrub(std::vector<uint8_t>& bytes)
{
    scrubBytes(bytes.data(), int(bytes.size()));
}

// ---- reading ----

enum class ReadFailure {
    // Also the result for a file of another version or directory format, which is skipped without
    // an error and adds no groups.
    None,
    Open,
    Invalid,
    ShortRead,
    Damaged,
    BadOffset,
    NoGroupTable,
    NoKeyTable,
    GroupTableSize,
    KeyTableSize,
    GroupKeySize
};

// Free functions have no translation context of their own, so the texts borrow that of
// CorporateKeyDatabaseFile. There is no default label: a new failure value without a case here
// would produce an empty message.
QString readMessage(ReadFailure failure, const QString& name)
{
    switch (failure) {
    case ReadFailure::None:
        break;
    case ReadFailure::Open:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: couldn't open file \"%1\" for reading.").arg(name);
    case ReadFailure::Invalid:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: invalid file \"%1\".").arg(name);
    case ReadFailure::ShortRead:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: couldn't read data from file \"%1\".").arg(name);
    case ReadFailure::Damaged:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\".").arg(name);
    case ReadFailure::BadOffset:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: invalid offset in file \"%1\".").arg(name);
    case ReadFailure::NoGroupTable:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": corporate key group "
                     "table not found.").arg(name);
    case ReadFailure::NoKeyTable:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": corporate key table "
                     "not found.").arg(name);
    case ReadFailure::GroupTableSize:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate key "
                     "group table size.").arg(name);
    case ReadFailure::KeyTableSize:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate key "
                     "table size.").arg(name);
    case ReadFailure::GroupKeySize:
        return CorporateKeyDatabaseFile::tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate key "
                     "size of group.").arg(name);
    }
    return QString();
}

// Reads exactly `length` bytes at the current position. A length beyond what
// the device still holds fails before anything is allocated.
bool readExact(QIODevice* device, qint64 length, std::vector<uint8_t>* out)
{
    // Comparing with the bytes left, rather than adding the length to the position, keeps a huge
    // length from overflowing. A length of 0 passes even at the end of the device and yields an
    // empty buffer.
    if (length < 0 || length > device->size() - device->pos())
        return false;
    out->assign(size_t(length), 0);
    qint64 done = 0;
    // A device may return fewer bytes than asked for, so the loop goes on until the count is
    // complete; 0 or an error before that fails the read.
    while (done < length) {
        const qint64 n = device->read(reinterpret_cast<char*>(out->data()) + done, length - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Positions are 32-bit signed values in the file; a negative one cannot be
// sought to. A position past the end is left to the following read, which
// comes up short.
ReadFailure seekTo(QIODevice* device, qint64 position)
{
    if (position < 0)
        return ReadFailure::BadOffset;
    // A position equal to the size is accepted, so an empty table or key block may sit at the very
    // end of the file.
    if (position > device->size())
        return ReadFailure::ShortRead;
    return device->seek(position) ? ReadFailure::None : ReadFailure::BadOffset;
}

// One directory entry, decoded from four little-endian 32-bit words. `offset` counts from the
// start of the file, and `link` is the index of another entry in the same directory.
struct DirectoryEntry
{
    int32_t offset;
    uint32_t size;
    uint32_t type;
    uint32_t link;
};

// Reads the header from the current position but seeks to absolute offsets afterwards, so the
// device has to stand at its start. The list in `groups` is touched only on full success; the new
// groups then belong to the caller.
ReadFailure readGroups(QIODevice* device, QList<ExternalCorporateKeyGroup*>* groups)
{
    std::vector<uint8_t> head;
    // A file too short to hold the magic is reported like one with the wrong magic.
    if (!readExact(device, 4, &head) || std::memcmp(head.data(), kMagic, 4) != 0)
        return ReadFailure::Invalid;
    std::vector<uint8_t> words;
    if (!readExact(device, 12, &words))
        return ReadFailure::ShortRead;
    // The words at 8 and 12 are reserved.
    if (get_be32(words.data()) != uint32_t(CorporateKeyDatabaseFile::Version))
        return ReadFailure::None;

    std::vector<uint8_t> tail;
    if (!readExact(device, kHeaderTailSize, &tail))
        return ReadFailure::ShortRead;
    // Tail offsets are file offsets minus 16: layOut puts these fields at 16, 20, 24 and 28.
    const int32_t directoryOffset = int32_t(get_le32(tail.data()));
    const uint32_t entrySize = get_le32(tail.data() + 4);
    const uint32_t entryCount = get_le32(tail.data() + 8);
    const uint16_t directoryFormat = get_le16(tail.data() + 12);
    // entryAt below decodes with a fixed stride, so a file with any other entry size cannot be
    // walked.
    if (entrySize != uint32_t(CorporateKeyDatabaseFile::DirectoryEntrySize))
        return ReadFailure::Damaged;
    ReadFailure failure = seekTo(device, directoryOffset);
    if (failure != ReadFailure::None)
        return failure;
    if (directoryFormat != CorporateKeyDatabaseFile::DirectoryFormat)
        return ReadFailure::None;

    std::vector<uint8_t> directory;
    // The product is taken in 64 bits, so a large entryCount cannot wrap to a small length;
    // readExact then rejects it before allocating.
    if (!readExact(device, qint64(entryCount) * CorporateKeyDatabaseFile::DirectoryEntrySize, &directory))
        return ReadFailure::ShortRead;
    // Does no bounds check of its own: callers pass an index below entryCount.
    auto entryAt = [&directory](uint32_t index) {
        const uint8_t* p = directory.data() + size_t(index) * CorporateKeyDatabaseFile::DirectoryEntrySize;
        return DirectoryEntry{int32_t(get_le32(p)), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12)};
    };
    bool found = false;
    DirectoryEntry groupTable{};
    for (uint32_t i = 0; i < entryCount; ++i) {
        const DirectoryEntry entry = entryAt(i);
        if (entry.type != uint32_t(CorporateKeyDatabaseFile::GroupTableType))
            continue;
        // Two group tables would leave it open which one counts, so the file is refused instead of
        // taking the first.
        if (found)
            return ReadFailure::Damaged;
        found = true;
        groupTable = entry;
    }
    if (!found)
        return ReadFailure::NoGroupTable;
    // The linked entry is the key table whatever its type says.
    if (groupTable.link == 0 || groupTable.link >= entryCount)
        return ReadFailure::NoKeyTable;
    // Supplies the base for the key block offsets, which the group records store relative to the
    // start of this table.
    const DirectoryEntry keyTable = entryAt(groupTable.link);
    // A size of 0 passes and gives a database without groups.
    if (groupTable.size % kGroupRecordSize != 0)
        return ReadFailure::GroupTableSize;
    if (keyTable.size % kKeyRecordSize != 0)
        return ReadFailure::KeyTableSize;

    failure = seekTo(device, groupTable.offset);
    if (failure != ReadFailure::None)
        return failure;
    std::vector<uint8_t> records;
    if (!readExact(device, groupTable.size, &records))
        return ReadFailure::ShortRead;

    // Groups gather here first, so that a failure halfway can delete them all and leave the
    // caller's list as it was.
    QList<ExternalCorporateKeyGroup*> read;
    auto discard = [&read](ReadFailure why) {
        qDeleteAll(read);
        return why;
    };
    // Key blocks of a written file never overlap, so together they are no
    // larger than the file; blocks that share bytes could otherwise make a
    // small file claim many times its size in key copies.
    qint64 keyBytes = 0;
    for (size_t at = 0; at < records.size(); at += kGroupRecordSize) {
        const uint8_t* record = records.data() + at;
        const uint32_t blockOffset = get_le32(record + ExternalCorporateKeyGroup::KeyBlockOffsetAt);
        const uint32_t blockSize = get_le32(record + ExternalCorporateKeyGroup::KeyBlockSizeAt);
        if (blockSize % kKeyRecordSize != 0)
            return discard(ReadFailure::GroupKeySize);
        // Added in 64 bits to avoid wrapping: a table at 64 and a block offset of 120 seek to 184.
        failure = seekTo(device, qint64(keyTable.offset) + qint64(blockOffset));
        if (failure != ReadFailure::None)
            return discard(failure);
        std::vector<uint8_t> keys;
        if (!readExact(device, blockSize, &keys))
            return discard(ReadFailure::ShortRead);
        keyBytes += blockSize;
        if (keyBytes > device->size()) {
            // No group owns this buffer yet, so discard() would not reach it.
            scrub(keys);
            return discard(ReadFailure::Damaged);
        }
        // The raw record is kept beside the decoded name, so a later save can copy an unchanged
        // group byte for byte except for its key block position and size.
        read.append(new ExternalCorporateKeyGroup(ExternalCorporateKeyGroup::decodeName(
                                                      record + ExternalCorporateKeyGroup::NameOffset),
                                                  std::vector<uint8_t>(record, record + kGroupRecordSize),
                                                  std::move(keys)));
    }
    groups->append(read);
    return ReadFailure::None;
}

// ---- writing ----

// What one kept group will look like once the file is written.
struct PlannedGroup
{
    // Borrowed from the caller's list; it has to stay alive until writeFile has handed the records
    // back.
    ExternalCorporateKeyGroup* group;
    std::vector<uint8_t> record;
    std::vector<uint8_t> keys;
};

bool encodeName(const QString& name, uint8_t* record)
{
    return toUtf8Field(name, reinterpret_cast<char*>(record + ExternalCorporateKeyGroup::NameOffset),
                       ExternalCorporateKeyGroup::NameSize) != nullptr;
}

// The records of every kept group, with new digests and keys for the Added ones.
bool planGroups(const QList<ExternalCorporateKeyGroup*>& groups, std::vector<PlannedGroup>* plan)
{
    for (ExternalCorporateKeyGroup* group : groups) {
        // A removed group gets no plan entry, so neither its record nor its keys reach the new
        // file.
        if (group->is(Removed))
            continue;
        PlannedGroup planned{group, {}, {}};
        // A group without records has nothing to copy, whatever its state, so it is treated like
        // an added one. Its own digest field gets random bytes, while the digest of each key is
        // computed from the key value.
        if (group->is(Added) || !group->hasRecords()) {
            planned.record.assign(kGroupRecordSize, 0);
            if (!randomDistinctBytes(planned.record.data(), kDigestSize))
                return false;
            planned.keys.assign(size_t(group->keyCount()) * kKeyRecordSize, 0);
            for (int k = 0; k < group->keyCount(); ++k) {
                uint8_t* key = planned.keys.data() + size_t(k) * kKeyRecordSize;
                if (!randomDistinctBytes(key, kKeyValueSize))
                    return false;
                // fromRawData wraps the key bytes in place, so hashing leaves no second copy of
                // the key in a QByteArray. The digest covers the 32 value bytes only.
                const QByteArray digest = QCryptographicHash::hash(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(key), kKeyValueSize),
                    QCryptographicHash::Sha224);
                std::memcpy(key + ExternalCorporateKeyGroup::KeyDigestAt, digest.constData(), kDigestSize);
            }
        } else {
            // Working on copies leaves the group untouched if the save fails later.
            planned.record = group->groupRecord();
            planned.keys = group->keyRecords();
        }
        // Other groups keep the name bytes they were read with. The keys are scrubbed here because
        // this entry has not joined the plan, and the caller scrubs only what is in it.
        if ((group->is(Added) || group->is(Updated) || !group->hasRecords()) && !encodeName(group->name(), planned.record.data())) {
            scrub(planned.keys);
            return false;
        }
        // Moving hands over the key buffer itself, so no copy of the keys stays behind.
        plan->push_back(std::move(planned));
    }
    return true;
}

// The whole file: header, key table, group table, directory. Fills in the
// key block positions of the planned records.
std::vector<uint8_t> layOut(std::vector<PlannedGroup>& plan)
{
    typedef CorporateKeyDatabaseFile F;
    size_t keyTableSize = 0;
    for (const PlannedGroup& p : plan)
        keyTableSize += p.keys.size();
    // The tables follow each other without gaps, so each offset is the previous one plus the size
    // of that part. An empty plan gives tables of size 0 and still a full directory.
    const size_t keyTableOffset = F::HeaderSize;
    const size_t groupTableOffset = keyTableOffset + keyTableSize;
    const size_t groupTableSize = plan.size() * kGroupRecordSize;
    const size_t directoryOffset = groupTableOffset + groupTableSize;
    const size_t total = directoryOffset + size_t(F::DirectoryEntryCount) * F::DirectoryEntrySize;

    std::vector<uint8_t> image(total, 0);
    uint8_t* header = image.data();
    std::memcpy(header, kMagic, 4);
    // The version and the two reserved words are big-endian and all later fields little-endian, as
    // readGroups expects.
    put_be32(header + 4, F::Version);
    put_be32(header + 8, 0);
    put_be32(header + 12, 0);
    put_le32(header + 16, uint32_t(directoryOffset));
    put_le32(header + 20, F::DirectoryEntrySize);
    put_le32(header + 24, F::DirectoryEntryCount);
    put_le16(header + 28, F::DirectoryFormat);

    size_t keyAt = keyTableOffset;
    size_t recordAt = groupTableOffset;
    for (PlannedGroup& p : plan) {
        // Offsets are relative to the key table. Two groups with three keys and two keys get
        // offsets 0 and 3 * kKeyRecordSize, with sizes of three and two key records.
        put_le32(p.record.data() + ExternalCorporateKeyGroup::KeyBlockOffsetAt, uint32_t(keyAt - keyTableOffset));
        put_le32(p.record.data() + ExternalCorporateKeyGroup::KeyBlockSizeAt, uint32_t(p.keys.size()));
        if (!p.keys.empty())
            std::memcpy(image.data() + keyAt, p.keys.data(), p.keys.size());
        // Copied only after the position and size were put into the record; the other way round
        // the file would keep the old values.
        std::memcpy(image.data() + recordAt, p.record.data(), p.record.size());
        keyAt += p.keys.size();
        recordAt += kGroupRecordSize;
    }

    uint8_t* directory = image.data() + directoryOffset;
    put_le32(directory + 0, uint32_t(groupTableOffset));
    put_le32(directory + 4, uint32_t(groupTableSize));
    put_le32(directory + 8, F::GroupTableType);
    // Links the group table to entry 1, the key table written next. The reader refuses link 0, so
    // the key table cannot be the first entry.
    put_le32(directory + 12, 1);
    put_le32(directory + 16, uint32_t(keyTableOffset));
    put_le32(directory + 20, uint32_t(keyTableSize));
    put_le32(directory + 24, F::KeyTableType);
    put_le32(directory + 28, 0);
    // Entry 2 stays empty.
    return image;
}

// Creates path + ".part" (or ".part1", ".part2"...) that did not exist,
// owner-only. Returns the descriptor, -1 when no name could be created.
int createTemporary(const QString& path, QString* name)
{
    // The temporary file sits beside the target because rename() cannot move a file to another
    // file system.
    const QString base = path + QStringLiteral(".part");
    for (int suffix = 0; suffix <= kMaxTemporarySuffix; ++suffix) {
        *name = suffix == 0 ? base : base + QString::number(suffix);
        const QByteArray native = QFile::encodeName(*name);
        // O_EXCL makes the call fail with EEXIST if the name is taken, even by a symbolic link, so
        // an existing file is never opened or overwritten.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Whatever the umask left, the file holds keys in the clear.
            if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
                ::close(fd);
                ::unlink(native.constData());
                return -1;
            }
            return fd;
        }
        // Only a taken name is worth another suffix; an error such as a missing folder or denied
        // access would repeat for each one.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Makes the rename itself durable; a file system that cannot sync a folder
// still has the file in place.
void syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool CorporateKeyDatabaseFile::readFile(const QString& path, QList<ExternalCorporateKeyGroup*>* groups,
                                        QString* error)
{
    QFile file(path);
    // Unbuffered: key values are read into the groups' own buffers only.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = readMessage(ReadFailure::Open, path);
        return false;
    }
    return read(&file, path, groups, error);
}

// Appends to what `groups` already holds and sets `error` only on failure. `name` serves the
// messages alone, so any open random-access device will do.
bool CorporateKeyDatabaseFile::read(QIODevice* device, const QString& name, QList<ExternalCorporateKeyGroup*>* groups,
                                    QString* error)
{
    // A sequential device has no size to check lengths against.
    if (!device->isOpen() || device->isSequential()) {
        *error = readMessage(ReadFailure::Open, name);
        return false;
    }
    const ReadFailure failure = readGroups(device, groups);
    if (failure == ReadFailure::None)
        return true;
    *error = readMessage(failure, name);
    return false;
}

// Until the rename succeeds, a failure leaves the target file, the groups and their states as they
// were, so the same list can be saved again. Such a retry draws new keys for the added groups.
bool CorporateKeyDatabaseFile::writeFile(const QString& path, const QList<ExternalCorporateKeyGroup*>& groups,
                                         QString* error)
{
    QString temporary;
    const int fd = createTemporary(path, &temporary);
    if (fd < 0) {
        // The user knows the file they chose, not our temporary beside it.
        *error = tr("Failed to save corporate key groups: couldn't open file \"%1\" for writing.").arg(path);
        return false;
    }
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    const QString writeFailure =
        tr("Failed to save corporate key groups: couldn't write data into file \"%1\".").arg(path);

    std::vector<PlannedGroup> plan;
    plan.reserve(size_t(groups.size()));
    auto scrubPlan = [&plan] {
        for (PlannedGroup& p : plan)
            scrub(p.keys);
    };
    if (!planGroups(groups, &plan)) {
        scrubPlan();
        ::close(fd);
        ::unlink(nativeTemporary.constData());
        *error = writeFailure;
        return false;
    }
    std::vector<uint8_t> image = layOut(plan);
    // The data is synced before the rename; otherwise a crash could leave the target name on a
    // file whose contents never reached the disk.
    const bool written = tavrix_write_exact(fd, image.data(), image.size()) == 0 && ::fsync(fd) == 0;
    // The image repeats every key of the plan, so it is scrubbed whether or not the write worked.
    scrub(image);
    // Closes after a failed write as well, and its result counts because close() can report a
    // delayed write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        scrubPlan();
        ::unlink(nativeTemporary.constData());
        *error = writeFailure;
        return false;
    }
    // One step: the old file stays whole until the new one has replaced it.
    if (::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
        scrubPlan();
        ::unlink(nativeTemporary.constData());
        *error = tr("Failed to rename file \"%1\" to \"%2\".").arg(temporary, path);
        return false;
    }
    syncFolderOf(path);

    // Marking the groups Actual makes the next save copy these records instead of generating new
    // keys. Removed groups are not in the plan and stay in the caller's list with their state.
    for (PlannedGroup& p : plan) {
        p.group->replaceRecords(std::move(p.record), std::move(p.keys));
        p.group->setState(Actual);
    }
    return true;
}

} // namespace NS_CorporateKeyManager
