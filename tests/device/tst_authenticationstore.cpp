// The password store's slot decoding and record building, on bytes made
// here: the cases a well-behaved token never produces are the ones to see.
#include "device/AuthenticationStore.h"

#include <QtTest>

#include <cstring>

// Listed slots and built records use different layouts. A listed slot starts with a two-byte
// status and its texts may fill their fields to the last byte, while a record starts with the
// label and each text needs a terminating zero. Offsets from one layout must not be carried over
// to the other.
class TestAuthenticationStore : public QObject
{
    Q_OBJECT

private:
    // Lays out one entry slot as a token would list it: status low byte first, label at 2, login
    // at 258, website at 386. The copies are not bounded, so callers must keep the label within
    // 256 bytes, the login within 128 and the website within the rest of the slot.
    static QByteArray entrySlot(uint16_t status, const QByteArray& label, const QByteArray& login,
                                const QByteArray& website)
    {
        // Zero filling ends any text shorter than its field.
        QByteArray slot(TAVRIX_LIST_SIZE_AUTH_ENTRY, '\0');
        slot[0] = char(status & 0xFF);
        slot[1] = char(status >> 8);
        std::memcpy(slot.data() + 2, label.constData(), size_t(label.size()));
        std::memcpy(slot.data() + 258, login.constData(), size_t(login.size()));
        std::memcpy(slot.data() + 386, website.constData(), size_t(website.size()));
        return slot;
    }

private slots:
    // Fields the token filled to their last byte are read to their end and
    // no further; empty slots are skipped; numbers count from `first`; a cut
    // last slot is not read.
    void decodingEntries()
    {
        const QByteArray fullLabel(256, 'L');
        const QByteArray fullLogin(128, 'l');
        const QByteArray fullSite(256, 'w');
        QByteArray reply = entrySlot(0, "mail", "me", "mail.example");
        reply += entrySlot(TAVRIX_RECORD_EMPTY, "ghost", "x", "y");
        // The full fields touch each other, so a decoder searching for a zero past the label's 256
        // bytes would pull the login's letters into the label.
        reply += entrySlot(0, fullLabel, fullLogin, fullSite);
        // One byte short of a whole slot, so the reply's length is not a multiple of the slot
        // size.
        reply += entrySlot(0, "cut", "off", "").left(TAVRIX_LIST_SIZE_AUTH_ENTRY - 1);
        QList<AuthenticationEntry> entries;
        AuthenticationStore::decodeEntries(reinterpret_cast<const uint8_t*>(reply.constData()), reply.size(), 102,
                                           &entries);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).number, 102u);
        QCOMPARE(entries.at(0).label, QStringLiteral("mail"));
        QCOMPARE(entries.at(0).login, QStringLiteral("me"));
        QCOMPARE(entries.at(0).website, QStringLiteral("mail.example"));
        // The skipped slot still uses up its number: slots 0, 1 and 2 stand for 102, 103 and 104.
        QCOMPARE(entries.at(1).number, 104u);
        QCOMPARE(entries.at(1).label, QString::fromLatin1(fullLabel));
        QCOMPARE(entries.at(1).login, QString::fromLatin1(fullLogin));
        QCOMPARE(entries.at(1).website, QString::fromLatin1(fullSite));
    }

    // Membership bits are inverted: a clear bit means the entry belongs to the group, so a map of
    // all 0xFF has no members. The first slot, 0xFF throughout, is skipped but still counted,
    // which gives the second one number 1.
    void decodingGroups()
    {
        QByteArray slot(TAVRIX_LIST_SIZE_AUTH_GROUP, char(0xFF));
        slot[0] = 0;
        slot[1] = 0;
        std::memset(slot.data() + 2, 'G', 256);
        // The map follows the status and the 256-byte name, at 2 + 256 = 258. 0xFA is 11111010 in
        // binary, so bits 0 and 2 are clear.
        slot[258] = char(0xFA); // entries 0 and 2
        QByteArray reply = QByteArray(TAVRIX_LIST_SIZE_AUTH_GROUP, char(0xFF)) + slot;
        QList<AuthenticationGroupRecord> groups;
        AuthenticationStore::decodeGroups(reinterpret_cast<const uint8_t*>(reply.constData()), reply.size(), 0,
                                          &groups);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().number, 1u);
        QCOMPARE(groups.first().name, QString(256, QLatin1Char('G')));
        QCOMPARE(groups.first().members.size(), 128);
        QVERIFY(AuthenticationStore::isMember(groups.first().members, 0));
        QVERIFY(!AuthenticationStore::isMember(groups.first().members, 1));
        QVERIFY(AuthenticationStore::isMember(groups.first().members, 2));
        QVERIFY(AuthenticationStore::hasMembers(groups.first().members));
        QVERIFY(!AuthenticationStore::hasMembers(AuthenticationStore::emptyMembers()));
    }

    // A record carries every text with a terminating zero and the password
    // raw; anything that does not fit is refused and leaves nothing behind.
    void buildingRecords_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("passwordLength");
        QTest::addColumn<bool>("fits");
        // Each text is one byte below its field, 255 + 1 = 256 and 127 + 1 = 128, while the
        // password may take all 128 bytes because it has no terminator.
        QTest::newRow("largest that fit") << QString(255, 'L') << QString(127, 'l') << 128 << true;
        QTest::newRow("label of 256 bytes") << QString(256, 'L') << "me" << 4 << false;
        // Length is counted in UTF-8 bytes: 128 characters of two bytes make 256, leaving no room
        // for the zero.
        QTest::newRow("two-byte label of 256 bytes") << QString(128, QChar(0x0436)) << "me" << 4 << false;
        QTest::newRow("login of 128 bytes") << "mail" << QString(128, 'l') << 4 << false;
        QTest::newRow("password of 129 bytes") << "mail" << "me" << 129 << false;
        QTest::newRow("empty password") << "mail" << "me" << 0 << true;
    }

    void buildingRecords()
    {
        QFETCH(QString, label);
        QFETCH(QString, login);
        QFETCH(int, passwordLength);
        QFETCH(bool, fits);
        // Sized for the longest row, so even the refused length of 129 stays inside this array.
        QByteArray password(129, 'p');
        uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
        // A nonzero filling shows that the zeros expected after a refusal were written by
        // makeEntryRecord.
        std::memset(record, 0xAA, sizeof record);
        const bool built = AuthenticationStore::makeEntryRecord(
            label, login, reinterpret_cast<const uint8_t*>(password.constData()), passwordLength, "site", record);
        QCOMPARE(built, fits);
        if (!fits) {
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(record), sizeof record),
                     QByteArray(TAVRIX_ADD_SIZE_AUTH_ENTRY, '\0'));
            return;
        }
        // Building a QByteArray from a bare pointer stops at the first zero, so this comparison
        // also proves the terminator is there.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record)), label.toUtf8());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record + 256)), login.toUtf8());
        // With 128 bytes the password runs right up to the website at 384 + 128 = 512, so the
        // length has to stop at the field's end and not at a zero.
        QCOMPARE(AuthenticationStore::passwordLength(record + 384), passwordLength);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record + 512)), QByteArray("site"));
    }
};

QTEST_MAIN(TestAuthenticationStore)
#include "tst_authenticationstore.moc"
