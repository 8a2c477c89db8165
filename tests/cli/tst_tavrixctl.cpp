// tavrixctl run as a program against two virtual tokens: one provisioned in
// firmware mode, one in loader mode.
#include "CliTestSupport.h"
#include "EmulatorProcess.h"

#include "device/AuthenticationStore.h"
#include "device/ByteHelpers.h"
#include "tests/device/DeviceTestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using CliTest::Run;
using CliTest::tavrixctl;

namespace {

// Runs tavrixctl with a pseudo-terminal as its controlling terminal, as a
// person at a console would; `answer` is typed once `prompt` has shown.
// `echoAfter` tells whether the terminal echoes again once the program ended.
Run tavrixctlOnTerminal(const QStringList& args, const QByteArray& prompt, const QByteArray& answer,
                        bool* echoAfter = nullptr)
{
    QList<QByteArray> argBytes{QByteArrayLiteral("tavrixctl")};
    for (const QString& arg : args)
        argBytes << arg.toLocal8Bit();
    // The pointers refer to the storage of argBytes, so they are taken once that list is complete,
    // and it has to stay unchanged until execve has used them. envBytes and envp below work the
    // same way.
    QVector<char*> argv;
    for (QByteArray& arg : argBytes)
        argv << arg.data();
    argv << nullptr;
    // English texts, as in the other tests; built before the fork.
    QList<QByteArray> envBytes{QByteArrayLiteral("LANG=C")};
    for (char** entry = environ; *entry; ++entry) {
        // LANG=C is already in the list, so leaving out the inherited LANG keeps the name from
        // appearing twice. Names are compared whole, so LC_CTYPE, for example, is passed on.
        const QByteArray item(*entry);
        const QByteArray name = item.left(item.indexOf('='));
        if (name != "LANG" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANGUAGE")
            envBytes << item;
    }
    QVector<char*> envp;
    for (QByteArray& item : envBytes)
        envp << item.data();
    envp << nullptr;

    Run run;
    int master = -1;
    // The child gets a new session with the pseudo-terminal as its standard input, output and
    // error. Both output streams therefore arrive mixed at master and end in run.out, while
    // run.err stays empty. If the fork fails, the caller gets exitCode -1.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        // The child does nothing but replace itself. When execve fails, _exit ends it without
        // running the exit handlers or flushing the stdio buffers it inherited from the test; 127
        // then shows up as the exit code.
        execve(TAVRIXCTL_PATH, argv.data(), envp.data());
        _exit(127);
    }
    bool answered = false;
    QElapsedTimer timer;
    timer.start();
    // The whole dialogue has 30 seconds. poll returns after a second of silence at the latest, so
    // the limit is checked again even if the program prints nothing.
    while (timer.elapsed() < 30000) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO once the program has closed the terminal
        run.out.append(buffer, (int)n);
        // The prompt is searched in all the output so far, because one read may bring just a part
        // of it. It stays in run.out after that, so the flag keeps the answer from being typed
        // again with the next chunk.
        if (!answered && run.out.contains(prompt)) {
            answered = true;
            if (write(master, answer.constData(), (size_t)answer.size()) != (ssize_t)answer.size())
                break;
        }
    }
    int status = 0;
    // If the loop ended in time, this blocks until the program exits. After the 30 seconds WNOHANG
    // makes it a mere look: a program still running yields 0 instead of pid, is killed and reaped,
    // and the caller sees exitCode -1.
    if (waitpid(pid, &status, timer.elapsed() < 30000 ? 0 : WNOHANG) != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(master);
        return run;
    }
    // Death by a signal leaves exitCode at -1, which the Ctrl-C check in
    // pinFromTerminalIsNotEchoed() expects.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // On Linux the master side reports the settings of the terminal the program used, so the echo
    // flag can still be read after the exit, but not once master is closed. A failing tcgetattr
    // counts as no echo.
    termios settings;
    if (echoAfter)
        *echoAfter = tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    close(master);
    return run;
}

// Output that is not valid JSON, or has no object at its top, becomes an empty object. Lookups in
// that yield defaults such as 0 or an empty array.
QJsonObject json(const Run& run)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out, &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

// Gives the first token whose serial is spelled exactly like this, letter case included, or an
// empty object if there is none. The serials passed in come from serialHex() of the emulators.
QJsonObject tokenWithSerial(const QJsonObject& report, const QString& serial)
{
    for (const QJsonValue& value : report.value("tokens").toArray()) {
        if (value.toObject().value("serial").toString() == serial)
            return value.toObject();
    }
    return QJsonObject();
}

} // namespace

// Both emulators run for the whole suite and are shared by its tests, which Qt Test runs in the
// order declared below. Several tests count on exactly two tokens and on unspent PIN attempts. So
// a test that starts another emulator stops it at its end, one that enters a wrong PIN enters the
// right one afterwards, and a failure armed with ctl() is used up before the test returns.
class TestTavrixctl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listJson();
    void listText();
    void infoJson();
    void infoOfOneToken();
    void events();
    void eventsNeedsOneToken();
    void runningProgramWritesNoCore();
    void authList();
    void pinFromTerminalIsNotEchoed();
    void ping();
    void failedDriveIsReported_data();
    void failedDriveIsReported();
    void failedNameFailsList();
    void firmwareVersionsAboveTwoToTheThirtyFirst();
    void listColumnsStayAligned_data();
    void listColumnsStayAligned();
    void programsSideBySideSpoilNoCommand();
    void noTokenAttached_data();
    void noTokenAttached();
    void version();
    void usageErrors_data();
    void usageErrors();
    void textsFollowTheUserLanguage_data();
    void textsFollowTheUserLanguage();

private:
    TavrixTest::EmulatorProcess m_firmware;
    TavrixTest::EmulatorProcess m_loader;
    QString m_firmwareSerial;
    QString m_loaderSerial;
};

// Sets up a token in firmware mode with four drives, user PIN 1234 and administrator PIN 87654321,
// and one in loader mode with a single drive. The tests expect these numbers again: version 151,
// 32 MiB of USB storage, 4 + 1 drives. If a check fails here, Qt Test runs none of the tests.
void TestTavrixctl::initTestCase()
{
    m_firmware.setArgs({"--firmware-version", "151", "--usb-mib", "32", "--no-sd"});
    QVERIFY(m_firmware.start());
    QVERIFY(m_firmware.provision("1234", "87654321", QString(), "Office token"));
    QVERIFY(m_firmware.waitForDrives(4));
    m_loader.setArgs({"--mode", "loader", "--firmware-version", "0"});
    QVERIFY(m_loader.start());
    QVERIFY(m_loader.waitForDrives(1));
    m_firmwareSerial = m_firmware.serialHex();
    m_loaderSerial = m_loader.serialHex();
    QVERIFY(m_firmwareSerial != m_loaderSerial);
}

void TestTavrixctl::listJson()
{
    const Run run = tavrixctl({"list", "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject report = json(run);
    QCOMPARE(report.value("tokens").toArray().size(), 2);
    QVERIFY(report.value("failures").toArray().isEmpty());

    // Four drives of one token are one entry.
    const QJsonObject firmware = tokenWithSerial(report, m_firmwareSerial);
    QCOMPARE(firmware.value("mode").toString(), QString("firmware"));
    QCOMPARE(firmware.value("firmwareVersion").toInt(), 151);
    QCOMPARE(firmware.value("slots").toArray().size(), 4);
    QCOMPARE(firmware.value("name").toString(), QString("Office token"));

    const QJsonObject loader = tokenWithSerial(report, m_loaderSerial);
    QCOMPARE(loader.value("mode").toString(), QString("loader"));
    QCOMPARE(loader.value("firmwareVersion").toInt(), 0);
    QCOMPARE(loader.value("slots").toArray().size(), 1);
    QVERIFY(!loader.contains("name"));
}

void TestTavrixctl::listText()
{
    const Run run = tavrixctl({"list"});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3); // heading and two tokens
    QVERIFY(lines.at(0).startsWith("SERIAL"));
    // The mode column is as wide as its longest word plus two blanks: "firmware" has 8 letters and
    // 2 blanks behind it, "loader" has 6 and 4, so both versions start in the same column.
    QVERIFY(run.out.contains(m_firmwareSerial.toLatin1() + "  firmware  151"));
    QVERIFY(run.out.contains(m_loaderSerial.toLatin1() + "  loader    0"));
    QVERIFY(run.out.contains("Office token"));
}

void TestTavrixctl::infoJson()
{
    const Run run = tavrixctl({"info", "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject report = json(run);
    const QJsonObject firmware = tokenWithSerial(report, m_firmwareSerial);
    const QJsonObject security = firmware.value("security").toObject();
    QCOMPARE(security.value("initialized").toBool(), true);
    QVERIFY(security.value("userAttempts").toInt() > 0);
    QVERIFY(security.value("adminAttempts").toInt() > 0);
    QCOMPARE(firmware.value("readOnly").toObject().value("on").toBool(), false);
    const QJsonObject storage = firmware.value("storage").toObject();
    QCOMPARE(storage.value("usb").toObject().value("present").toBool(), true);
    // A MiB holds 2048 sectors of 512 bytes, so the 32 MiB from initTestCase() make 65536 sectors.
    QCOMPARE(storage.value("usb").toObject().value("sectorCount").toInt(), 32 * 2048);
    QCOMPARE(storage.value("sd").toObject().value("present").toBool(), false);
    QVERIFY(firmware.contains("lastDisconnection"));

    // A token in loader mode answers only its device information.
    const QJsonObject loader = tokenWithSerial(report, m_loaderSerial);
    QCOMPARE(loader.value("mode").toString(), QString("loader"));
    QVERIFY(!loader.contains("security"));
    QVERIFY(!loader.contains("storage"));
}

void TestTavrixctl::infoOfOneToken()
{
    // Serials match whatever their case.
    const Run run = tavrixctl({"info", "--serial", m_loaderSerial.toUpper()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Token " + m_loaderSerial.toLatin1()));
    QVERIFY(run.out.contains("none installed"));
    QVERIFY(!run.out.contains(m_firmwareSerial.toLatin1()));

    const Run firmware = tavrixctl({"info", "--serial", m_firmwareSerial});
    QCOMPARE(firmware.exitCode, 0);
    QVERIFY(firmware.out.contains("Office token"));
    QVERIFY(firmware.out.contains("initialized"));
    QVERIFY(firmware.out.contains("SD card                    not present"));

    // These 24 digits are a well-formed serial, so the program goes on to look for the token and
    // fails with 1. A malformed one is a usage error with 2, as usageErrors() checks.
    const Run unknown = tavrixctl({"info", "--serial", "000000000000000000000000"});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("no token with serial"));
}

void TestTavrixctl::runningProgramWritesNoCore()
{
    // Started with core files allowed, as from a shell with
    // `ulimit -c unlimited`, and held while it waits for the PIN.
    struct rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_CORE, &saved), 0);
    struct rlimit allowed = saved;
    // A process inherits its limits, so the test raises its own soft limit to the hard one, which
    // needs no privilege, and the child starts with it.
    allowed.rlim_cur = allowed.rlim_max;
    // With a hard limit of 0 the child would start at 0 anyway and the check below would prove
    // nothing.
    QVERIFY(allowed.rlim_cur > 0);
    QCOMPARE(setrlimit(RLIMIT_CORE, &allowed), 0);
    QProcess process;
    // Descriptor 0 is a pipe from the test with nothing written to it yet, so the program blocks
    // when it comes to read the PIN and can be inspected while alive.
    process.start(QStringLiteral(TAVRIXCTL_PATH), {"events", "--serial", m_firmwareSerial, "--pin-fd", "0"});
    const bool started = process.waitForStarted(10000);
    // Put back before the result is checked, so a failed start does not leave the raised limit to
    // the later tests.
    setrlimit(RLIMIT_CORE, &saved);
    QVERIFY(started);

    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    // Reads the limit of the other process from /proc as soft limit, hard limit and unit. An empty
    // string stands for a file that cannot be opened or has no such line, and the loop below then
    // tries again.
    auto coreLimit = [&proc]() {
        QFile limits(proc + QStringLiteral("/limits"));
        if (!limits.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray& line : limits.readAll().split('\n')) {
            // The name of the limit is 18 characters long; simplified() turns the padded rest into
            // single blanks, so "0 0 bytes" means that both the soft and the hard limit are 0.
            if (line.startsWith("Max core file size"))
                return QString::fromLatin1(line.mid(18).simplified());
        }
        return QString();
    };
    // The limit drops as soon as main() runs; the PIN is only read later.
    QElapsedTimer elapsed;
    elapsed.start();
    while (coreLimit() != QLatin1String("0 0 bytes") && elapsed.elapsed() < 10000)
        QTest::qWait(20);
    QCOMPARE(coreLimit(), QStringLiteral("0 0 bytes"));
    // An undumpable process's /proc entries belong to root, out of reach of
    // the user's other processes (as root every entry is root's anyway).
    if (geteuid() != 0)
        QCOMPARE(QFileInfo(proc + QStringLiteral("/environ")).ownerId(), uint(0));

    process.write("87654321\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestTavrixctl::events()
{
    const Run run = tavrixctl({"events", "--serial", m_firmwareSerial, "--pin-fd", "0", "--json"}, "87654321\n");
    QCOMPARE(run.exitCode, 0);
    const QJsonArray events = json(run).value("events").toArray();
    QVERIFY(!events.isEmpty());
    const QJsonObject first = events.first().toObject();
    QCOMPARE(first.value("type").toInt(), 1);
    QCOMPARE(first.value("text").toString(), QString("Tavrix device is connected"));
    // The PIN never shows up in the output.
    QVERIFY(!run.out.contains("87654321"));

    // Asks the token through a separate run of info. The default -1 keeps a missing value apart
    // from a counter that has reached 0.
    auto adminAttempts = [this]() {
        return tokenWithSerial(json(tavrixctl({"info", "--json"})), m_firmwareSerial)
            .value("security").toObject().value("adminAttempts").toInt(-1);
    };
    const int attempts = adminAttempts();
    // The wrong PIN below takes one attempt; with more than one left, it cannot use up the last.
    QVERIFY(attempts > 1);

    // A wrong PIN says so in plain words, with the attempts left.
    const Run wrong = tavrixctl({"events", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "11111111\n");
    QCOMPARE(wrong.exitCode, 1);
    // The count expected is one less than before: with 5 attempts at the start the message has to
    // say 4. The info run below confirms it from the token's own counter.
    const QByteArray plain = QStringLiteral("wrong administrator PIN, %1 attempts left (wrong puk)").arg(attempts - 1).toUtf8();
    QVERIFY2(wrong.err.contains(plain), wrong.err.constData());
    QCOMPARE(adminAttempts(), attempts - 1);
    // Put the attempts counter back.
    QCOMPARE(tavrixctl({"events", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "87654321\n").exitCode, 0);
    QCOMPARE(adminAttempts(), attempts);

    // A PIN the token can never take is refused before it costs an attempt.
    for (const QByteArray& unusable : {QByteArray("\n"), QByteArray("876\n"), QByteArray("87654321876543210\n")}) {
        // The three inputs hold 0, 3 and 17 characters: nothing, one too few and one too many for
        // the range of 4 to 16. Reading the counter after each shows whether that input cost an
        // attempt.
        const Run refused = tavrixctl({"events", "--serial", m_firmwareSerial, "--pin-fd", "0"}, unusable);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(unusable == "\n" ? "no PIN given" : "4 to 16 characters; this one was not sent"),
                 refused.err.constData());
        QCOMPARE(adminAttempts(), attempts);
    }

    const Run loader = tavrixctl({"events", "--serial", m_loaderSerial, "--pin-fd", "0"}, "87654321\n");
    QCOMPARE(loader.exitCode, 1);
    QVERIFY(loader.err.contains("loader mode"));
}

// The password store as an owner audits it: groups and entries with their
// groups, never a password; the user PIN is checked like the window does.
void TestTavrixctl::authList()
{
    // The test talks to the emulated token itself to fill the store, then runs the program to read
    // it back. The list sizes checked below count on the store being empty at this point.
    QVERIFY(DeviceTest::initProtocol());
    DeviceTest::rescan();
    const SPDevice device = DeviceTest::deviceWithSerial(m_firmwareSerial);
    QVERIFY(device);
    uint8_t pin[TAVRIX_PIN_SIZE];
    toPinBuffer(QByteArray("1234"), pin, TAVRIX_PIN_SIZE);
    uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
    const QByteArray password("topsecret-1");
    uint32_t mail = 0, bank = 0, work = 0, home = 0;
    QVERIFY(AuthenticationStore::makeEntryRecord("mail", "me", reinterpret_cast<const uint8_t*>(password.constData()),
                                                 password.size(), "mail.example", record));
    QCOMPARE(auth_entry_add(device->slot(), pin, record, &mail), 0);
    // A label outside ASCII and no website; this entry joins no group, so its list of groups must
    // come out empty.
    QVERIFY(AuthenticationStore::makeEntryRecord(QString::fromUtf8("банк"), "owner",
                                                 reinterpret_cast<const uint8_t*>(password.constData()),
                                                 password.size(), QString(), record));
    QCOMPARE(auth_entry_add(device->slot(), pin, record, &bank), 0);
    uint8_t name[TAVRIX_ADD_SIZE_AUTH_GROUP];
    // A group's members are set as one block that marks entry numbers. It can be filled only now,
    // since the token has just given mail its number, and it serves for both groups.
    QByteArray members = AuthenticationStore::emptyMembers();
    AuthenticationStore::setMember(members, mail, true);
    // auth_group_add stores the number of the new group through the pointer, and
    // auth_group_set_members needs that number, so the order of the two calls matters.
    for (const auto& [text, number] : {std::pair<const char*, uint32_t*>{"Work", &work}, {"Home", &home}}) {
        QVERIFY(AuthenticationStore::makeGroupRecord(QString::fromLatin1(text), name));
        QCOMPARE(auth_group_add(device->slot(), pin, name, number), 0);
        QCOMPARE(auth_group_set_members(device->slot(), pin, *number,
                                        reinterpret_cast<const uint8_t*>(members.constData())),
                 0);
    }

    const Run run = tavrixctl({"auth", "list", "--serial", m_firmwareSerial, "--pin-fd", "0", "--json"}, "1234\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains(password) && !run.err.contains(password));
    const QJsonObject report = json(run);
    QCOMPARE(report.value("serial").toString(), m_firmwareSerial);
    const QJsonArray groups = report.value("groups").toArray();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(0).toObject().value("name").toString(), QStringLiteral("Work"));
    QCOMPARE(groups.at(0).toObject().value("entries").toArray(), QJsonArray({int(mail)}));
    const QJsonArray entries = report.value("entries").toArray();
    QCOMPARE(entries.size(), 2);
    const QJsonObject first = entries.at(0).toObject();
    QCOMPARE(first.value("number").toInt(), int(mail));
    QCOMPARE(first.value("label").toString(), QStringLiteral("mail"));
    QCOMPARE(first.value("login").toString(), QStringLiteral("me"));
    QCOMPARE(first.value("website").toString(), QStringLiteral("mail.example"));
    QCOMPARE(first.value("groups").toArray(), QJsonArray({"Work", "Home"}));
    QCOMPARE(entries.at(1).toObject().value("label").toString(), QString::fromUtf8("банк"));
    QVERIFY(entries.at(1).toObject().value("groups").toArray().isEmpty());

    // C.UTF-8 names no language, so the texts stay English, but its character set can hold the
    // Cyrillic label.
    const Run text = tavrixctl({"auth", "list", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "1234\n",
                               QStringLiteral("C.UTF-8"));
    QCOMPARE(text.exitCode, 0);
    QVERIFY(!text.out.contains(password));
    // Matches one complete table row with one or more blanks between the cells, so column widths
    // may change. With number 1 it would be a line such as "1  mail  me  mail.example  Work,
    // Home".
    QVERIFY2(QRegularExpression(QStringLiteral("\\n%1 +mail +me +mail\\.example +Work, Home\\n").arg(mail))
                 .match(QString::fromUtf8(text.out))
                 .hasMatch(),
             text.out.constData());
    QVERIFY(text.out.contains(QString::fromUtf8("банк").toUtf8()));

    // 2 attempts left after one wrong PIN means a counter of 3 before it, so no earlier test may
    // leave a user PIN attempt spent.
    const Run wrong = tavrixctl({"auth", "list", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "1111\n");
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY2(wrong.err.contains("wrong user PIN, 2 attempts left"), wrong.err.constData());
    QVERIFY(wrong.out.isEmpty());
    // The right PIN fills the counter again.
    QCOMPARE(tavrixctl({"auth", "list", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "1234\n").exitCode, 0);

    const Run loader = tavrixctl({"auth", "list", "--serial", m_loaderSerial, "--pin-fd", "0"}, "1234\n");
    QCOMPARE(loader.exitCode, 1);
    QVERIFY(loader.err.contains("firmware mode only"));
    const Run both = tavrixctl({"auth", "list", "--pin-fd", "0"}, "1234\n");
    QCOMPARE(both.exitCode, 2);
}

// Without --serial the program cannot tell which of the two tokens is meant. It refuses the
// command as a usage error although a usable PIN waits on its input.
void TestTavrixctl::eventsNeedsOneToken()
{
    const Run run = tavrixctl({"events", "--pin-fd", "0"}, "87654321\n");
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("--serial"));
}

void TestTavrixctl::pinFromTerminalIsNotEchoed()
{
    // A trial open, so that a machine without pseudo-terminals skips the test; in
    // tavrixctlOnTerminal() the same lack would look like a failed program. O_NOCTTY keeps the
    // probe from becoming the test's controlling terminal.
    int probe = posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0)
        QSKIP("this machine offers no pseudo-terminals");
    close(probe);

    const Run run = tavrixctlOnTerminal({"events", "--serial", m_firmwareSerial}, "Administrator PIN for",
                                        "87654321\n");
    QVERIFY2(run.exitCode == 0, run.out.constData());
    // The prompt names the token by its label and serial.
    QVERIFY2(run.out.contains("Administrator PIN for \"Office token\" (" + m_firmwareSerial.toLatin1() + "): "),
             run.out.constData());
    QVERIFY(run.out.contains("Tavrix device is connected"));
    // Whatever the terminal shows, the PIN is not part of it.
    QVERIFY2(!run.out.contains("87654321"), run.out.constData());

    // Ctrl-C in the middle of the PIN ends the program and gives the
    // terminal its echo back.
    bool echo = false;
    // Byte 3 is what Ctrl-C sends. The terminal turns it into SIGINT for the program, which has
    // been sent four digits and no line end at that moment.
    const Run interrupted =
        tavrixctlOnTerminal({"events", "--serial", m_firmwareSerial}, "Administrator PIN for", "8765\x03", &echo);
    QCOMPARE(interrupted.exitCode, -1); // ended by the signal
    const QByteArray prompt = "Administrator PIN for \"Office token\" (" + m_firmwareSerial.toLatin1() + "): ";
    QVERIFY(interrupted.out.contains(prompt));
    // The search starts behind the prompt, because the serial printed in it is hexadecimal and may
    // itself contain 8765.
    QVERIFY(!interrupted.out.mid(interrupted.out.indexOf(prompt) + prompt.size()).contains("8765"));
    QVERIFY(echo);
}

void TestTavrixctl::ping()
{
    const Run run = tavrixctl({"ping"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(": ok ("), 5); // every drive of both tokens
}

void TestTavrixctl::failedDriveIsReported_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list") << QStringList{"list", "--json"};
    QTest::newRow("info") << QStringList{"info", "--json"};
    QTest::newRow("ping") << QStringList{"ping"};
}

void TestTavrixctl::failedDriveIsReported()
{
    QFETCH(QStringList, args);
    // The token refuses the next device information read once: that drive
    // is reported with the error text and the exit status says so.
    QVERIFY(m_firmware.ctl({"fail", "0xC0", "1", "27"}));
    const Run run = tavrixctl(args);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("failed to get device info of slot"), run.err.constData());
    QVERIFY(run.err.contains("device busy"));
    if (args.first() == QLatin1String("ping")) {
        // The drive is not left out: all five are tested, the one that did
        // not tell its token as well.
        QCOMPARE(run.out.count(": ok ("), 5);
        QCOMPARE(run.out.count("(unknown token) slot "), 1);
    } else {
        const QJsonObject report = json(run);
        const QJsonArray failures = report.value("failures").toArray();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().toObject().value("errorText").toString(), QString("device busy"));
        // The other drives still make up the token.
        QCOMPARE(tokenWithSerial(report, m_firmwareSerial).value("slots").toArray().size(), 3);
    }
    // The failure was armed for one command and is used up, so the same run succeeds now and the
    // next test finds the token in order.
    QCOMPARE(tavrixctl(args).exitCode, 0);
}

void TestTavrixctl::failedNameFailsList()
{
    // A name that cannot be read is a failure, not a token without a name.
    QVERIFY(m_firmware.ctl({"fail", "0xC9", "1", "27"}));
    const Run run = tavrixctl({"list"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("failed to get the name of token " + m_firmwareSerial.toLatin1()), run.err.constData());
    QVERIFY(run.out.contains("(device busy)"));
    QCOMPARE(tavrixctl({"list"}).exitCode, 0);
}

void TestTavrixctl::firmwareVersionsAboveTwoToTheThirtyFirst()
{
    TavrixTest::EmulatorProcess big;
    // 4294967295 is 2^32 - 1, the largest value of 32 bits; kept in a signed 32-bit integer it
    // would come out as -1.
    big.setArgs({"--mode", "loader", "--firmware-version", "4294967295"});
    QVERIFY(big.start());
    QVERIFY(big.waitForDrives(1));
    const Run list = tavrixctl({"list", "--serial", big.serialHex()});
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains(big.serialHex().toLatin1() + "  loader    4294967295"), list.out.constData());
    const Run info = tavrixctl({"info", "--serial", big.serialHex()});
    QVERIFY2(info.out.contains("4294967295 (failed to start)"), info.out.constData());
    QCOMPARE(tokenWithSerial(json(tavrixctl({"list", "--json"})), big.serialHex()).value("firmwareVersion").toDouble(),
             4294967295.0);
    QVERIFY(big.stop());
}

// МИКРОПРОГРАММА has 14 letters where FIRMWARE has 8, so widths made for English would not do. The
// headings are listed one by one because "СЕРИЙНЫЙ НОМЕР" contains a blank, and the heading line
// could not be split at blanks.
void TestTavrixctl::listColumnsStayAligned_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("English") << "C" << QStringList{"SERIAL", "MODE", "FIRMWARE", "SLOTS", "NAME"};
    // Longer than the usual widths.
    QTest::newRow("Russian") << "ru_RU.UTF-8"
                             << QStringList{QStringLiteral("СЕРИЙНЫЙ НОМЕР"), QStringLiteral("РЕЖИМ"),
                                            QStringLiteral("МИКРОПРОГРАММА"), QStringLiteral("СЛОТЫ"),
                                            QStringLiteral("ИМЯ")};
}

void TestTavrixctl::listColumnsStayAligned()
{
    // Beside the suite's two tokens, one in each mode reporting a ten-digit
    // firmware version, as a broken or hostile token may.
    QFETCH(QString, lang);
    QFETCH(QStringList, headings);
    TavrixTest::EmulatorProcess oddFirmware;
    oddFirmware.setArgs({"--firmware-version", "4294967295", "--no-sd"});
    QVERIFY(oddFirmware.start());
    QVERIFY(oddFirmware.provision("1234", "87654321", QString(), "Odd token"));
    TavrixTest::EmulatorProcess oddLoader;
    oddLoader.setArgs({"--mode", "loader", "--firmware-version", "4294967295"});
    QVERIFY(oddLoader.start());
    QVERIFY(oddFirmware.waitForDrives(4) && oddLoader.waitForDrives(1));

    const QJsonArray tokens = json(tavrixctl({"list", "--json"})).value("tokens").toArray();
    QCOMPARE(tokens.size(), 4);
    const Run run = tavrixctl({"list"}, QByteArray(), lang);
    QCOMPARE(run.exitCode, 0);
    // Decoded to characters first: a Cyrillic letter takes two bytes in UTF-8, and offsets counted
    // in bytes would differ between heading and rows.
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + tokens.size());

    // Each row's cells, found in order, start where the heading's do, with a
    // blank before each.
    auto starts = [](const QString& line, const QStringList& cells) {
        // Looks for the cells from left to right and returns their offsets. For "AB  C" and the
        // cells AB and C that is 0 and 4; for "ABC" the second cell touches the first, and the
        // list comes back empty, as it does for a cell not found.
        QList<int> at;
        int from = 0;
        for (const QString& cell : cells) {
            const int i = line.indexOf(cell, from);
            if (i < 0 || (from > 0 && (i == from || line.at(i - 1) != QLatin1Char(' '))))
                return QList<int>();
            at << i;
            from = i + cell.size();
        }
        return at;
    };
    const QList<int> columns = starts(lines.at(0), headings);
    QCOMPARE(columns.size(), 5);
    for (const QJsonValue& value : tokens) {
        const QJsonObject token = value.toObject();
        QStringList slotNumbers;
        for (const QJsonValue& slot : token.value("slots").toArray())
            slotNumbers << QString::number(slot.toInt());
        // QString::number() of the double itself would give 4.29497e+09; through qint64 the
        // version keeps its ten digits.
        const QStringList cells = {token.value("serial").toString(), token.value("mode").toString(),
                                   QString::number(qint64(token.value("firmwareVersion").toDouble())),
                                   slotNumbers.join(QLatin1Char(',')), token.value("name").toString()};
        const QStringList rows = lines.filter(cells.at(0));
        QCOMPARE(rows.size(), 1);
        // A token in loader mode has no name.
        const int count = cells.last().isEmpty() ? 4 : 5;
        // For a cell missing or out of order starts() gives an empty list, which differs from the
        // heading's offsets, so that fails just as a shifted cell does.
        QVERIFY2(starts(rows.at(0), cells.mid(0, count)) == columns.mid(0, count),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }
    QVERIFY(oddFirmware.stop());
    QVERIFY(oddLoader.stop());
}

void TestTavrixctl::programsSideBySideSpoilNoCommand()
{
    // Two programs reading the event log with the right administrator PIN
    // and a third reading the state, all at once and again and again: the
    // token keeps one challenge, so a command of another program between a
    // challenge and its digest would fail it, or count against the PIN.
    auto startOne = [](const QStringList& args, const QByteArray& input) {
        // Unlike tavrixctl(), this returns without waiting for the end, so that the programs can
        // overlap. The input is written ahead and the channel closed, so the PIN is there when the
        // program reads it.
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(TAVRIXCTL_PATH), args);
        process->write(input);
        process->closeWriteChannel();
        return process;
    };
    // Takes the whole security object, so the comparison at the end covers both PIN counters and
    // the initialized state.
    auto security = [this] {
        return tokenWithSerial(json(tavrixctl({"info", "--json"})), m_firmwareSerial).value("security").toObject();
    };
    const QJsonObject before = security();
    QVERIFY(before.value("adminAttempts").toInt() > 0);
    QStringList failures;
    for (int round = 0; round < 25; ++round) {
        // QProcess cannot be copied, hence the pointers. All three programs are waited for within
        // the round, so the next round starts after they are done.
        std::vector<std::unique_ptr<QProcess>> running;
        for (int i = 0; i < 2; ++i)
            running.push_back(startOne({"events", "--serial", m_firmwareSerial, "--pin-fd", "0"}, "87654321\n"));
        running.push_back(startOne({"info", "--serial", m_firmwareSerial}, QByteArray()));
        for (auto& process : running) {
            QVERIFY(process->waitForFinished(30000));
            if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
                failures << QString::fromLocal8Bit(process->readAllStandardError());
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 failed, first: %2").arg(failures.size()).arg(failures.value(0))));
    QCOMPARE(security(), before); // no attempt spent
}

void TestTavrixctl::noTokenAttached_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // Listing nothing is a list; asking something of no token fails.
    QTest::newRow("list") << QStringList{"list"} << 0 << QByteArray("No Tavrix token found.\n") << QByteArray();
    QTest::newRow("list --json") << QStringList{"list", "--json"} << 0
                                 << QByteArray(R"({"failures":[],"inaccessible":[],"tokens":[]})") << QByteArray();
    QTest::newRow("info") << QStringList{"info"} << 1 << QByteArray() << QByteArray("tavrixctl: no Tavrix token found\n");
    QTest::newRow("events") << QStringList{"events", "--pin-fd", "0"} << 1 << QByteArray()
                            << QByteArray("tavrixctl: no Tavrix token found\n");
    QTest::newRow("ping") << QStringList{"ping"} << 1 << QByteArray() << QByteArray("tavrixctl: no Tavrix token found\n");
}

void TestTavrixctl::noTokenAttached()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // An empty runtime folder hides the suite's two emulators, which keep running.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const Run run = tavrixctl(args, "87654321\n", QStringLiteral("C"), runtime.path());
    QCOMPARE(run.exitCode, exitCode);
    // Output that parses as JSON is written anew in compact form, so indentation and line breaks
    // do not count. Plain text and empty output do not parse and are compared byte for byte.
    QCOMPARE(QJsonDocument::fromJson(run.out).isNull() ? run.out
                                                      : QJsonDocument::fromJson(run.out).toJson(QJsonDocument::Compact),
             out);
    QCOMPARE(run.err, err);
}

void TestTavrixctl::version()
{
    const Run run = tavrixctl({"--version"});
    QCOMPARE(run.exitCode, 0);
    // The line must end right after the third number: "tavrixctl 1.2.3" would match, "tavrixctl
    // 1.2.3-beta" would not.
    QVERIFY2(QRegularExpression(QStringLiteral("^tavrixctl \\d+\\.\\d+\\.\\d+\n$")).match(QString::fromUtf8(run.out)).hasMatch(),
             run.out.constData());
    QVERIFY(run.err.isEmpty());
}

void TestTavrixctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no command") << QStringList() << QByteArray("no command given");
    QTest::newRow("unknown command") << QStringList{"erase"} << QByteArray("unknown command erase");
    QTest::newRow("unknown option") << QStringList{"list", "--pin", "1234"} << QByteArray("unknown option --pin");
    QTest::newRow("pin-fd without events") << QStringList{"info", "--pin-fd", "0"} << QByteArray("only used by events");
    QTest::newRow("auth without action") << QStringList{"auth"} << QByteArray("auth needs an action: list");
    QTest::newRow("unknown auth action") << QStringList{"auth", "erase"} << QByteArray("unknown auth action erase");
    QTest::newRow("pin-fd not a number") << QStringList{"events", "--pin-fd", "x"} << QByteArray("file descriptor");
    QTest::newRow("serial without value") << QStringList{"info", "--serial"} << QByteArray("needs a value");
    QTest::newRow("serial not hexadecimal") << QStringList{"info", "--serial", "00000000000000000000000g"}
                                            << QByteArray("24 hexadecimal digits");
    QTest::newRow("serial too short") << QStringList{"list", "--serial", "00000000000000000000000"}
                                      << QByteArray("24 hexadecimal digits");
    QTest::newRow("serial too long") << QStringList{"ping", "--serial", "0000000000000000000000000"}
                                     << QByteArray("24 hexadecimal digits");
}

void TestTavrixctl::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const Run run = tavrixctl(args);
    // 2 sets a mistaken command line apart from 1, which other tests expect when the command was
    // understood but failed.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());

    const Run help = tavrixctl({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: tavrixctl"));
}

void TestTavrixctl::textsFollowTheUserLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("usage, English") << "C" << QStringList{"erase"} << QByteArray()
                                    << QByteArray("tavrixctl: unknown command erase\nTry 'tavrixctl --help'.\n");
    QTest::newRow("usage, Russian") << "ru_RU.UTF-8" << QStringList{"erase"} << QByteArray()
                                    << QString::fromUtf8("tavrixctl: неизвестная команда erase\n"
                                                         "Справка: «tavrixctl --help».\n").toUtf8();
    QTest::newRow("list, Russian") << "ru_RU.UTF-8" << QStringList{"list"}
                                   << QString::fromUtf8("СЕРИЙНЫЙ НОМЕР").toUtf8() << QByteArray();
}

void TestTavrixctl::textsFollowTheUserLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Run run = tavrixctl(args, QByteArray(), lang);
    // Compared at its start only, since the rows of the tokens follow the heading in a list;
    // standard error has to match to the last byte.
    QVERIFY2(run.out.startsWith(out), run.out.constData());
    QCOMPARE(run.err, err);
}

QTEST_GUILESS_MAIN(TestTavrixctl)
#include "tst_tavrixctl.moc"
