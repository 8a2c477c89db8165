// Not a test: runs jobs on two virtual tokens through the main window and
// saves pictures of the background-tasks window mid-job, after a cancel and
// after a failure, for looking at it by eye (offscreen or under a real X
// server): tasks-window-preview OUT_DIR
#include "MainWindow.h"

#include "EmulatorProcess.h"
#include "PreviewSupport.h"
#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/DeviceTransactionWidget.h"
#include "dialogs/transactions/TransactionWidget.h"
#include "protocol/tavrix_protocol.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tasks-window-preview OUT_DIR\n");
        return 2;
    }
    const TavrixTest::Catalogues catalogues;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;

    auto* window = new MainWindow(false);
    window->show();
    QComboBox* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    std::vector<std::unique_ptr<TavrixTest::EmulatorProcess>> tokens;
    for (const char* name : {"Office token", "Travel token"}) {
        auto emu = std::make_unique<TavrixTest::EmulatorProcess>();
        // Slow blocks, so a job is still running when the picture is taken.
        emu->setArgs({"--busy-ms", "40"});
        if (!emu->provision("1234", "87654321", QString(), QString::fromLatin1(name)) || !emu->start())
            return 1;
        const int before = combo->count();
        TavrixTest::settleUntil([&] { return combo->count() > before; }, 20000);
        tokens.push_back(std::move(emu));
    }
    QList<SPDevice> devices = DeviceList::instance()->deviceList();
    if (devices.size() != 2)
        return 1;

    QTemporaryDir dir;
    if (!TavrixTest::writeFiller(dir.filePath("report.pdf"), 12 << 20)
        || !TavrixTest::writeFiller(dir.filePath("photos.tar"), 3 << 20))
        return 1;
    uint8_t pin[16];
    toPinBuffer("1234", pin, 16);

    // First token: a long job running, a second one waiting behind it.
    auto* big = new RandomKeyFileEncryptTransaction(pin, dir.filePath("out"), QStringLiteral("crypt"));
    big->addSource(SourceEntry{dir.filePath("report.pdf"), QString(), false});
    window->queueTransaction(big, devices.at(0));
    auto* waiting = new RandomKeyFileEncryptTransaction(pin, dir.filePath("out"), QStringLiteral("crypt"));
    waiting->addSource(SourceEntry{dir.filePath("photos.tar"), QString(), false});
    window->queueTransaction(waiting, devices.at(0));
    // Second token: a decryption of a file that is not a container by a key
    // the token does not have: it fails.
    auto* failing = new SynchrKeyFileDecryptTransaction(pin, dir.filePath("back"), true, 7);
    failing->addSource(SourceEntry{dir.filePath("photos.tar"), QString(), false});
    window->queueTransaction(failing, devices.at(1));

    window->showDeviceTransactionManager();
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    manager->move(window->frameGeometry().topRight() + QPoint(20, 0));
    manager->resize(460, manager->sizeHint().height());
    TavrixTest::settle(3000);
    manager->grab().save(out.filePath(QStringLiteral("tasks-mid-job.png")));
    window->grab().save(out.filePath(QStringLiteral("main-window-busy.png")));

    // Cancel the running job of the first token; show the second page too.
    DeviceTransactionWidget* box = manager->deviceWidget(devices.at(0));
    box->cancelOrCloseButton()->click();
    TavrixTest::settle(300);
    manager->grab().save(out.filePath(QStringLiteral("tasks-cancel-pending.png")));
    TavrixTest::settleUntil([&] { return !manager->hasDeviceTransactions(devices.at(1)); }, 20000);
    TavrixTest::settle(2000);
    manager->grab().save(out.filePath(QStringLiteral("tasks-after-cancel-and-failure.png")));
    box->nextButton()->click();
    TavrixTest::settle(2000);
    manager->grab().save(out.filePath(QStringLiteral("tasks-second-page.png")));

    TavrixTest::settleUntil([&] { return !manager->hasTransactions(); }, 120000);
    delete window;
    protocol_deinit();
    return 0;
}
