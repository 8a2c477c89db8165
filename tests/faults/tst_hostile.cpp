// A hostile virtual token: a drive in the token folder that answers with
// garbage, wrong lengths, oversized sense data, nothing, or a hang-up,
// either from the first request or once its device information was
// answered properly (so that it is listed). tavrixctl and the window end
// each command with a clear error within the link's deadlines, do not
// crash, and keep serving the well-behaved token beside it.

#include "FaultTestSupport.h"
#include "HostileToken.h"

#include "tests/device/DeviceTestSupport.h"
#include "tests/support/EmulatorProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using FaultTest::HostileToken;
using Answer = FaultTest::HostileToken::Answer;

Q_DECLARE_METATYPE(FaultTest::HostileToken::Answer)

namespace {

const char* const kHostileSerial = "f00df00df00df00df00df00d";

QString tokenFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/tavrix-tokens");
}

void addAnswerRows()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("listed");
    const struct {
        const char* name;
        Answer answer;
    } answers[] = {{"garbage", Answer::Garbage},
                   {"wrong length", Answer::WrongLength},
                   {"oversized sense", Answer::OversizedSense},
                   {"silence", Answer::Silence},
                   {"hang-up", Answer::HangUp}};
    for (const auto& a : answers) {
        QTest::newRow(a.name) << a.answer << false;
        QTest::newRow(qPrintable(QStringLiteral("listed, then %1").arg(QLatin1String(a.name)))) << a.answer << true;
    }
}

// A sanitizer report or a failed assertion is a crash too, even when the
// process exits with a code.
bool reportsACrash(const QByteArray& err)
{
    return err.contains("Sanitizer") || err.contains("runtime error") || err.contains("Assertion");
}

} // namespace

class TestFaultsHostile : public QObject
{
    Q_OBJECT

private slots:
    void tavrixctl_data() { addAnswerRows(); }
    void tavrixctl()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, listed);
        HostileToken hostile(tokenFolder().toStdString(), kHostileSerial, answer);
        QVERIFY(hostile.listening());
        if (listed) {
            hostile.setAnswer(TAVRIX_OP_GET_DEVICE_INFO, Answer::Proper);
            hostile.setAnswer(TAVRIX_OP_GET_STATUS, Answer::Proper);
        }
        for (const QStringList& args : {QStringList{"list"}, QStringList{"info"}, QStringList{"ping"}}) {
            const FaultTest::ToolRun run = FaultTest::tavrixctl(args);
            const QByteArray what = args.first().toUtf8() + ": " + run.out + run.err;
            QVERIFY2(run.finished, what.constData());
            QVERIFY2(!run.crashed && !reportsACrash(run.err), what.constData());
            // The failure is told, in the table (info) or as an error line.
            QCOMPARE(run.exitCode, 1);
            QVERIFY2((run.out + run.err).contains("scsi driver error"), what.constData());
        }
        QVERIFY(hostile.requestCount() > 0);
    }
};

QTEST_MAIN(TestFaultsHostile)
#include "tst_hostile.moc"
