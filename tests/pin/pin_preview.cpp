// Shows the PIN dialog for one purpose and saves a picture of it, for
// looking at the layout by eye (also under a real X server and at other
// scale factors): pin-preview PURPOSE OUT.png [ATTEMPTS_LEFT] [KEYS]
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"
#include "tests/support/PreviewSupport.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's catalogues for the system's language, as the application
    // installs them (the resources are linked in when they are built).
    const TavrixTest::Catalogues catalogues;
    if (argc < 3) {
        std::fprintf(stderr, "usage: pin-preview PURPOSE OUT.png [ATTEMPTS_LEFT] [KEYS]\n");
        return 2;
    }
    NS_PinDialog::PinDialog dialog(QStringLiteral("Token 3A5C-0001"), QString::fromLatin1(argv[1]).toInt(), 4);
    dialog.pinWidget()->reset();
    if (argc > 3 && QString::fromLatin1(argv[3]).toInt() >= 0)
        dialog.showWrongPin(QString::fromLatin1(argv[3]).toUInt());
    dialog.show();
    // No window manager under a bare X server: activate the window as one would.
    dialog.activateWindow();
    QApplication::setActiveWindow(&dialog);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QByteArray keys = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    QTimer::singleShot(500, &dialog, [&] {
        for (char c : keys) {
            VirtualKeyboard* keyboard = dialog.pinWidget()->keyboard();
            VirtualKeyboardButton* key = c == '^' ? keyboard->leftShiftKey() : c == '>' ? keyboard->key(VirtualKeyboard::Tab) : keyboard->key(c);
            if (key)
                key->click();
        }
        QTimer::singleShot(300, &dialog, [&] {
            dialog.grab().save(out);
            if (!qEnvironmentVariableIsSet("PIN_PREVIEW_STAY"))
                app.quit();
        });
    });
    return app.exec();
}
