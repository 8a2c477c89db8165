/*
 * Checks how PasswordBytes keeps a password in memory, by looking at the raw bytes and at the
 * flags of the pages behind data(). One test follows an object, a copy and an assigned object
 * through their life and past it. The other shortens, overwrites, clears and refills a buffer,
 * reading beyond size() to see what is left there.
 */
#include "dialogs/auth/PasswordBytes.h"
#include "tests/support/LockedMemory.h"

#include <QtTest>

#include <cstring>

using NS_AuthenticationDataStorageDialog::PasswordBytes;

namespace {

// A macro, so that a failing QVERIFY2 returns from the test that uses it and reports that test's
// line; an empty text means no problem.
#define QVERIFY_LOCKED(address)                                                                                        \
    do {                                                                                                               \
        const QString problem = TavrixTest::lockedPagesProblem(address);                                             \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                                              \
    } while (false)

void fill(PasswordBytes& bytes, const char* text)
{
    for (const char* c = text; *c; ++c)
        QVERIFY(bytes.append(uint8_t(*c)));
}

bool holds(const uint8_t* at, const char* text)
{
    return std::memcmp(at, text, std::strlen(text)) == 0;
}

} // namespace

class TestPasswordBytes : public QObject
{
    Q_OBJECT

private slots:
    // A password and each copy of it live on locked pages of their own that
    // a core dump leaves out, and the pages go when the object does.
    void keptOnLockedPagesOfItsOwn()
    {
        const void* original = nullptr;
        const void* copied = nullptr;
        {
            PasswordBytes password;
            fill(password, "correct horse");
            QVERIFY_LOCKED(password.data());
            QCOMPARE(password.isLocked(), TavrixTest::memoryFlags(password.data()).contains(QStringLiteral("lo")));

            const PasswordBytes copy(password);
            PasswordBytes assigned;
            assigned = password;
            // The cast gives both list elements one type, which the braced list needs to compile.
            for (const PasswordBytes* other : {&copy, static_cast<const PasswordBytes*>(&assigned)}) {
                QVERIFY(*other == password);
                QVERIFY(other->data() != password.data());
                QVERIFY_LOCKED(other->data());
            }
            // Each on pages of its own: releasing one never unlocks another.
            const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
            // Equal quotients mean a shared page: with 4096-byte pages, 0x7000 and 0x7010 both
            // give 7.
            QVERIFY(quintptr(copy.data()) / page != quintptr(password.data()) / page);
            original = password.data();
            copied = copy.data();
        }
        // The objects are gone by now, so the saved addresses are looked up, not read.
        for (const void* gone : {original, copied})
            QVERIFY(!TavrixTest::memoryFlags(gone).contains(QStringLiteral("dd")));
    }

    // What leaves the buffer is overwritten where it was, not only forgotten.
    void droppedBytesAreScrubbedInPlace()
    {
        PasswordBytes password;
        fill(password, "secret-password");
        const uint8_t* at = password.data();

        for (int i = 0; i < 4; ++i)
            password.chop();
        QCOMPARE(password.size(), 11);
        QVERIFY(holds(at, "secret-pass"));
        // Reads past size() but still inside the buffer, where "word" stood at offset 11.
        QVERIFY(!holds(at + 11, "word"));

        PasswordBytes other;
        fill(other, "the other one, longer");
        other = password;
        QCOMPARE(other.size(), 11);
        QVERIFY(holds(other.data(), "secret-pass"));
        // The longer text had 21 bytes; its tail from offset 11 must not outlive the shorter
        // assignment.
        QVERIFY(!holds(other.data() + 11, "ne, longer"));

        password.clear();
        QVERIFY(password.isEmpty());
        QCOMPARE(password.data(), at);
        QVERIFY(!holds(at, "secret"));

        // Taking a read buffer scrubs the taken bytes in the source.
        uint8_t buffer[PasswordBytes::Capacity] = {};
        std::memcpy(buffer, "from-token", 10);
        // The whole buffer is passed, yet the size becomes 10: the zeros behind the text are not
        // counted.
        password.takeFrom(buffer, sizeof buffer);
        QCOMPARE(password.size(), 10);
        QVERIFY(holds(password.data(), "from-token"));
        QVERIFY(!holds(buffer, "from"));
    }
};

QTEST_GUILESS_MAIN(TestPasswordBytes)
#include "tst_passwordbytes.moc"
