// Cipher streams of the emulator: round trips for the three key families,
// and agreement between two tokens that share keys.

#include "TokenSession.h"
#include "tavrix_constants.h"
#include "tavrix_link.h"

#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Keeps the low 8 bits of each generated number. The global generator is seeded anew for each
// process, so keys and plaintexts differ from run to run and no check may rely on fixed bytes.
QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->generate());
    return b;
}

// Plaintext pieces as the cipher engine sends them: big, small and odd blocks.
const QVector<int> kBlocks = {32768, 4096, 100, 1, 65536};

// Feeds the blocks in order through a stream that the caller has already begun, then ends it. On a
// failed block it returns the output so far with *ok false and leaves the stream unended. If only
// the end fails, the output is complete but *ok is still false, so callers must look at the flag.
QByteArray runStream(TokenSession& s, const QVector<QByteArray>& blocks, bool* ok)
{
    QByteArray out;
    *ok = true;
    for (const QByteArray& b : blocks) {
        int st = 0;
        QByteArray t = s.transform(b, &st);
        // The cipher must keep the length of every block, even the one of a single byte.
        if (st != TAVRIX_ST_SUCCESS || t.size() != b.size()) {
            *ok = false;
            return out;
        }
        out += t;
    }
    *ok = s.endStream() == TAVRIX_ST_SUCCESS;
    return out;
}

// Cuts at offsets 0, 32768, 36864, 36964 and 36965, ending at 102501. Data must be totalSize()
// long: mid() shortens or empties pieces beyond the end, and a longer tail would be dropped
// silently.
QVector<QByteArray> split(const QByteArray& data)
{
    QVector<QByteArray> blocks;
    int off = 0;
    for (int n : kBlocks) {
        blocks << data.mid(off, n);
        off += n;
    }
    return blocks;
}

int totalSize()
{
    int n = 0;
    for (int b : kBlocks)
        n += b;
    return n;
}

} // namespace

// All tests share three emulator processes, and records added by one test stay for the next. Qt
// Test runs initTestCase() first and then the slots in the order declared, so key numbers are
// mostly taken from what recordAdd() returns instead of being assumed.
class TestEmulatorStreams : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void randomKeyDecryptsOnAnotherTokenWithTheSameKeys();
    void synchroKeysAgreeAcrossTokensAndDifferAcrossAlgorithms();
    void corporateKeyRoundTrip();
    void streamRules();
    void busyStreamHoldsNoOneBack();

private:
    // Starts a stream with a key stored on the token, under the user PIN. The key family goes into
    // byte 3 of the command block and the key number into bytes 4 to 7, little-endian. On true a
    // stream is open, and the caller has to run it to its end.
    bool beginStored(TokenSession& s, uint8_t op, int family, uint32_t number)
    {
        QByteArray c = cdb(op);
        c[3] = char(family);
        TokenLinkClient::putLe32(c, 4, number);
        return s.pinSend(c, 1, kUser, 8).tokenStatus() == TAVRIX_ST_SUCCESS;
    }

    EmulatorProcess m_a;
    EmulatorProcess m_b;
    EmulatorProcess m_other;  // different key block
};

void TestEmulatorStreams::initTestCase()
{
    QByteArray keys = randomBytes(TAVRIX_KEY_BLOCK_SIZE);
    QString keyFile = m_a.folder() + "/backup.keys";
    QFile f(keyFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(keys);
    // Closing flushes the buffered bytes, which must be on disk before the provisioning below uses
    // the file.
    f.close();
    QVERIFY(m_a.start());
    QVERIFY(m_b.start());
    QVERIFY(m_other.start());
    // The first two tokens get the same key file and the third gets none. Should any check in this
    // function fail, Qt Test skips all the tests.
    QVERIFY(m_a.provision(kUser, kAdmin, QString(), QString(), {"--keys", keyFile}));
    QVERIFY(m_b.provision(kUser, kAdmin, QString(), QString(), {"--keys", keyFile}));
    QVERIFY(m_other.provision(kUser, kAdmin));
    // Differing serials show that later agreement between the two tokens comes from the shared
    // keys, not from a shared identity.
    QVERIFY(m_a.serialHex() != m_b.serialHex());
}

void TestEmulatorStreams::randomKeyDecryptsOnAnotherTokenWithTheSameKeys()
{
    TokenSession a, b, other;
    QVERIFY(a.open(m_a));
    QVERIFY(b.open(m_b, 2));
    QVERIFY(other.open(m_other));
    QByteArray plain = randomBytes(totalSize());

    Reply begin = a.pinRecv(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser, TAVRIX_RANDOM_BEGIN_REPLY_SIZE);
    QCOMPARE(begin.tokenStatus(), 1);
    QCOMPARE(int(begin.data[0]), int(TAVRIX_REPLY_RANDOM_BEGIN));
    // This 32-bit word is all that a decrypting token is given besides the ciphertext; the rest of
    // the key must come from its own key block.
    uint32_t reference = TokenLinkClient::le32(begin.data, 4);
    bool ok = false;
    QByteArray cipher = runStream(a, split(plain), &ok);
    QVERIFY(ok);
    QCOMPARE(cipher.size(), plain.size());
    QVERIFY(cipher != plain);

    // An empty result means a refused begin or a broken stream, so it can never pass for the
    // plaintext.
    auto decrypt = [&](TokenSession& s, uint32_t ref) {
        QByteArray c = withLe32(cdb(TAVRIX_OP_RANDOM_DECRYPT_BEGIN), 4, ref);
        if (s.pinSend(c, 1, kUser, 8).tokenStatus() != TAVRIX_ST_SUCCESS)
            return QByteArray();
        bool done = false;
        QByteArray out = runStream(s, split(cipher), &done);
        return done ? out : QByteArray();
    };
    QCOMPARE(decrypt(b, reference), plain);
    QCOMPARE(decrypt(a, reference), plain);
    QByteArray foreign = decrypt(other, reference);
    // The full size proves that the foreign token did run the stream and merely produced other
    // bytes, since a refusal would give an empty result.
    QCOMPARE(foreign.size(), plain.size());
    QVERIFY(foreign != plain);
    QVERIFY(decrypt(b, reference ^ 0x400) != plain);  // another nonce, another key

    // Every encryption gets a fresh reference.
    Reply again = a.pinRecv(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser, 8);
    QVERIFY(TokenLinkClient::le32(again.data, 4) != reference);
    // The second begin opened a stream too; ending it before any block was sent must also succeed.
    QCOMPARE(a.endStream(), 1);
}

void TestEmulatorStreams::synchroKeysAgreeAcrossTokensAndDifferAcrossAlgorithms()
{
    TokenSession a, b;
    QVERIFY(a.open(m_a));
    QVERIFY(b.open(m_b));
    const QByteArray sentence = field("the same sentence on both tokens", 256);
    uint32_t a0 = 0, a1 = 0, a2 = 0, aOther = 0, b1 = 0;
    // The first three records share a sentence and differ in algorithm (0, 1, 2), while the fourth
    // shares algorithm 1 with the second but has another sentence. Each comparison below therefore
    // varies one input of the key at a time.
    QCOMPARE(a.recordAdd(0, 1, kUser, field("zero", 256) + sentence, 0, &a0), 1);
    QCOMPARE(a.recordAdd(0, 1, kUser, field("one", 256) + sentence, 1, &a1), 1);
    QCOMPARE(a.recordAdd(0, 1, kUser, field("two", 256) + sentence, 2, &a2), 1);
    QCOMPARE(a.recordAdd(0, 1, kUser, field("other", 256) + field("another sentence", 256), 1, &aOther), 1);
    QCOMPARE(b.recordAdd(0, 1, kUser, field("on b", 256) + sentence, 1, &b1), 1);
    QByteArray plain = randomBytes(totalSize());

    // Every call encrypts the same plaintext, so a difference between results comes from the key
    // record used.
    auto encrypt = [&](TokenSession& s, uint32_t key) {
        if (!beginStored(s, TAVRIX_OP_STORED_ENCRYPT_BEGIN, TAVRIX_KEY_FAMILY_SYNCHRO, key))
            return QByteArray();
        bool ok = false;
        QByteArray out = runStream(s, split(plain), &ok);
        return ok ? out : QByteArray();
    };
    QByteArray c0 = encrypt(a, a0), c1 = encrypt(a, a1), c2 = encrypt(a, a2), cOther = encrypt(a, aOther);
    QByteArray cb = encrypt(b, b1);
    // Needed before the next comparison, because two failed encryptions would both be empty and
    // compare equal.
    QCOMPARE(c1.size(), plain.size());
    QCOMPARE(cb, c1);  // same sentence and algorithm: same key on both tokens
    QVERIFY(c0 != c1 && c1 != c2 && c0 != c2);
    QVERIFY(cOther != c1);

    // And back, on the other token.
    QVERIFY(beginStored(b, TAVRIX_OP_STORED_DECRYPT_BEGIN, TAVRIX_KEY_FAMILY_SYNCHRO, b1));
    bool ok = false;
    QCOMPARE(runStream(b, split(c1), &ok), plain);
    QVERIFY(ok);
}

void TestEmulatorStreams::corporateKeyRoundTrip()
{
    TokenSession a, b;
    QVERIFY(a.open(m_a));
    QVERIFY(b.open(m_b));
    QByteArray value = randomBytes(32);
    // 28 bytes of digest, 2 of group and 32 of key value, 62 in all. The explicit length 2 keeps
    // the zero byte that would otherwise end the string literal.
    QByteArray record = QByteArray(28, 'd') + QByteArray("\x03\x00", 2) + value;
    uint32_t ka = 0, kb = 0;
    QCOMPARE(a.recordAdd(1, 0, kAdmin, record, 0, &ka), 1);
    // A filler record takes number 0, so the real key lands at number 1 on this token. That holds
    // only while no earlier test adds corporate keys to it.
    QCOMPARE(b.recordAdd(1, 0, kAdmin, QByteArray(28, 'e') + QByteArray("\x00\x00", 2) + value, 0, &kb), 1);
    QCOMPARE(b.recordAdd(1, 0, kAdmin, record, 0, &kb), 1);
    QCOMPARE(kb, 1u);
    // The key list shows digest and group, never the value.
    Reply list = a.recordList(1, 1, kUser, ka, 1, 32);
    // Two zero bytes, 28 of digest and 2 of group make up the 32 bytes asked for, so an exact
    // match leaves no room for the value.
    QCOMPARE(list.data, QByteArray(2, '\0') + QByteArray(28, 'd') + QByteArray("\x03\x00", 2));

    QByteArray plain = randomBytes(totalSize());
    QVERIFY(beginStored(a, TAVRIX_OP_STORED_ENCRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, ka));
    bool ok = false;
    QByteArray cipher = runStream(a, split(plain), &ok);
    QVERIFY(ok);
    QVERIFY(cipher != plain);
    QVERIFY(beginStored(b, TAVRIX_OP_STORED_DECRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, kb));
    QCOMPARE(runStream(b, split(cipher), &ok), plain);
    QVERIFY(ok);
    // No key was added under number 400, so the begin must be refused.
    QVERIFY(!beginStored(a, TAVRIX_OP_STORED_DECRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, 400));
}

void TestEmulatorStreams::streamRules()
{
    TokenSession s;
    QVERIFY(s.open(m_a));
    // A corporate key of its own, so the test passes alone.
    uint32_t key = 0;
    QCOMPARE(s.recordAdd(1, 0, kAdmin, QByteArray(28, 'r') + QByteArray(2, '\0') + randomBytes(32), 0, &key), 1);
    QVERIFY(beginStored(s, TAVRIX_OP_STORED_ENCRYPT_BEGIN, TAVRIX_KEY_FAMILY_CORPORATE, key));
    // The length in the command block must match the data.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 10), QByteArray(11, 'x')).tokenStatus(),
             int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    // Succeeds only if the refused write before it left the stream open and took in no data.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 10), QByteArray(10, 'x')).tokenStatus(), 1);
    QCOMPARE(s.waitReady(), int(TAVRIX_ST_READY));
    // A read of the wrong length is refused but does not use up the block: the next read still
    // gets all 10 bytes, and the one after finds nothing left to read.
    QCOMPARE(s.recv(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_READ), 4, 9), 9).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
    QCOMPARE(s.recv(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_READ), 4, 10), 10).data.size(), 10);
    QCOMPARE(s.recv(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_READ), 4, 10), 10).tokenStatus(), int(TAVRIX_ST_ILLEGAL_SEQUENCE));
    QCOMPARE(s.endStream(), 1);
    // After the end there is no stream; a wrong PIN starts none.
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 4), "abcd").tokenStatus(), int(TAVRIX_ST_ILLEGAL_SEQUENCE));
    QByteArray c = cdb(TAVRIX_OP_STORED_ENCRYPT_BEGIN);
    c[3] = TAVRIX_KEY_FAMILY_CORPORATE;
    QCOMPARE(s.pinSend(c, 1, "0000", 8).tokenStatus(), int(TAVRIX_ST_WRONG_PIN));
    QCOMPARE(s.send(withLe32(cdb(TAVRIX_OP_STREAM_BLOCK_WRITE), 4, 4), "abcd").tokenStatus(), int(TAVRIX_ST_ILLEGAL_SEQUENCE));
    // The PIN is right this time, so the refusal comes from the family byte.
    c[3] = 5;
    QCOMPARE(s.pinSend(c, 1, kUser, 8).tokenStatus(), int(TAVRIX_ST_ILLEGAL_PARAMETERS));
}

void TestEmulatorStreams::busyStreamHoldsNoOneBack()
{
    // While a stream runs the token waits on its connection for the next
    // request right after a reply. A client that floods it with requests
    // (one thread writes them as fast as the socket takes them, so frames
    // arrive cut anywhere; another reads the replies) gets every one
    // answered, and the control channel and the other drives still get
    // their turn meanwhile.
    EmulatorProcess& emu = m_a;
    TokenSession streaming;
    QVERIFY(streaming.open(emu));
    QCOMPARE(streaming.pinRecv(cdb(TAVRIX_OP_RANDOM_ENCRYPT_BEGIN), 1, kUser, TAVRIX_RANDOM_BEGIN_REPLY_SIZE).tokenStatus(),
             1);
    // The polls use the stream's own connection, bypassing the session's usual pairing of request
    // and reply.
    TokenLinkClient& busy = streaming.client;
    // A poll carries no outgoing data, so the header with its command block is the whole frame.
    QByteArray poll(LINK_REQUEST_HEADER_SIZE, '\0');
    poll[0] = char(LINK_VERSION);
    poll[1] = char(LINK_DIR_IN);
    TokenLinkClient::putLe32(poll, LINK_LENGTH_OFFSET, 64);
    poll[LINK_CDB_OFFSET] = char(TAVRIX_OP_GET_STATUS);
    std::atomic<bool> stop{false}, writerDone{false};
    std::atomic<int> sent{0}, answered{0};
    std::thread writer([&] {
        while (!stop && busy.sendRaw(poll))
            ++sent;
        writerDone = true;
    });
    std::thread reader([&] {
        // The writer counts a frame only after sending it, so the two counters may match while
        // more is to come. They are final for comparison only once writerDone is set.
        while (!(writerDone && answered == sent) && busy.readReply(64).ok)
            ++answered;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered >= 1000, 30000);

    TokenLinkClient control;
    // From here to the joins, results are kept in variables. A failing QVERIFY returns at once,
    // and destroying a std::thread that is not joined terminates the process.
    const bool controlOpened = control.connectTo(emu.statePath() + ".ctl");
    QByteArray request(4, '\0');
    TokenLinkClient::putLe32(request, 0, 1); // one word
    QByteArray length(4, '\0');
    TokenLinkClient::putLe32(length, 0, 6);
    request += length + "status";
    QByteArray head, text;
    // Each step runs only if the one before worked, so the head holds its 8 bytes before the text
    // length is read from offset 4.
    const bool controlAnswered = controlOpened && control.sendRaw(request) && control.readRaw(8, head)
        && control.readRaw(int(TokenLinkClient::le32(head, 4)), text);
    TokenSession other;
    const bool otherOpened = other.open(emu, 1);
    const int otherInfo = otherOpened ? other.securityInfo().size() : -1;
    // Sampled after the other clients had their turn, so 100 further replies show that the
    // stream's client was not starved by them.
    const int before = answered;
    const bool stillServed = QTest::qWaitFor([&] { return answered >= before + 100; }, 30000);
    stop = true;
    // The writer goes first: its end sets writerDone, which lets the reader drain the outstanding
    // replies and stop.
    writer.join();
    reader.join();
    QVERIFY(controlAnswered);
    QVERIFY(text.startsWith("{\"serial\":\"" + emu.serialHex().toLatin1()));
    QVERIFY(otherOpened);
    QCOMPARE(otherInfo, 6);
    QVERIFY(stillServed);
    QCOMPARE(answered.load(), sent.load()); // every request of the busy client answered
    // With all replies drained, the next one belongs to this command. Success shows that the flood
    // of polls left the stream open.
    QCOMPARE(streaming.send(cdb(TAVRIX_OP_STREAM_END)).tokenStatus(), int(TAVRIX_ST_SUCCESS));
}

QTEST_GUILESS_MAIN(TestEmulatorStreams)
#include "tst_emulator_streams.moc"
