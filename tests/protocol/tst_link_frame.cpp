// Byte-exact tests of the client side of the virtual link frames.
#include "protocol/link_frame.h"

#include <QtTest>

#include <cstring>

namespace {

// An in-memory stream. The offset outlives the call, so replies() can check how many bytes the
// reader took.
struct Source {
    QByteArray bytes;
    int offset = 0;
};

// The read callback given to link_read_reply(). It delivers the whole length or nothing: a short
// source returns -1 and keeps its offset, which stands for a connection that broke off.
int readFrom(void* context, uint8_t* buffer, size_t length)
{
    Source* source = static_cast<Source*>(context);
    if (size_t(source->bytes.size() - source->offset) < length)
        return -1;
    std::memcpy(buffer, source->bytes.constData() + source->offset, length);
    source->offset += int(length);
    return 0;
}

// Builds the 8-byte reply header by hand, with the length in little-endian order, so the tests
// don't lean on the encoder's own helpers. A length of 4 becomes 04 00 00 00.
QByteArray header(uint8_t version, uint8_t status, uint8_t sense, uint8_t reserved, uint32_t data)
{
    const char bytes[8] = {char(version), char(status), char(sense), char(reserved),
                           char(data), char(data >> 8), char(data >> 16), char(data >> 24)};
    return QByteArray(bytes, 8);
}

} // namespace

class TestLinkFrame : public QObject
{
    Q_OBJECT
private slots:
    void requestHeader();
    void requestRules_data();
    void requestRules();
    void replies_data();
    void replies();
};

void TestLinkFrame::requestHeader()
{
    uint8_t cdb[16] = {0xC3};
    // A marker in the last byte shows that all 16 bytes of the command block are copied.
    cdb[15] = 0x99;
    uint8_t out[24];
    QCOMPARE(link_encode_request_header(out, LINK_DIR_IN, 65536, cdb), 0);
    // Version 1, direction 2, two zero bytes, then 65536 (0x00010000) as 00 00 01 00, then the
    // command block.
    const QByteArray expected = QByteArray::fromHex("01020000" "00000100" "c3000000000000000000000000000099");
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 24), expected);
    QCOMPARE(link_encode_request_header(out, LINK_DIR_OUT, 0x1234, cdb), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 8), QByteArray::fromHex("0101000034120000"));
    QCOMPARE(link_encode_request_header(out, LINK_DIR_NONE, 0, cdb), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 8), QByteArray::fromHex("0100000000000000"));
}

// Directions are raw numbers so that the undefined 3 can be passed too: 0 is no data, 1 is out and
// 2 is in. A length must be zero without data and from 1 to 65536 with it.
void TestLinkFrame::requestRules_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<uint>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("no data with length") << 0 << 1u << int(LINK_E_ARGUMENT);
    QTest::newRow("data out empty") << 1 << 0u << int(LINK_E_ARGUMENT);
    QTest::newRow("data in empty") << 2 << 0u << int(LINK_E_ARGUMENT);
    QTest::newRow("above 65536") << 1 << 65537u << int(LINK_E_ARGUMENT);
    QTest::newRow("unknown direction") << 3 << 1u << int(LINK_E_ARGUMENT);
    QTest::newRow("largest") << 2 << 65536u << int(LINK_OK);
}

void TestLinkFrame::requestRules()
{
    QFETCH(int, direction);
    QFETCH(uint, length);
    QFETCH(int, expected);
    const uint8_t cdb[16] = {};
    uint8_t out[24];
    QCOMPARE(link_encode_request_header(out, direction, length, cdb), expected);
}

// senseLength and dataLength count only in the rows that expect success; replies() doesn't compare
// them in the others.
void TestLinkFrame::replies_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("direction");
    QTest::addColumn<uint>("asked");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("senseLength");
    QTest::addColumn<int>("dataLength");
    QTest::newRow("data in") << header(1, 0, 0, 0, 4) + "abcd" << 2 << 4u << 0 << 0 << 4;
    QTest::newRow("send done") << header(1, 0, 0, 0, 0) << 1 << 0u << 0 << 0 << 0;
    QTest::newRow("check condition") << header(1, 2, 18, 0, 0) + QByteArray(18, 'S') << 2 << 4u << 0 << 18 << 0;
    // 128 is the longest sense accepted; the "sense 129" row is one above it.
    QTest::newRow("check condition, 128 sense") << header(1, 2, 128, 0, 0) + QByteArray(128, 'S') << 0 << 0u << 0
                                                << 128 << 0;
    QTest::newRow("data after a send") << header(1, 0, 0, 0, 4) + "abcd" << 1 << 0u << int(LINK_E_MALFORMED) << 0
                                       << 0;
    // Data longer than asked is malformed even though all its bytes are there, because it wouldn't
    // fit the caller's buffer.
    QTest::newRow("one byte long") << header(1, 0, 0, 0, 5) + "abcde" << 2 << 4u << int(LINK_E_MALFORMED) << 0 << 0;
    // A token may answer with fewer bytes than asked; the caller zero-fills.
    QTest::newRow("one byte short") << header(1, 0, 0, 0, 3) + "abc" << 2 << 4u << 0 << 0 << 3;
    QTest::newRow("no data asked for is sent") << header(1, 0, 0, 0, 0) << 2 << 4u << 0 << 0 << 0;
    QTest::newRow("version 0") << header(0, 0, 0, 0, 4) + "abcd" << 2 << 4u << int(LINK_E_MALFORMED) << 0 << 0;
    QTest::newRow("status busy") << header(1, 8, 0, 0, 0) << 0 << 0u << int(LINK_E_MALFORMED) << 0 << 0;
    QTest::newRow("sense 129") << header(1, 2, 129, 0, 0) + QByteArray(129, 'S') << 0 << 0u << int(LINK_E_MALFORMED)
                               << 0 << 0;
    // Cut frames are I/O errors, not malformed ones: here 7 of 8 header bytes exist, so readFrom()
    // refuses the first read.
    QTest::newRow("cut header") << header(1, 0, 0, 0, 4).left(7) << 2 << 4u << int(LINK_E_IO) << 0 << 0;
    QTest::newRow("cut data") << header(1, 0, 0, 0, 4) + "ab" << 2 << 4u << int(LINK_E_IO) << 0 << 0;
    QTest::newRow("cut sense") << header(1, 2, 18, 0, 0) + QByteArray(10, 'S') << 2 << 4u << int(LINK_E_IO) << 0
                               << 0;
    // The arguments are checked as well: receiving with a length of 0 is refused, although the
    // frame itself is well formed.
    QTest::newRow("asking nothing") << header(1, 0, 0, 0, 0) << 2 << 0u << int(LINK_E_ARGUMENT) << 0 << 0;
}

void TestLinkFrame::replies()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, direction);
    QFETCH(uint, asked);
    QFETCH(int, expected);
    QFETCH(int, senseLength);
    QFETCH(int, dataLength);
    Source source{frame, 0};
    uint8_t sense[LINK_MAX_SENSE + 8];
    // Both buffers get 8 extra bytes and a fill of 0xEE. The checks at the end look at those bytes
    // in failing rows too, so a refused reply can't write past the limit unnoticed.
    std::memset(sense, 0xEE, sizeof sense);
    QByteArray data(int(asked) + 8, '\xEE');
    // Starts with values no row expects, so a field left unset on success is caught.
    LinkReply reply = {0xFF, 0xFF, 0xFFFFFFFFu};
    const int result = link_read_reply(readFrom, &source, direction, asked, sense,
                                       reinterpret_cast<uint8_t*>(data.data()), size_t(asked), &reply);
    QCOMPARE(result, expected);
    if (result == LINK_OK) {
        QCOMPARE(int(reply.senseLength), senseLength);
        QCOMPARE(int(reply.dataLength), dataLength);
        QCOMPARE(int(reply.scsiStatus), int(uint8_t(frame[1])));
        // The reader must take the frame to its last byte and no further, or the next reply on the
        // same connection would start at the wrong place.
        QCOMPARE(source.offset, frame.size());
        // Sense comes right after the 8-byte header, and data after the sense.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sense), senseLength), frame.mid(8, senseLength));
        QCOMPARE(data.left(dataLength), frame.mid(8 + senseLength, dataLength));
    }
    // Nothing lands past what the request allows.
    QCOMPARE(data.mid(int(asked)), QByteArray(8, '\xEE'));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sense) + LINK_MAX_SENSE, 8), QByteArray(8, '\xEE'));
}

// No application object is created; these tests need neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TestLinkFrame)
#include "tst_link_frame.moc"
