// Not a test: opens the main window with a virtual token and, with key
// events only, its menus by their mnemonics (File, Actions, Administration,
// Help) and then the PIN dialog with the focus on an on-screen key, saving a
// picture of the screen at each step: keyboard-preview OUT_DIR. The pictures
// are of the whole screen (`import -window root`), so that open menus are in
// them; run it under an X server (Xvfb) with the language to look at in LANG.
#include "MainWindow.h"

#include "KeyboardTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/PreviewSupport.h"

#include "device/Device.h"
#include "device/DeviceList.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinWidget.h"
#include "protocol/tavrix_protocol.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <cstdio>

using namespace KeyboardTest;

namespace {

bool shoot(const QDir& out, const QString& name)
{
    TavrixTest::settle(400);
    const QString file = out.filePath(name + QStringLiteral(".png"));
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    std::printf("%s %s\n", rc == 0 ? "saved" : "FAILED", qPrintable(file));
    return rc == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: keyboard-preview OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The program's own catalogue and Qt's for the system's language, as it loads them.
    const TavrixTest::Catalogues catalogues;
    if (protocol_init(DeviceList::callbacks()) != 0)
        return 1;
    auto* window = new MainWindow(false);
    window->show();
    TavrixTest::EmulatorProcess emu;
    emu.provision(QStringLiteral("1234"), QStringLiteral("87654321"), QString(), QStringLiteral("Office token"));
    if (!emu.start())
        return 1;
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    if (!QTest::qWaitFor([combo] { return combo->count() == 1; }, 10000))
        return 1;
    giveKeyboard(window);

    const QList<QPair<QString, QString>> menus = {{"file", "menuFile"}, {"actions", "menuActions"}, {"help", "menuHelp"}};
    for (const auto& menu : menus) {
        auto* m = window->findChild<QMenu*>(menu.second);
        pressCharacter(mnemonic(m->title()), Qt::AltModifier);
        if (menu.first == QLatin1String("actions")) {
            shoot(out, QStringLiteral("menu-actions"));
            auto* administration = window->findChild<QMenu*>(QStringLiteral("menuAdministration"));
            pressCharacter(mnemonic(administration->title()));
            shoot(out, QStringLiteral("menu-administration"));
            press(Qt::Key_Escape);
        } else {
            shoot(out, QStringLiteral("menu-") + menu.first);
        }
        press(Qt::Key_Escape);
        TavrixTest::settle(100);
    }

    // The tray icon's menu, opened over the window as a tray host would.
    {
        MainWindow trayWindow(true);
        QMenu* trayMenu = trayWindow.findChild<QSystemTrayIcon*>()->contextMenu();
        trayMenu->popup(window->geometry().center());
        shoot(out, QStringLiteral("menu-tray"));
        trayMenu->hide();
    }

    NS_PinDialog::PinDialog dialog(QStringLiteral("Office token"), PinPurposeSelectableNewUser, 4, nullptr,
                                   QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    DialogScript script;
    script.then<NS_PinDialog::PinDialog>([&out](NS_PinDialog::PinDialog* d) {
        VirtualKeyboard* keyboard = d->pinWidget()->keyboard();
        // Tab on to the current PIN field, Shift+Tab round to the keys, a
        // few keys typed and the arrows up to g.
        press(Qt::Key_Tab);
        typeOnScreen(keyboard, "125");
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        shoot(out, QStringLiteral("pin-key-focused"));
        press(Qt::Key_Escape);
    });
    dialog.exec();
    delete window;
    protocol_deinit();
    return script.finished() ? 0 : 1;
}
