// The main window without a mouse: its menus open by their mnemonics, in
// English and in Russian, and a token action is reached and carried out to
// the token with key events only, PIN included.
#include "MainWindow.h"

#include "KeyboardTestSupport.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/QuestionDecliner.h"

#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"
#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinDialogRequester.h"
#include "dialogs/pin/PinWidget.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace KeyboardTest;

namespace {

// The window's menus by object name, in the order of the menu bar.
const QStringList menuNames = {"menuFile", "menuActions", "menuAdministration", "menuHelp"};

QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* a : menu->actions()) {
        if (!a->isSeparator())
            texts << (a->menu() ? a->menu()->title() : a->text());
    }
    return texts;
}

// A line per entry without a mnemonic and per mnemonic used twice.
QStringList mnemonicFaults(const QString& where, const QStringList& texts)
{
    QStringList faults;
    QHash<QChar, QString> owner;
    for (const QString& text : texts) {
        const QChar key = mnemonic(text);
        if (key.isNull()) {
            faults << QStringLiteral("%1: \"%2\" has no mnemonic").arg(where, text);
            continue;
        }
        if (owner.contains(key))
            faults << QStringLiteral("%1: '%2' marks \"%3\" and \"%4\"").arg(where, key, owner.value(key), text);
        owner.insert(key, text);
    }
    return faults;
}

} // namespace

class TestKeyboardMainWindow : public QObject
{
    Q_OBJECT

    TavrixTest::EmulatorProcess emu;
    TavrixTest::QuestionDecliner decliner;
    std::unique_ptr<QTranslator> translator;

    // A window in the language of the row, shown, with the token plugged in
    // after it as the program meets tokens.
    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>(false);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !emu.start())
            return nullptr;
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
        if (!combo || !QTest::qWaitFor([combo] { return combo->count() == 1; }, 15000))
            return nullptr;
        giveKeyboard(window.get());
        return window;
    }

    void useLanguage(const QString& language)
    {
        if (translator) {
            QCoreApplication::removeTranslator(translator.get());
            translator.reset();
        }
        if (language == QLatin1String("en"))
            return;
        translator = std::make_unique<QTranslator>();
        QVERIFY(translator->load(QStringLiteral("Tavrix_manager_") + language, QStringLiteral(":/translations")));
        QCoreApplication::installTranslator(translator.get());
    }

    static void languages()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Russian") << "ru";
    }

    // Sets the token's label directly through the protocol library.
    static int setName(const SPDevice& device, const char* name)
    {
        char block[TAVRIX_DEVICE_NAME_SIZE] = {};
        std::strncpy(block, name, sizeof block - 1);
        uint8_t pin[TAVRIX_PIN_SIZE];
        toPinBuffer(StorageTest::adminPin, pin, TAVRIX_PIN_SIZE);
        const int rc = set_device_name(device->slot(), block, pin);
        scrubBytes(pin, sizeof pin);
        device->readName();
        return rc;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(protocol_init(DeviceList::callbacks()), 0);
        emu.setArgs({"--long-polls", "0"});
        QVERIFY(emu.provision(QString::fromLatin1(StorageTest::userPin), QString::fromLatin1(StorageTest::adminPin),
                              QString(), QStringLiteral("Desk")));
    }
    void cleanupTestCase()
    {
        useLanguage(QStringLiteral("en"));
        Device::setPinRequester(nullptr);
        protocol_deinit();
    }
    void cleanup()
    {
        useLanguage(QStringLiteral("en"));
        DialogScript::rejectAllModals();
        emu.stop();
    }

    // Every entry of the menu bar and of each menu has a mnemonic of its own.
    void everyMenuEntryHasItsOwnMnemonic_data() { languages(); }
    void everyMenuEntryHasItsOwnMnemonic()
    {
        QFETCH(QString, language);
        useLanguage(language);
        MainWindow window(false);
        QStringList titles;
        for (const QAction* a : window.menuBar()->actions())
            titles << a->menu()->title();
        if (language == QLatin1String("ru"))
            QCOMPARE(titles.value(0), QStringLiteral("&Файл")); // the catalogue is in use
        QStringList faults = mnemonicFaults(QStringLiteral("menu bar"), titles);
        for (const QString& name : menuNames) {
            auto* menu = window.findChild<QMenu*>(name);
            QVERIFY2(menu, qPrintable(name));
            QStringList texts = entryTexts(menu);
            // With a token in loader mode the firmware entry reads "Install".
            if (name == QLatin1String("menuAdministration")) {
                texts.removeOne(window.findChild<QAction*>(QStringLiteral("actionUpdate_firmware"))->text());
                const QString install = QCoreApplication::translate("MainWindow", "&Install firmware");
                faults << mnemonicFaults(name + QStringLiteral(" (install)"), QStringList(texts) << install);
                texts << window.findChild<QAction*>(QStringLiteral("actionUpdate_firmware"))->text();
            }
            faults << mnemonicFaults(name, texts);
        }
        // The tray icon's menu too (it exists only where there is a tray).
        MainWindow trayWindow(true);
        auto* tray = trayWindow.findChild<QSystemTrayIcon*>();
        QVERIFY(tray && tray->contextMenu());
        const QStringList trayTexts = entryTexts(tray->contextMenu());
        QCOMPARE(trayTexts.size(), 3);
        faults << mnemonicFaults(QStringLiteral("tray menu"), trayTexts);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Alt and the mnemonic open a menu, the mnemonic alone a submenu or an
    // entry, Escape goes back a level; Help, About ends in the About box.
    void menusOpenByTheirMnemonics_data() { languages(); }
    void menusOpenByTheirMnemonics()
    {
        QFETCH(QString, language);
        useLanguage(language);
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        auto* actions = window->findChild<QMenu*>(QStringLiteral("menuActions"));
        auto* administration = window->findChild<QMenu*>(QStringLiteral("menuAdministration"));
        auto* help = window->findChild<QMenu*>(QStringLiteral("menuHelp"));

        pressCharacter(mnemonic(actions->title()), Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), actions);
        pressCharacter(mnemonic(administration->title()));
        QTRY_COMPARE(QApplication::activePopupWidget(), administration);
        press(Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activePopupWidget(), actions);
        press(Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        DialogScript script;
        QString aboutTitle;
        script.then<QMessageBox>([&aboutTitle](QMessageBox* box) {
            aboutTitle = box->windowTitle();
            press(Qt::Key_Escape);
        });
        giveKeyboard(window.get());
        pressCharacter(mnemonic(help->title()), Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), help);
        const QString about = window->findChild<QAction*>(QStringLiteral("actionAbout_Tavrix_manager"))->text();
        pressCharacter(mnemonic(about));
        QTRY_VERIFY2(script.finished() || !script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QCOMPARE(aboutTitle, QString(about).remove(QLatin1Char('&')));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // Actions, Administration, Change Tavrix Label: a new label typed, Return,
    // the administrator PIN typed on the on-screen keyboard with Tab and
    // Space, Return; the token carries the new label and the window shows it.
    void tokenLabelChangedWithKeysOnly()
    {
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        NS_PinDialog::PinDialogRequester pins(window.get());
        Device::setPinRequester(&pins);

        DialogScript script;
        script.then<NS_DeviceLabelDialog::DeviceLabelDialog>([](NS_DeviceLabelDialog::DeviceLabelDialog*) {
            auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY2(field, "the label field has no focus");
            QCOMPARE(field->text(), QStringLiteral("Desk"));
            press(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("Office 7"));
            QCOMPARE(field->text(), QStringLiteral("Office 7"));
            press(Qt::Key_Return);
        });
        script.then<NS_PinDialog::PinDialog>([](NS_PinDialog::PinDialog* dialog) {
            NS_PinDialog::PinWidget* widget = dialog->pinWidget();
            QCOMPARE(QApplication::focusWidget(), widget->currentPinField());
            QVERIFY(typeOnScreen(widget->keyboard(), StorageTest::adminPin));
            QCOMPARE(widget->currentPinField()->text(), QStringLiteral("********"));
            press(Qt::Key_Return);
        });

        auto* actions = window->findChild<QMenu*>(QStringLiteral("menuActions"));
        auto* administration = window->findChild<QMenu*>(QStringLiteral("menuAdministration"));
        const QString label = window->findChild<QAction*>(QStringLiteral("actionReset_Tavrix_Label"))->text();
        pressCharacter(mnemonic(actions->title()), Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), actions);
        pressCharacter(mnemonic(administration->title()));
        QTRY_COMPARE(QApplication::activePopupWidget(), administration);
        // The dialogs run inside this key press.
        pressCharacter(mnemonic(label));
        Device::setPinRequester(nullptr);
        QVERIFY2(script.missed.isEmpty(), qPrintable(script.missed));
        QVERIFY(script.finished());

        QCOMPARE(emu.status().value(QStringLiteral("name")).toString(), QStringLiteral("Office 7"));
        QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"))->currentText(),
                 QStringLiteral("Office 7"));
        // Back as the other rows expect it.
        QCOMPARE(setName(window->currentDevice(), "Desk"), 0);
    }
};

QTEST_MAIN(TestKeyboardMainWindow)
#include "tst_keyboard_main_window.moc"
