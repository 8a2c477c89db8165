#include "protocol/tavrix_hash.h"

#include <QtTest>

#include <cstring>
#include <vector>

class TestHash : public QObject
{
    Q_OBJECT
private slots:
    void murmur3_data();
    void murmur3();
    void crcMatchesTableDefinition();
    void crcKnownAnswer();
};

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

QTEST_APPLESS_MAIN(TestHash)
#include "tst_hash.moc"
