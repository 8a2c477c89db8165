// The cipher engine against a running virtual token: container layouts and
// round trips for the three key kinds, files and byte arrays; refused
// containers; stream failures; corporate group checks; block sizes by
// firmware; cancellation; what is left on disk after a failure.

#include "CipherTokenSupport.h"
#include "FileSizeLimit.h"

#include "protocol/tavrix_hash.h"
#include "transactions/CryptographicTransformationData.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace CipherTest;
using TavrixTest::FileSizeLimit;

namespace {

// Runs CryptographicTransformationData against an emulated token and checks its return value,
// error text, progress reports, output bytes and the files left in the folder. One token, with its
// synchro key and corporate groups, is set up once and shared, while init() gives each test row a
// fresh folder. Failures are provoked by telling the emulator to fail an opcode, by damaging a
// container, or by acting from inside a progress report. Because the token is shared, a test must
// leave no stream open and no unused failure armed. A common pattern is an earlier file at the
// destination, which has to survive an unsuccessful run.
uint32_t be32(const QByteArray& data, int offset)
{
    // Read through an unsigned type: bytes of 0x80 and above would be sign-extended from a signed
    // char and spoil the OR. The caller must make sure that four bytes exist at the offset.
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData() + offset);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Exactly 28 bytes each, because addCorporateGroup() copies that many whatever the array's length.
// They also reappear in the header of corporate containers, right behind the magic number.
const QByteArray kGroupA = QByteArray(28, '\xA1');
const QByteArray kGroupB = QByteArray(28, '\xB2');
const QByteArray kGroupEmpty = QByteArray(28, '\xC3');

} // namespace

class TestCryptographicTransformationData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fileRoundTrip_data();
    void fileRoundTrip();
    void dataFormIsTheFileForm_data();
    void dataFormIsTheFileForm();
    void refusedContainers_data();
    void refusedContainers();
    void tamperedRandomContainerFailsAtTheEnd();
    void streamFailuresEndTheStream_data();
    void streamFailuresEndTheStream();
    void corporateGroupChecks();
    void missingSourceKeepsDestination();
    void cancelLeavesNoOutput();
    void failuresAcrossChunksLeaveNoOutput_data();
    void failuresAcrossChunksLeaveNoOutput();
    void blockSizeFollowsFirmware_data();
    void blockSizeFollowsFirmware();

private:
    // The meaning of the id depends on the type: a synchro key's own number, but for corporate
    // keys the slot of the group, from which the engine picks a key itself. Random keys need no
    // id, so 0 is passed. Valid only after initTestCase() has filled the members.
    int keyIdFor(CryptographicKeyType type) const
    {
        return type == SynchroKey ? m_synchroKey : type == CorporateKey ? m_groupA : 0;
    }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    Token m_token;
    PinBuffer m_pin{kUserPin};
    // -1 is what the Token helpers return on failure, so an id that was not set up looks the same
    // as one that could not be stored.
    int m_synchroKey = -1;
    int m_groupA = -1, m_groupB = -1, m_groupEmpty = -1;
    // Slots of group A's keys, where position i belongs to the key value pattern(32, 100 + i).
    // corporateGroupChecks() relies on this pairing.
    QList<int> m_groupAKeys;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Stores what the tests refer to later: one synchro key, group A with two keys, group B with one,
// and a group left empty on purpose. A failed check here makes Qt Test skip the test functions.
void TestCryptographicTransformationData::initTestCase()
{
    QVERIFY(DeviceTest::initProtocol());
    QVERIFY(m_token.plug());
    m_synchroKey = m_token.addSynchroKey("office", "a sentence only the office knows");
    QVERIFY(m_synchroKey >= 0);
    m_groupA = m_token.addCorporateGroup("Accounting", kGroupA);
    m_groupB = m_token.addCorporateGroup("Board", kGroupB);
    m_groupEmpty = m_token.addCorporateGroup("Empty group", kGroupEmpty);
    QVERIFY(m_groupA >= 0 && m_groupB >= 0 && m_groupEmpty >= 0);
    for (int i = 0; i < 2; ++i) {
        // The values come from a fixed seed, so a test can compute a key's digest again and tell
        // which key a container names.
        const int key = m_token.addCorporateKey(m_groupA, pattern(32, 100 + i));
        QVERIFY(key >= 0);
        m_groupAKeys << key;
    }
    QVERIFY(m_token.addCorporateKey(m_groupB, pattern(32, 200)) >= 0);
}

void TestCryptographicTransformationData::cleanupTestCase()
{
    m_token.unplug();
}

// Qt Test calls this before each data row as well as each plain test. Replacing the QTemporaryDir
// deletes the previous folder, so the exact folder listings in the tests are not upset by older
// files.
void TestCryptographicTransformationData::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestCryptographicTransformationData::fileRoundTrip_data()
{
    QTest::addColumn<CryptographicKeyType>("keyType");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("mode");
    // The modes are octal permission bits for the source file; they vary so that copied
    // permissions can be told from default ones.
    QTest::newRow("random, empty") << RandomKey << 0 << 0600;
    QTest::newRow("random, one byte") << RandomKey << 1 << 0644;
    QTest::newRow("random, several blocks, last one short") << RandomKey << 70000 << 0600;
    // The files go a 1 MiB chunk at a time; decryption's chunks start
    // behind the header.
    QTest::newRow("random, several chunks, last one short") << RandomKey << (2 << 20) + 70000 << 0600;
    QTest::newRow("synchro, empty") << SynchroKey << 0 << 0640;
    QTest::newRow("synchro, several blocks") << SynchroKey << 70000 << 0600;
    // 1048577 bytes: one full 1 MiB chunk, then a second chunk holding a single byte.
    QTest::newRow("synchro, a chunk and a byte") << SynchroKey << (1 << 20) + 1 << 0600;
    QTest::newRow("corporate, empty") << CorporateKey << 0 << 0600;
    QTest::newRow("corporate, several blocks") << CorporateKey << 70000 << 0604;
}

void TestCryptographicTransformationData::fileRoundTrip()
{
    QFETCH(CryptographicKeyType, keyType);
    QFETCH(int, size);
    QFETCH(int, mode);
    const QByteArray plain = pattern(size);
    QVERIFY(writeFile(path("plain"), plain));
    // Set explicitly, since the mode of a newly written file depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path("plain")).constData(), mode_t(mode)), 0);

    CryptographicTransformationData engine;
    QVERIFY2(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("sealed"), keyType,
                                keyIdFor(keyType)),
             qPrintable(engine.errorString()));
    const QByteArray sealed = readFile(path("sealed"));
    // A synchro container has no header at all, so its size equals the plaintext's. For corporate
    // keys the fields checked below are 5 bytes of magic, 28 of group identity and 28 of key
    // digest, ending at offset 61.
    const int header = keyType == RandomKey      ? CryptographicTransformationData::kRandomHeaderSize
                       : keyType == CorporateKey ? CryptographicTransformationData::kCorporateHeaderSize
                                                 : 0;
    QCOMPARE(sealed.size(), header + size);
    // A short ciphertext may equal its plaintext by chance (one byte: 1 in
    // 256), so only bodies of 16 bytes or more are compared.
    if (size >= 16)
        QVERIFY(sealed.mid(header) != plain);
    if (keyType == RandomKey) {
        QCOMPARE(sealed.left(4), QByteArray("tvxs"));
        // The register over the plaintext without the final inversion,
        // big-endian: FF FF FF FF for an empty file.
        QCOMPARE(be32(sealed, 8), crc32_update(TAVRIX_CRC_INITIAL, plain.constData(), plain.size()));
        if (size == 0)
            QCOMPARE(sealed.mid(8, 4), QByteArray(4, '\xFF'));
    } else if (keyType == CorporateKey) {
        // The length is given because the fifth byte is a zero, at which a plain string literal
        // would be cut off.
        QCOMPARE(sealed.left(5), QByteArray("tvxs\0", 5));
        QCOMPARE(sealed.mid(5, 28), kGroupA);
        const QByteArray keyDigest = sealed.mid(33, 28);
        // Group A has two keys and the engine may use either, so both digests are accepted.
        QVERIFY(keyDigest == Token::keyDigest(pattern(32, 100)) || keyDigest == Token::keyDigest(pattern(32, 101)));
    }

    QVERIFY2(engine.decryptFile(*m_token.device, m_pin.bytes, path("sealed"), path("opened"), keyType,
                                keyIdFor(keyType)),
             qPrintable(engine.errorString()));
    QCOMPARE(readFile(path("opened")), plain);
    // Both outputs carry the source's permission bits, whatever the umask.
    QCOMPARE(int(QFileInfo(path("sealed")).permissions()), int(QFileInfo(path("plain")).permissions()));
    QCOMPARE(int(QFileInfo(path("opened")).permissions()), int(QFileInfo(path("plain")).permissions()));
    // entries() lists hidden files too, so a temporary file left behind by either run would show
    // up here.
    QCOMPARE(entries(m_dir->path()), (QStringList{"opened", "plain", "sealed"}));
}

void TestCryptographicTransformationData::dataFormIsTheFileForm_data()
{
    QTest::addColumn<CryptographicKeyType>("keyType");
    QTest::newRow("random") << RandomKey;
    QTest::newRow("synchro") << SynchroKey;
    QTest::newRow("corporate") << CorporateKey;
}

// The quick form encrypts short texts in memory: its container is the file
// container, so either form opens what the other made.
void TestCryptographicTransformationData::dataFormIsTheFileForm()
{
    QFETCH(CryptographicKeyType, keyType);
    // Cyrillic letters take two bytes in UTF-8, so the byte count differs from the number of
    // characters; the size announced by started() below is the one in bytes.
    const QByteArray text = QStringLiteral("Встреча в 10:00, переговорная 2").toUtf8();
    CryptographicTransformationData engine;
    QSignalSpy started(&engine, &CryptographicTransformationData::started);
    QByteArray sealed;
    QVERIFY2(engine.encryptData(*m_token.device, m_pin.bytes, text, sealed, keyType, keyIdFor(keyType)),
             qPrintable(engine.errorString()));
    QCOMPARE(started.count(), 1);
    // There is no file in the memory form, so the name in the signal is empty.
    QCOMPARE(started.at(0).at(0).toString(), QString());
    QCOMPARE(started.at(0).at(1).toLongLong(), qint64(text.size()));

    QByteArray opened;
    QVERIFY2(engine.decryptData(*m_token.device, m_pin.bytes, sealed, opened, keyType, keyIdFor(keyType)),
             qPrintable(engine.errorString()));
    QCOMPARE(opened, text);

    QVERIFY(writeFile(path("sealed"), sealed));
    QVERIFY2(engine.decryptFile(*m_token.device, m_pin.bytes, path("sealed"), path("opened"), keyType,
                                keyIdFor(keyType)),
             qPrintable(engine.errorString()));
    QCOMPARE(readFile(path("opened")), text);

    // The opposite direction: the file form seals and the memory form opens.
    QVERIFY(writeFile(path("plain"), text));
    QVERIFY(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("sealed2"), keyType,
                               keyIdFor(keyType)));
    QVERIFY(engine.decryptData(*m_token.device, m_pin.bytes, readFile(path("sealed2")), opened, keyType,
                               keyIdFor(keyType)));
    QCOMPARE(opened, text);
    if (keyType == SynchroKey)
        QCOMPARE(readFile(path("sealed2")), sealed); // one key, one keystream
}

// Synchro keys have no rows here, as their containers carry no header that could be refused.
void TestCryptographicTransformationData::refusedContainers_data()
{
    QTest::addColumn<CryptographicKeyType>("keyType");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileMessage");
    QTest::addColumn<QString>("dataMessage");
    const QString size = "File \"%1\" is not a valid encrypted file: wrong size.";
    const QString magic = "File \"%1\" is not a valid encrypted file: wrong magic number.";
    // Long enough to pass the size check, so that only the altered magic number can cause the
    // refusal.
    QByteArray badRandom = pattern(40);
    badRandom.replace(0, 4, "tvxS");
    QByteArray badCorporate = pattern(100);
    badCorporate.replace(0, 5, QByteArray("tvxs\1", 5));
    // One byte short of the 12-byte header.
    QTest::newRow("random, 11 bytes") << RandomKey << pattern(11) << size << "Invalid source data: wrong size.";
    QTest::newRow("random, wrong magic") << RandomKey << badRandom << magic
                                         << "Invalid source data: wrong magic number.";
    // One byte short of the 61 bytes that the magic number, group identity and key digest take up.
    QTest::newRow("corporate, 60 bytes") << CorporateKey << pattern(60) << size << "Invalid source data: wrong size.";
    QTest::newRow("corporate, magic without its zero byte")
        << CorporateKey << badCorporate << magic << "Invalid source data: wrong magic number.";
}

// Refused before the token is asked; an existing destination stays as it was.
void TestCryptographicTransformationData::refusedContainers()
{
    QFETCH(CryptographicKeyType, keyType);
    QFETCH(QByteArray, content);
    QFETCH(QString, fileMessage);
    QFETCH(QString, dataMessage);
    QVERIFY(writeFile(path("sealed"), content));
    QVERIFY(writeFile(path("opened"), "an earlier copy"));
    // A begin reaching the token would fail with another message.
    QVERIFY(m_token.emu->ctl({"fail", "0xD6", "1"}));
    QVERIFY(m_token.emu->ctl({"fail", "0xD8", "1"}));

    CryptographicTransformationData engine;
    QVERIFY(!engine.decryptFile(*m_token.device, m_pin.bytes, path("sealed"), path("opened"), keyType,
                                keyIdFor(keyType)));
    QCOMPARE(engine.errorString(), fileMessage.arg(path("sealed")));
    QCOMPARE(readFile(path("opened")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"opened", "sealed"}));

    // Filled beforehand, so that finding it empty proves the failed call cleared it.
    QByteArray out("stale");
    QVERIFY(!engine.decryptData(*m_token.device, m_pin.bytes, content, out, keyType, keyIdFor(keyType)));
    QCOMPARE(engine.errorString(), dataMessage);
    QVERIFY(out.isEmpty());
    // The refusals came before any begin command, so the armed failures were not used up. Left
    // armed, they would hit a later decryption on the shared token.
    QVERIFY(m_token.emu->ctl({"fail", "0xD6", "0"}));
    QVERIFY(m_token.emu->ctl({"fail", "0xD8", "0"}));

    // The next run of the same engine starts without the old message.
    QVERIFY(engine.encryptData(*m_token.device, m_pin.bytes, "next", out, RandomKey, 0));
    QCOMPARE(engine.errorString(), QString());
}

// A changed byte in the body of a random-key container can be noticed only by the checksum, which
// is complete after the last block. The test shows that plaintext produced until then is not
// handed out, neither as a file nor as a byte array.
void TestCryptographicTransformationData::tamperedRandomContainerFailsAtTheEnd()
{
    const QByteArray plain = pattern(50000);
    QVERIFY(writeFile(path("plain"), plain));
    CryptographicTransformationData engine;
    QVERIFY(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("sealed"), RandomKey, 0));
    QByteArray sealed = readFile(path("sealed"));
    // Offset 40000 lies in the body of the 50012-byte container, 39988 bytes behind the header.
    // Size and header stay valid, so decryption starts normally.
    sealed[40000] = char(sealed[40000] ^ 0x01);
    QVERIFY(writeFile(path("sealed"), sealed));
    QVERIFY(writeFile(path("opened"), "an earlier copy"));

    QSignalSpy progress(&engine, &CryptographicTransformationData::progressChanged);
    QVERIFY(!engine.decryptFile(*m_token.device, m_pin.bytes, path("sealed"), path("opened"), RandomKey, 0));
    QCOMPARE(engine.errorString(),
             QString("Failed to complete decrypting file \"%1\" by random key: wrong crc.").arg(path("sealed")));
    // It read to the end before the check failed...
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(sealed.size()));
    // ...and the partial plaintext went nowhere.
    QCOMPARE(readFile(path("opened")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"opened", "plain", "sealed"}));

    QByteArray out;
    QVERIFY(!engine.decryptData(*m_token.device, m_pin.bytes, sealed, out, RandomKey, 0));
    QCOMPARE(engine.errorString(), QString("Failed to complete decrypting source data by random key: wrong crc."));
    QVERIFY(out.isEmpty());
}

// A key id of -1 stands for the key or group made in initTestCase(), which is not known by a fixed
// number here. An empty opcode means that no failure is armed and the key id itself is the cause.
void TestCryptographicTransformationData::streamFailuresEndTheStream_data()
{
    QTest::addColumn<CryptographicKeyType>("keyType");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("opcode");
    QTest::addColumn<int>("keyId");
    QTest::addColumn<QString>("message");
    QTest::newRow("random begin") << RandomKey << true << "0xD5" << 0
                                  << "Failed to start encrypting file \"%1\" by random key: error.";
    QTest::newRow("random block") << RandomKey << true << "0xD9" << 0
                                  << "Failed to encrypt file \"%1\" by random key: error.";
    QTest::newRow("random end") << RandomKey << true << "0xDB" << 0
                                << "Failed to complete encrypting file \"%1\" by random key: error.";
    QTest::newRow("synchro key that does not exist")
        << SynchroKey << true << QString() << 77 << "Failed to start encrypting file \"%1\" by synchro key: wrong key id.";
    // The source is plain pattern data, not a real container; that is enough because a synchro
    // container has no header to check.
    QTest::newRow("synchro decrypt block") << SynchroKey << false << "0xDA" << -1
                                           << "Failed to decrypt file \"%1\" by synchro key: error.";
    QTest::newRow("corporate block") << CorporateKey << true << "0xD9" << -1
                                     << "Failed to encrypt file \"%1\" by corporate key: error.";
}

// A failure after the stream began still ends it on the token, and leaves
// neither output nor a damaged earlier destination.
void TestCryptographicTransformationData::streamFailuresEndTheStream()
{
    QFETCH(CryptographicKeyType, keyType);
    QFETCH(bool, encrypt);
    QFETCH(QString, opcode);
    QFETCH(int, keyId);
    QFETCH(QString, message);
    if (keyId < 0)
        keyId = keyIdFor(keyType);
    QVERIFY(writeFile(path("source"), pattern(70000)));
    QVERIFY(writeFile(path("output"), "an earlier copy"));
    // The failure is armed for one use, so a row that triggers it leaves nothing to clear for the
    // next row.
    if (!opcode.isEmpty())
        QVERIFY(m_token.emu->ctl({"fail", opcode, "1"}));

    CryptographicTransformationData engine;
    const bool ok = encrypt ? engine.encryptFile(*m_token.device, m_pin.bytes, path("source"), path("output"),
                                                 keyType, keyId)
                            : engine.decryptFile(*m_token.device, m_pin.bytes, path("source"), path("output"),
                                                 keyType, keyId);
    QVERIFY(!ok);
    QCOMPARE(engine.errorString(), message.arg(path("source")));
    QCOMPARE(readFile(path("output")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"output", "source"}));
    // A refused end command leaves its stream running on the token; the
    // test ends it so that the next row starts clean.
    if (opcode == "0xDB")
        QCOMPARE(stream_end(m_token.slot()), int(TAVRIX_OK));
    QVERIFY(!m_token.streamActive());
}

// Covers the refusals that depend on what the token holds for a group: no keys at all, a container
// of a different group, and a container whose key has been deleted. It changes group A's keys and
// therefore restores them at the end.
void TestCryptographicTransformationData::corporateGroupChecks()
{
    QVERIFY(writeFile(path("plain"), pattern(5000)));
    CryptographicTransformationData engine;
    QVERIFY(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("a.crypt"), CorporateKey, m_groupA));
    QVERIFY(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("b.crypt"), CorporateKey, m_groupB));

    // A group without keys is refused before any stream begins.
    QVERIFY(m_token.emu->ctl({"fail", "0xD7", "1"}));
    // With the begin command armed to fail, an attempt to open a stream would give another message
    // than the one expected below.
    QVERIFY(!engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("none.crypt"), CorporateKey,
                                m_groupEmpty));
    QCOMPARE(engine.errorString(), QString("Corporate key group \"Empty group\" doesn't contain keys."));
    QVERIFY(m_token.emu->ctl({"fail", "0xD7", "0"}));
    QVERIFY(!QFile::exists(path("none.crypt")));

    // Another group's container, as the first file and after a file of the
    // right group (the group then is not read again).
    CryptographicTransformationData fresh;
    QVERIFY(!fresh.decryptFile(*m_token.device, m_pin.bytes, path("b.crypt"), path("out"), CorporateKey, m_groupA));
    QCOMPARE(fresh.errorString(), QString("Corporate key group for source data is wrong."));
    // This success makes the engine hold group A's data, so the refusal that follows tests the
    // check against what it remembers.
    QVERIFY(engine.decryptFile(*m_token.device, m_pin.bytes, path("a.crypt"), path("out"), CorporateKey, m_groupA));
    QVERIFY(!engine.decryptFile(*m_token.device, m_pin.bytes, path("b.crypt"), path("out2"), CorporateKey, m_groupA));
    QCOMPARE(engine.errorString(), QString("Corporate key group for source data is wrong."));

    // The key the container names was removed from the group.
    const QByteArray used = readFile(path("a.crypt")).mid(33, 28);
    // The container names its key by digest. If that is the digest of seed 100, the key was stored
    // first and sits at position 0; otherwise it is the one from seed 101.
    const int usedSlot = used == Token::keyDigest(pattern(32, 100)) ? m_groupAKeys[0] : m_groupAKeys[1];
    QVERIFY(m_token.deleteCorporateKey(usedSlot));
    // A new engine, because the earlier one has already read the group and would not see that the
    // key is gone.
    CryptographicTransformationData afterRemoval;
    QVERIFY(!afterRemoval.decryptFile(*m_token.device, m_pin.bytes, path("a.crypt"), path("out3"), CorporateKey,
                                      m_groupA));
    QCOMPARE(afterRemoval.errorString(), QString("Corporate key for source data not found."));
    QVERIFY(!QFile::exists(path("out3")));
    // Put back for the other tests (a new slot).
    const int again = m_token.addCorporateKey(m_groupA, usedSlot == m_groupAKeys[0] ? pattern(32, 100)
                                                                                     : pattern(32, 101));
    QVERIFY(again >= 0);
    // The new slot replaces the old one in place, which keeps position 0 tied to seed 100 and
    // position 1 to seed 101.
    m_groupAKeys[m_groupAKeys.indexOf(usedSlot)] = again;
}

void TestCryptographicTransformationData::missingSourceKeepsDestination()
{
    QVERIFY(writeFile(path("output"), "an earlier copy"));
    CryptographicTransformationData engine;
    QVERIFY(!engine.decryptFile(*m_token.device, m_pin.bytes, path("gone"), path("output"), RandomKey, 0));
    // The system's own reason follows the colon, so only the start of the message is fixed.
    QVERIFY2(engine.errorString().startsWith(QString("Failed to open file \"%1\" for reading: ").arg(path("gone"))),
             qPrintable(engine.errorString()));
    QCOMPARE(readFile(path("output")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), QStringList{"output"});
}

// Canceling returns true, ends the stream and keeps nothing: no partial
// file, and an earlier file at the destination as it was.
void TestCryptographicTransformationData::cancelLeavesNoOutput()
{
    QVERIFY(writeFile(path("plain"), pattern(300000)));
    QVERIFY(writeFile(path("plain.crypt"), "an earlier copy"));
    CryptographicTransformationData engine;
    QList<qint64> seen;
    // Engine and test share a thread, so the slot runs directly inside encryptFile() and the
    // cancel takes effect between two blocks.
    connect(&engine, &CryptographicTransformationData::progressChanged, this, [&](qint64 value) {
        seen << value;
        if (value >= 65536)
            engine.cancel();
    });
    QVERIFY(engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("plain.crypt"), RandomKey, 0));
    QVERIFY(engine.isCanceled());
    // With 32768-byte blocks the reports are 0, 32768 and 65536. The cancel comes from the last of
    // these, and no further block is reported although 300000 bytes were waiting.
    QCOMPARE(seen.last(), qint64(65536));
    QCOMPARE(readFile(path("plain.crypt")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"plain", "plain.crypt"}));
    QVERIFY(!m_token.streamActive());

    QByteArray out("stale");
    // The memory form also returns true and hands out nothing. The slot is still connected and
    // 100000 bytes would pass 65536, so this run is canceled in any case.
    QVERIFY(engine.encryptData(*m_token.device, m_pin.bytes, pattern(100000), out, SynchroKey, m_synchroKey));
    QVERIFY(out.isEmpty());
}

// The column "at" has two meanings: for "full" it is the largest file size the process may write,
// for the other actions the progress value at which the action is taken. The placeholders in
// braces are replaced by the real paths in the test.
void TestCryptographicTransformationData::failuresAcrossChunksLeaveNoOutput_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("message");
    // Past the first 1 MiB chunk of the files (the output's space reserved
    // up front): the failure named, the stream ended, nothing left.
    const int mib = 1 << 20;
    // Two 32768-byte blocks into the second chunk: 1048576 + 65536 = 1114112.
    QTest::newRow("canceled in the second chunk") << "cancel" << 4 * mib + 100 << mib + 65536 << QString();
    QTest::newRow("block failing in the third chunk")
        << "block" << 4 * mib + 100 << 2 * mib + 32768 << "Failed to encrypt file \"{source}\" by random key: error.";
    QTest::newRow("source shrinking in the second chunk")
        << "shrink" << 4 * mib + 100 << mib + 32768
        << "Failed to read data from file \"{source}\": it ended before its size was reached.";
    // 2.5 MiB, or 2621440 bytes, so the limit is met halfway through the third chunk.
    QTest::newRow("disk full in the third chunk")
        << "full" << 4 * mib + 100 << 2 * mib + mib / 2 << "Failed to write data into file \"{output}\": File too large.";
    // A write cut short by the limit leaves no reason; the engine's next
    // write gives it.
    QTest::newRow("disk full, one chunk")
        << "full" << mib / 2 << mib / 4 << "Failed to write data into file \"{output}\": File too large.";
}

void TestCryptographicTransformationData::failuresAcrossChunksLeaveNoOutput()
{
    QFETCH(QString, action);
    QFETCH(int, size);
    QFETCH(int, at);
    QFETCH(QString, message);
    QVERIFY(writeFile(path("plain"), pattern(size)));
    QVERIFY(writeFile(path("plain.crypt"), "an earlier copy"));

    // A full disk: this process may write no file beyond `at` bytes.
    std::unique_ptr<FileSizeLimit> limit;
    // Set only after the source has been written: its 4194404 bytes would themselves exceed the
    // limit of 2621440.
    if (action == "full") {
        limit.reset(new FileSizeLimit(rlim_t(at)));
        QVERIFY(limit->isSet());
    }

    CryptographicTransformationData engine;
    QList<qint64> seen;
    bool done = false;
    connect(&engine, &CryptographicTransformationData::progressChanged, this, [&](qint64 value) {
        seen << value;
        if (done || value < at)
            return;
        // The action is taken once. The flag also lets the end of the test confirm that the run
        // got as far as "at". A QVERIFY or QCOMPARE failing in here records the failure but
        // returns from the lambda only, not from the test.
        done = true;
        if (action == "cancel")
            engine.cancel();
        else if (action == "block")
            QVERIFY(m_token.emu->ctl({"fail", "0xD9", "1"}));
        else if (action == "shrink")
            QCOMPARE(::truncate(QFile::encodeName(path("plain")).constData(), off_t(at + 1000)), 0);
    });
    const bool ok = engine.encryptFile(*m_token.device, m_pin.bytes, path("plain"), path("plain.crypt"), RandomKey, 0);
    if (action == "cancel") {
        QVERIFY(ok);
        QVERIFY(engine.isCanceled());
        // Canceled from the block that reached `at`: no block after it.
        QVERIFY(seen.last() >= at && seen.last() < at + 32768);
    } else {
        QVERIFY(!ok);
        // A failed run must name the file concerned: the source for a block or read error, the
        // output for a write error.
        QCOMPARE(engine.errorString(),
                 QString(message).replace("{source}", path("plain")).replace("{output}", path("plain.crypt")));
        // On a full disk the run may fail before a report reaches the limit, so the flag proves
        // nothing there.
        if (action != "full")
            QVERIFY(done);
    }
    QCOMPARE(readFile(path("plain.crypt")), QByteArray("an earlier copy"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"plain", "plain.crypt"}));
    // Asks the emulator itself, so this does not depend on what the engine believes about its
    // stream.
    QVERIFY(!m_token.streamActive());
}

// The two rows sit on either side of the change: firmware 146 is the last to get 4096-byte blocks,
// 147 the first to get 32768.
void TestCryptographicTransformationData::blockSizeFollowsFirmware_data()
{
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("block");
    QTest::newRow("146: small blocks") << 146 << 4096;
    QTest::newRow("147: large blocks") << 147 << 32768;
}

void TestCryptographicTransformationData::blockSizeFollowsFirmware()
{
    QFETCH(int, firmware);
    QFETCH(int, block);
    // A second token beside the shared one, because the firmware version is given when the
    // emulator starts.
    Token token;
    QVERIFY(token.plug({"--firmware-version", QString::number(firmware)}, "Old firmware"));
    // Makes sure the option took effect; otherwise a wrong block size could be blamed on the
    // engine.
    QCOMPARE(int(token.device->firmwareVersion()), firmware);
    // Past a 1 MiB chunk of the files: progress still comes once a block.
    const int size = (1 << 20) + 70000;
    QVERIFY(writeFile(path("plain"), pattern(size)));

    CryptographicTransformationData engine;
    QSignalSpy progress(&engine, &CryptographicTransformationData::progressChanged);
    QVERIFY2(engine.encryptFile(*token.device, m_pin.bytes, path("plain"), path("sealed"), RandomKey, 0),
             qPrintable(engine.errorString()));
    QList<qint64> expected{0};
    // Stops short of the size, which is appended once below, so a size that is a multiple of the
    // block would not be listed twice. For 1118576 bytes in 32768-byte blocks the list is 0, then
    // 34 full blocks up to 1114112, then 1118576.
    for (qint64 done = block; done < size; done += block)
        expected << done;
    expected << size;
    QList<qint64> values;
    for (const QList<QVariant>& args : progress)
        values << args.at(0).toLongLong();
    QCOMPARE(values, expected);

    // Decryption counts from behind the header.
    progress.clear();
    QVERIFY(engine.decryptFile(*token.device, m_pin.bytes, path("sealed"), path("opened"), RandomKey, 0));
    // Report 0 comes before any block; report 1 is the first block, counted from the end of the
    // 12-byte header.
    QCOMPARE(progress.at(1).at(0).toLongLong(), qint64(12 + block));
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(12 + size));
    // One initial report plus the number of blocks rounded up: 1118576 bytes make 35 blocks of
    // 32768, so 36 reports, or 274 blocks of 4096, so 275.
    QCOMPARE(progress.size(), 1 + (size + block - 1) / block);
    QCOMPARE(readFile(path("opened")), pattern(size));
    // Ends the emulator and rescans the device list, so this row's token is gone before the next
    // row plugs its own.
    token.unplug();
}

// No widgets are involved, so a QCoreApplication is enough and the suite needs no display.
QTEST_GUILESS_MAIN(TestCryptographicTransformationData)
#include "tst_cryptographictransformationdata.moc"
