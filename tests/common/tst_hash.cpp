#include "protocol/tavrix_hash.h"

#include <QtTest>

#include <cstring>
#include <vector>

#include <zlib.h>

class TestHash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void murmur3_data();
    void murmur3();
    void crcMatchesTableDefinition();
    void crcKnownAnswer();
    void crcFormsAgree_data();
    void crcFormsAgree();
};

void TestHash::initTestCase()
{
    const int clmul = tavrix_crc32_clmul_supported();
    qInfo("crc32_update folds by %s", clmul == 2 ? "carry-less multiplication, 16- and 64-byte registers"
                                      : clmul == 1 ? "carry-less multiplication, 16-byte registers"
                                                   : "zlib");
}

void TestHash::murmur3_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<uint>("seed");
    QTest::addColumn<uint>("expected");
    // Published MurmurHash3_x86_32 known answers.
    QTest::newRow("empty seed 0") << QByteArray() << 0u << 0x00000000u;
    QTest::newRow("empty seed 1") << QByteArray() << 1u << 0x514E28B7u;
    QTest::newRow("empty seed ffffffff") << QByteArray() << 0xFFFFFFFFu << 0x81F16F39u;
    QTest::newRow("ffffffff") << QByteArray("\xff\xff\xff\xff", 4) << 0u << 0x76293B50u;
    QTest::newRow("21436587") << QByteArray("\x21\x43\x65\x87", 4) << 0u << 0xF55B516Bu;
    QTest::newRow("21436587 seeded") << QByteArray("\x21\x43\x65\x87", 4) << 0x5082EDEEu << 0x2362F9DEu;
    QTest::newRow("3 bytes") << QByteArray("\x21\x43\x65", 3) << 0u << 0x7E4A8634u;
    QTest::newRow("2 bytes") << QByteArray("\x21\x43", 2) << 0u << 0xA0F7B07Au;
    QTest::newRow("1 byte") << QByteArray("\x21", 1) << 0u << 0x72661CF4u;
    QTest::newRow("zeros") << QByteArray(4, '\0') << 0u << 0x2362F9DEu;
    QTest::newRow("Hello, world!") << QByteArray("Hello, world!") << 1234u << 0xFAF6CDB3u;
    QTest::newRow("quick fox") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x9747B28Cu << 0x2FA826CDu;
}

void TestHash::murmur3()
{
    QFETCH(QByteArray, input);
    QFETCH(uint, seed);
    QFETCH(uint, expected);
    QCOMPARE(tavrix_murmur3_32(input.constData(), size_t(input.size()), seed), expected);
}

void TestHash::crcMatchesTableDefinition()
{
    std::vector<unsigned char> data(70000);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    for (int length : {0, 1, 3, 4096, 32768, 70000}) {
        const uint32_t fast = crc32_update(0xFFFFFFFFu, data.data(), length);
        const uint32_t slow = tavrix_crc32_update_bytewise(0xFFFFFFFFu, data.data(), length);
        QCOMPARE(fast, slow);
    }
    // Folding in pieces equals folding at once.
    uint32_t reg = 0xFFFFFFFFu;
    reg = crc32_update(reg, data.data(), 1000);
    reg = crc32_update(reg, data.data() + 1000, 69000);
    QCOMPARE(reg, crc32_update(0xFFFFFFFFu, data.data(), 70000));
}

void TestHash::crcKnownAnswer()
{
    // The register without final inversion: ~0xCBF43926 for "123456789".
    const char* check = "123456789";
    QCOMPARE(crc32_update(0xFFFFFFFFu, check, 9), ~0xCBF43926u);
    QCOMPARE(tavrix_crc32_update_bytewise(0xFFFFFFFFu, check, 9), ~0xCBF43926u);
    QCOMPARE(crc32_update(0xFFFFFFFFu, check, 0), 0xFFFFFFFFu);
}

void TestHash::crcFormsAgree_data()
{
    QTest::addColumn<int>("length");
    // Around the edges of the folded forms: under and at their 64- and
    // 512-byte minimums, each count of 16-byte lanes and tail bytes after
    // the four-lane loop, each count of 64-byte registers after the wide
    // one, the stream block sizes and odd sizes beyond.
    for (int length : {1, 15, 16, 17, 63, 64, 65, 79, 80, 95, 96, 111, 112, 127, 128, 129, 143, 191, 192, 255, 256,
             257, 511, 512, 513, 527, 575, 576, 640, 703, 767, 768, 769, 1000, 1023, 1024, 4095, 4096, 4097, 32767,
             32768, 32769, 65536 + 61})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void TestHash::crcFormsAgree()
{
    QFETCH(int, length);
    std::vector<unsigned char> data(size_t(length) + 16);
    uint32_t x = uint32_t(length) * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    // The register a stream starts from, zero, and registers with bits set in
    // every byte (the fast form mixes the register into the first lane).
    const uint32_t registers[] = {0xFFFFFFFFu, 0u, 0x12345678u, 0x80000001u};
    for (int offset = 0; offset < 16; ++offset) {
        const unsigned char* at = data.data() + offset;
        for (uint32_t reg : registers) {
            const uint32_t expected = tavrix_crc32_update_bytewise(reg, at, length);
            QCOMPARE(crc32_update(reg, at, length), expected);
            QCOMPARE(tavrix_crc32_update_zlib(reg, at, length), expected);
            // zlib's own finalised form: the bare register inverted in and out.
            QCOMPARE(~uint32_t(::crc32(~reg, at, uInt(length))), expected);
        }
    }
    // Any split of the message folds to the same register.
    const unsigned char* at = data.data() + 3;
    const uint32_t whole = crc32_update(0xFFFFFFFFu, at, length);
    for (int split : {1, 7, 64, length / 2, length - 1}) {
        if (split <= 0 || split >= length)
            continue;
        QCOMPARE(crc32_update(crc32_update(0xFFFFFFFFu, at, split), at + split, length - split), whole);
    }
}

QTEST_APPLESS_MAIN(TestHash)
#include "tst_hash.moc"
