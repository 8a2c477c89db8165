/*
 * Checks the byte-level helpers that fill PIN buffers and text fields, handle single bits,
 * compare, fill and copy memory, and produce random bytes. Buffers are preset to a known pattern,
 * often with spare bytes beside them, so that a missing write and a stray one both show. The
 * table-driven tests take their rows from the matching _data method. Two random sources are kept
 * apart: scrubbing repeats after seedProcessRandom is given the same seed, while
 * randomDistinctBytes must not.
 */
#include "device/ByteHelpers.h"

#include <QtTest>

#include <cstring>

class TestByteHelpers : public QObject
{
    Q_OBJECT
private slots:
    void pinBuffer_data();
    void pinBuffer();
    void utf8Field_data();
    void utf8Field();
    void utf8FieldRoundTrip();
    void bits_data();
    void bits();
    void nullAndEmptyBuffers();
    void scrubUsesSeededGenerator();
    void randomDistinct_data();
    void randomDistinct();
    void randomDistinctRejectsBadLength();
};

void TestByteHelpers::pinBuffer_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("4 digits") << QByteArray("1234") << (QByteArray("1234") + QByteArray(12, '\0'));
    QTest::newRow("exactly 16") << QByteArray("0123456789abcdef") << QByteArray("0123456789abcdef");
    // A PIN that is too long is cut without an error, and the result then has no terminating zero.
    QTest::newRow("20 cut at 16") << QByteArray("0123456789abcdefWXYZ") << QByteArray("0123456789abcdef");
    QTest::newRow("empty") << QByteArray() << QByteArray(16, '\0');
}

void TestByteHelpers::pinBuffer()
{
    QFETCH(QByteArray, pin);
    QFETCH(QByteArray, expected);
    // Guard bytes around the buffer catch writes past its 16 bytes.
    uint8_t buffer[18];
    std::memset(buffer, 0xAA, sizeof buffer);
    // The buffer starts one byte in, leaving buffer[0] and buffer[17] as guards; the helper
    // returns the destination it was given.
    QCOMPARE(toPinBuffer(pin, buffer + 1, 16), buffer + 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer + 1), 16), expected);
    QCOMPARE(buffer[0], uint8_t(0xAA));
    QCOMPARE(buffer[17], uint8_t(0xAA));
}

void TestByteHelpers::utf8Field_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("fits");
    QTest::newRow("short") << QStringLiteral("label") << 32 << true;
    QTest::newRow("one below field") << QString(31, QLatin1Char('x')) << 32 << true;
    QTest::newRow("fills field: no room for terminator") << QString(32, QLatin1Char('x')) << 32 << false;
    // Two bytes per character in UTF-8: 16 characters need the whole field.
    QTest::newRow("multibyte counts bytes") << QString(16, QChar(0x0436)) << 32 << false;
    QTest::newRow("multibyte fits") << QString(15, QChar(0x0436)) << 32 << true;
    QTest::newRow("empty") << QString() << 32 << true;
}

// Either the whole text goes in with its terminator or nothing is written. On refusal the result
// is null and the 0x5A filling survives, so no truncated text is left in the field.
void TestByteHelpers::utf8Field()
{
    QFETCH(QString, text);
    QFETCH(int, len);
    QFETCH(bool, fits);
    QByteArray field(len, '\x5A');
    char* result = toUtf8Field(text, field.data(), len);
    if (!fits) {
        QVERIFY(result == nullptr);
        QCOMPARE(field, QByteArray(len, '\x5A'));
        return;
    }
    QCOMPARE(result, field.data());
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(field.left(utf8.size()), utf8);
    // The rest of the field is zeroed, not just the byte after the text: "label" in 32 bytes
    // leaves 27 zeros.
    QCOMPARE(field.mid(utf8.size()), QByteArray(len - utf8.size(), '\0'));
}

void TestByteHelpers::utf8FieldRoundTrip()
{
    // Mixes one-, two- and three-byte UTF-8 sequences, 15 bytes in all for 8 characters.
    const QString text = QStringLiteral("Токен №1");
    char field[256];
    QVERIFY(toUtf8Field(text, field, sizeof field));
    QCOMPARE(fromUtf8Field(field), text);
    // A null field reads as an empty string.
    QCOMPARE(fromUtf8Field(nullptr), QString());
}

void TestByteHelpers::bits_data()
{
    QTest::addColumn<uint>("byte");
    QTest::addColumn<uint>("bit");
    QTest::addColumn<uint>("set");
    QTest::addColumn<uint>("cleared");
    QTest::addColumn<bool>("isSet");
    QTest::addColumn<bool>("isClear");
    QTest::newRow("bit 0 of 0") << 0x00u << 0u << 0x01u << 0x00u << false << true;
    QTest::newRow("bit 7 of 0x80") << 0x80u << 7u << 0x80u << 0x00u << true << false;
    // Clearing bit 3 takes 0x08 from 0xFF and leaves 0xF7.
    QTest::newRow("bit 3 of 0xFF") << 0xFFu << 3u << 0xFFu << 0xF7u << true << false;
    // Past bit 7 the byte comes back unchanged and both tests answer false, so testBitClear is not
    // simply the negation of testBit.
    QTest::newRow("bit 8 out of range") << 0x5Au << 8u << 0x5Au << 0x5Au << false << false;
    QTest::newRow("bit 31 out of range") << 0xFFu << 31u << 0xFFu << 0xFFu << false << false;
}

void TestByteHelpers::bits()
{
    QFETCH(uint, byte);
    QFETCH(uint, bit);
    QFETCH(uint, set);
    QFETCH(uint, cleared);
    QFETCH(bool, isSet);
    QFETCH(bool, isClear);
    QCOMPARE(uint(setBit(uint8_t(byte), bit)), set);
    QCOMPARE(uint(clearBit(uint8_t(byte), bit)), cleared);
    QCOMPARE(testBit(uint8_t(byte), bit), isSet);
    QCOMPARE(testBitClear(uint8_t(byte), bit), isClear);
}

void TestByteHelpers::nullAndEmptyBuffers()
{
    uint8_t a[4] = {1, 2, 3, 4};
    uint8_t b[4] = {1, 2, 3, 5};
    QVERIFY(sameBytes(a, b, 3));
    QVERIFY(!sameBytes(a, b, 4));
    QVERIFY(!sameBytes(nullptr, b, 4));
    // A null pointer never compares equal here, even over zero bytes.
    QVERIFY(!sameBytes(a, nullptr, 0));

    // Zero and negative lengths and null pointers must do nothing; a negative length turned into
    // an unsigned size would become huge.
    fillBytes(a, 0x11, 0);
    fillBytes(a, 0x11, -1);
    fillBytes(nullptr, 0x11, 4);
    QCOMPARE(a[0], uint8_t(1));
    fillBytes(a, 0x11, 2);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(a), 4), QByteArray("\x11\x11\x03\x04", 4));

    // The destination comes first. Since a now starts with 0x11, b[0] still being 1 shows that
    // none of these three calls copied anything.
    copyBytes(nullptr, a, 4);
    copyBytes(b, nullptr, 4);
    copyBytes(b, a, -2);
    QCOMPARE(b[0], uint8_t(1));
    copyBytes(b, a, 4);
    QVERIFY(sameBytes(a, b, 4));

    scrubBytes(nullptr, 16);
    QVERIFY(!randomDistinctBytes(nullptr, 16));
}

void TestByteHelpers::scrubUsesSeededGenerator()
{
    // The same seed gives the same scrub pattern; and a scrubbed PIN buffer
    // no longer holds the PIN.
    uint8_t first[16];
    uint8_t second[16];
    toPinBuffer(QByteArray("1234"), first, 16);
    toPinBuffer(QByteArray("1234"), second, 16);
    // Reseeding before each scrub restarts the sequence, which is what makes the two patterns
    // comparable.
    seedProcessRandom(4242);
    scrubBytes(first, 16);
    seedProcessRandom(4242);
    scrubBytes(second, 16);
    QVERIFY(sameBytes(first, second, 16));
    uint8_t pin[16];
    toPinBuffer(QByteArray("1234"), pin, 16);
    QVERIFY(!sameBytes(first, pin, 16));
    // Without a new seed the generator carries on, so this pattern differs from the first.
    scrubBytes(second, 16);
    QVERIFY(!sameBytes(first, second, 16));

    // Every byte is overwritten, whatever the length and alignment: around
    // the generator's 256-byte blocks and a file buffer with an odd tail, at
    // a word boundary and one byte past it. Scrubbed from the same seed over
    // two different fillings, every byte comes out the same (a byte left
    // alone would keep its filling); the bytes beside stay untouched.
    for (int offset : {0, 1}) {
        for (int len : {1, 3, 255, 256, 257, (1 << 20) + 3}) {
            // The extra byte at the end is a guard, and with offset 1 there is one in front too.
            // The fillings 0xA5 and 0x5A differ in every bit.
            QByteArray a(offset + len + 1, '\xA5');
            QByteArray b(offset + len + 1, '\x5A');
            seedProcessRandom(77);
            scrubBytes(a.data() + offset, len);
            seedProcessRandom(77);
            scrubBytes(b.data() + offset, len);
            QCOMPARE(a.mid(offset, len), b.mid(offset, len));
            QCOMPARE(a.left(offset), QByteArray(offset, '\xA5'));
            QCOMPARE(a[offset + len], '\xA5');
            // One or three scrubbed bytes could equal the filling by chance; sixteen practically
            // cannot.
            if (len >= 16)
                QVERIFY(a.mid(offset, 16) != QByteArray(16, '\xA5'));
        }
    }
}

void TestByteHelpers::randomDistinct_data()
{
    QTest::addColumn<int>("len");
    QTest::newRow("digest 28") << 28;
    QTest::newRow("key 32") << 32;
    // Zero is excluded, so 255 distinct values are all there are and this row must use each
    // exactly once.
    QTest::newRow("all 255 values") << 255;
}

void TestByteHelpers::randomDistinct()
{
    QFETCH(int, len);
    // The last byte is a guard that must still be 0x7F afterwards.
    QByteArray buffer(len + 1, '\x7F');
    QVERIFY(randomDistinctBytes(reinterpret_cast<uint8_t*>(buffer.data()), len));
    QSet<uint8_t> seen;
    for (int i = 0; i < len; ++i) {
        const uint8_t v = uint8_t(buffer[i]);
        QVERIFY2(v != 0, "zero byte");
        QVERIFY2(!seen.contains(v), "repeated byte");
        seen.insert(v);
    }
    QCOMPARE(buffer[len], '\x7F');

    // Independent of the scrubbing generator: reseeding it does not repeat
    // the output.
    seedProcessRandom(1);
    // If the output followed the process seed, both arrays would be identical.
    QByteArray a(32, '\0');
    randomDistinctBytes(reinterpret_cast<uint8_t*>(a.data()), 32);
    seedProcessRandom(1);
    QByteArray b(32, '\0');
    randomDistinctBytes(reinterpret_cast<uint8_t*>(b.data()), 32);
    QVERIFY(a != b);
}

void TestByteHelpers::randomDistinctRejectsBadLength()
{
    uint8_t buffer[300];
    std::memset(buffer, 0x33, sizeof buffer);
    // 256 distinct nonzero bytes cannot exist, so the length is refused although the buffer has
    // room for it. The first byte keeps its 0x33 after both refusals.
    QVERIFY(!randomDistinctBytes(buffer, 256));
    QVERIFY(!randomDistinctBytes(buffer, 0));
    QCOMPARE(buffer[0], uint8_t(0x33));
}

// Runs the tests without creating an application object, so code tested here must not depend on
// one.
QTEST_APPLESS_MAIN(TestByteHelpers)
#include "tst_bytehelpers.moc"
