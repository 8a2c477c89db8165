// A hostile virtual token: a drive in the token folder that answers with
// garbage, wrong lengths, oversized sense data, nothing, or a hang-up,
// either from the first request or once its device information was
// answered properly (so that it is listed). tavrixctl and the window end
// each command with a clear error within the link's deadlines, do not
// crash, and keep serving the well-behaved token beside it.

#include "FaultTestSupport.h"
#include "HostileToken.h"

#include "MainWindow.h"
#include "dialogs/eventlog/EventLogViewer.h"

#include "tests/device/DeviceTestSupport.h"
#include "tests/device/ScriptedPinRequester.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/QuestionDecliner.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QToolButton>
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

// Rows of each way of breaking the link, from the first request and once
// listed; `nonsense` adds well-framed replies of nonsense content, which a
// command that only sends cannot tell from a success (so not for the
// window's PIN check).
void addAnswerRows(bool nonsense)
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("listed");
    if (nonsense) {
        QTest::newRow("nonsense") << Answer::Nonsense << false;
        QTest::newRow("listed, then nonsense") << Answer::Nonsense << true;
    }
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

// Closes the error boxes the window shows, keeping their texts.
class ErrorBoxCloser : public QObject
{
public:
    QStringList texts;

    ErrorBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->icon() != QMessageBox::Critical
                    || box->property("closedByTest").toBool())
                    continue;
                box->setProperty("closedByTest", true);
                texts << box->text();
                QTimer::singleShot(0, box, &QDialog::accept);
            }
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

int comboIndexOf(QComboBox* combo, const QByteArray& serial)
{
    for (int i = 0; i < combo->count(); ++i) {
        const SPDevice d = combo->itemData(i, Qt::UserRole).value<SPDevice>();
        if (d && d->serial() == serial)
            return i;
    }
    return -1;
}

} // namespace

class TestFaultsHostile : public QObject
{
    Q_OBJECT

private:
    ScriptedPinRequester m_pins;

    // The user PIN unlocked from the window on the combo's entry `index`:
    // the PIN is asked once and taken.
    bool unlocksOn(MainWindow& window, QComboBox* combo, int index)
    {
        combo->setCurrentIndex(index);
        const SPDevice device = window.currentDevice();
        if (!device || !device->isOk())
            return false;
        m_pins.answers = {"1234"};
        window.findChild<QToolButton*>("lockUnlockUPToolButton")->click();
        return device->isUPEntered();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&m_pins);
    }
    void cleanupTestCase() { Device::setPinRequester(nullptr); }

    void tavrixctl_data() { addAnswerRows(true); }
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
            // Nothing of the token's texts drives the terminal.
            for (const char* escape : {"\x1b", "\x07", "\xc2\x9b"})
                QVERIFY2(!(run.out + run.err).contains(escape), what.toHex(' ').constData());
            if (answer == Answer::Nonsense) {
                // Nonsense that is well framed reads as what it says.
                QVERIFY2(run.exitCode == 0 || run.exitCode == 1, what.constData());
                continue;
            }
            // The failure is told, in the table (info) or as an error line.
            QCOMPARE(run.exitCode, 1);
            QVERIFY2((run.out + run.err).contains("scsi driver error"), what.constData());
        }
        QVERIFY(hostile.requestCount() > 0);
    }

    // The window beside a hostile token: it is either not listed or listed
    // with its error, and a user PIN check on it (listed rows: that command
    // is the one answered wrongly) ends in an error box. The window keeps
    // running meanwhile, and a well-behaved token plugged in beside it is
    // listed and unlocked as usual.
    void window_data() { addAnswerRows(false); }
    void window()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, listed);
        TavrixTest::QuestionDecliner decliner;
        ErrorBoxCloser errors;
        MainWindow window(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* combo = window.findChild<QComboBox*>("deviceComboBox");
        auto* info = window.findChild<QLabel*>("infoLabel");

        // A listed hostile token is a real one behind the hostile drives.
        QTemporaryDir hidden;
        TavrixTest::EmulatorProcess behind;
        std::unique_ptr<HostileToken> hostile;
        QByteArray hostileSerial = QByteArray::fromHex(kHostileSerial);
        if (listed) {
            behind.setRuntimeDir(hidden.path());
            QVERIFY(behind.provision("1234", "87654321", QString(), "Turncoat"));
            QVERIFY(behind.start());
            std::vector<std::string> drives;
            for (const QString& d : behind.drivePaths())
                drives.push_back(QFile::encodeName(d).toStdString());
            hostile.reset(new HostileToken(tokenFolder().toStdString(), drives, Answer::Proper));
            hostileSerial = QByteArray::fromHex(behind.serialHex().toLatin1());
        } else {
            hostile.reset(new HostileToken(tokenFolder().toStdString(), kHostileSerial, answer));
        }
        QVERIFY(hostile->listening());

        if (listed) {
            QTRY_VERIFY_WITH_TIMEOUT(comboIndexOf(combo, hostileSerial) >= 0, 30000);
            const int index = comboIndexOf(combo, hostileSerial);
            combo->setCurrentIndex(index);
            const SPDevice device = window.currentDevice();
            QVERIFY(device && device->isOk());
            hostile->setAnswer(TAVRIX_OP_CHECK_PIN, answer);
            m_pins.answers = {"1234"};
            window.findChild<QToolButton*>("lockUnlockUPToolButton")->click();
            QVERIFY(!device->isUPEntered());
            QCOMPARE(hostile->requestCount(TAVRIX_OP_CHECK_PIN), 1);
            QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 30000);
            QVERIFY2(errors.texts.first().contains("scsi driver error"), qPrintable(errors.texts.first()));
        } else {
            // Asked, found unreadable, and never offered as a working token.
            QTRY_VERIFY_WITH_TIMEOUT(hostile->requestCount() > 0, 30000);
        }

        TavrixTest::EmulatorProcess good;
        QVERIFY(good.provision("1234", "87654321", QString(), "Loyal"));
        QVERIFY(good.start());
        const QByteArray goodSerial = QByteArray::fromHex(good.serialHex().toLatin1());
        QTRY_VERIFY_WITH_TIMEOUT(comboIndexOf(combo, goodSerial) >= 0, 30000);
        QVERIFY(unlocksOn(window, combo, comboIndexOf(combo, goodSerial)));
        QCOMPARE(errors.texts.size(), listed ? 1 : 0);
        // Whatever else the list holds: a token listed after its reads
        // failed shows what went wrong instead of its panel; an unreadable
        // drive is never a working token.
        for (int i = 0; i < combo->count(); ++i) {
            const SPDevice d = combo->itemData(i, Qt::UserRole).value<SPDevice>();
            if (!d || d->serial() == goodSerial)
                continue;
            QVERIFY2(listed || !d->isOk(), "an unreadable drive is listed as a working token");
            combo->setCurrentIndex(i);
            if (!d->isOk())
                QCOMPARE(info->text(), d->errorString());
        }
        hostile.reset();
        QTRY_VERIFY_WITH_TIMEOUT(comboIndexOf(combo, hostileSerial) < 0, 30000);
        QVERIFY(good.stop());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 30000);
    }

    // The token reads its log in requests of 255 slots; the second one
    // hangs up. The window says so and keeps the list it showed, rather
    // than the first part of the new log in slot order among old rows.
    void eventLogFailingHalfwayKeepsTheList()
    {
        QTemporaryDir hidden;
        TavrixTest::EmulatorProcess behind;
        behind.setRuntimeDir(hidden.path());
        QVERIFY(behind.provision("1234", "87654321"));
        QVERIFY(behind.start());
        // Three events in the first slots: plugged, unplugged, plugged.
        QVERIFY(behind.ctl({"unplug"}));
        QVERIFY(behind.ctl({"plug"}));
        std::vector<std::string> drives;
        for (const QString& d : behind.drivePaths())
            drives.push_back(QFile::encodeName(d).toStdString());
        HostileToken hostile(tokenFolder().toStdString(), drives, Answer::Proper);
        QVERIFY(hostile.listening());
        DeviceTest::rescan();
        const SPDevice device = DeviceTest::deviceWithSerial(behind.serialHex());
        QVERIFY(device && device->isOk());

        NS_EventLogViewer::EventLogViewer viewer;
        viewer.setDevice(device);
        ErrorBoxCloser errors;
        m_pins.answers = {"87654321"};
        viewer.updateEventList();
        QVERIFY(errors.texts.isEmpty());
        auto rows = [&] {
            QStringList texts;
            for (int r = 0; r < viewer.model()->rowCount(); ++r)
                texts << viewer.model()->item(r, 0)->text() + QLatin1Char('|') + viewer.model()->item(r, 1)->text()
                             + QLatin1Char('|')
                             + viewer.model()->item(r, 0)->data(viewer.SortRole).toString();
            return texts;
        };
        const QStringList shown = rows();
        QCOMPARE(shown.size(), 3);
        QVERIFY(viewer.hasCachedPin());

        hostile.setAnswer(TAVRIX_OP_RECORD_LIST, Answer::HangUp, hostile.requestCount(TAVRIX_OP_RECORD_LIST) + 2);
        viewer.updateEventList();
        QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 30000);
        QVERIFY2(errors.texts.first().startsWith("Failed to get power event list: "), qPrintable(errors.texts.first()));
        QCOMPARE(rows(), shown);
    }
};

QTEST_MAIN(TestFaultsHostile)
#include "tst_hostile.moc"
