// Every focusable element of the main window and of the dialogs must carry an
// accessible name, or a screen reader announces it only by its role. The
// walk goes through the accessibility tree as an assistive tool sees it, on
// every window the main window opens (wizards on each page they reach
// without writing to the token). Secret fields are checked apart: what a
// screen reader can read of them is their length and nothing else.
#include "MainWindow.h"

#include "tests/firmware/FirmwareTestSupport.h"
#include "tests/pin/PinTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/auth/AuthenticationDataAddingDialog.h"
#include "dialogs/auth/AuthenticationDataEditingDialog.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/auth/AuthenticationGroupAddingDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/encryption/CryptographicTransformationFileDialog.h"
#include "dialogs/encryption/QuickCryptographicTransformationDataDialog.h"
#include "dialogs/eventlog/EventLogViewer.h"
#include "dialogs/firmware/UpdateFirmwareDialog.h"
#include "dialogs/help/Help.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/DeviceLabelPage.h"
#include "dialogs/init/InitializeDeviceDialog.h"
#include "dialogs/init/PINSetPage.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/pin/PinWidget.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/storage/PrivateDiskManagerDialog.h"
#include "dialogs/storage/StorageManagingDialog.h"
#include "dialogs/synchro/SynchrKeyAddingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/DeviceTransactionWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMultiHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using Make = std::function<QWidget*()>;
// Brings a shown window to the state to look at (a wizard to its page).
using Step = std::function<void(QWidget*)>;

// Window makers travel as data of the test rows; declared before any use.
Q_DECLARE_METATYPE(Make)
Q_DECLARE_METATYPE(Step)

namespace {

using NS_InitializeDeviceDialog::InitializeDeviceDialog;
using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;

// Roles a user acts on: they need a name even where the widget takes no
// keyboard focus (the on-screen keyboard's keys, tool bar buttons).
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

// A name of punctuation alone ("...") is read out as such and says nothing
// of what the element does; a single character is a key of the keyboard.
bool saysNothing(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (trimmed.size() == 1)
        return false;
    for (QChar c : trimmed) {
        if (c.isLetterOrNumber())
            return false;
    }
    return true;
}

QString pathOf(QAccessibleInterface* iface)
{
    QStringList path;
    for (QObject* o = iface->object(); o; o = o->parent())
        path.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
    return path.join(QLatin1Char('/'));
}

// Returns a line per element without a usable name: its role and the object
// names up to the window, so the failure says what to fix.
void collectUnnamed(QAccessibleInterface* iface, QStringList& unnamed, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::Role role = iface->role();
    // Views do not report themselves focusable; their widget tells.
    auto* widget = qobject_cast<QWidget*>(iface->object());
    const bool focusable = iface->state().focusable || (widget && widget->focusPolicy() != Qt::NoFocus);
    if ((focusable || isControl(role)) && saysNothing(iface->text(QAccessible::Name)))
        unnamed << QStringLiteral("%1 (role %2, name \"%3\")")
                       .arg(pathOf(iface))
                       .arg(int(role))
                       .arg(iface->text(QAccessible::Name));
    // Rows and cells of views are content the view announces itself, as a
    // combo box does with the list it pops up.
    if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List
        || role == QAccessible::ComboBox)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), unnamed, depth + 1);
}

// The shown controls of the tree by role and name, with their paths: two
// buttons both called "Add" leave a screen reader's user guessing which is
// which.
void collectControlNames(QAccessibleInterface* iface, QMultiHash<QString, QString>& names, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::Role role = iface->role();
    if (isControl(role) && !iface->state().invisible)
        names.insert(QStringLiteral("%1 \"%2\"").arg(int(role)).arg(iface->text(QAccessible::Name)), pathOf(iface));
    if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List
        || role == QAccessible::ComboBox)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        collectControlNames(iface->child(i), names, depth + 1);
}

// Every text a screen reader can get from the tree: names, values,
// descriptions, help and the text of text elements.
void collectTexts(QAccessibleInterface* iface, QStringList& texts, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
        texts << iface->text(t);
    if (QAccessibleTextInterface* text = iface->textInterface())
        texts << text->text(0, text->characterCount());
    for (int i = 0; i < iface->childCount(); ++i)
        collectTexts(iface->child(i), texts, depth + 1);
}

// Closes a message box that comes up while a window is looked at (none
// should: a modal box would hold the walk until the suite times out) and
// keeps its text for the failure.
class BoxCloser : public QObject
{
public:
    QStringList closed;
    BoxCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible() && !done.contains(box)) {
                    done << box;
                    closed << box->text();
                    QTimer::singleShot(0, box, &QMessageBox::reject);
                }
            }
        });
        timer.start(50);
    }

private:
    QTimer timer;
    QList<QPointer<QMessageBox>> done;
};

// Runs `look` on the window as its user meets it: a dialog inside its own
// exec() (which fills many of them), any other window shown. False when the
// window never came up.
bool lookAt(QWidget* window, const Step& step, const std::function<void(QWidget*)>& look)
{
    bool looked = false;
    auto inside = [&] {
        if (!window->isVisible())
            return;
        QApplication::setActiveWindow(window);
        if (step)
            step(window);
        look(window);
        looked = true;
    };
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        QTimer::singleShot(0, dialog, [&] {
            inside();
            // done(), not reject(): a wizard's reject asks first.
            dialog->done(QDialog::Rejected);
        });
        dialog->exec();
    } else {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        inside();
    }
    return looked;
}

// Types `pin` into the fields of a PIN page and lets the wizard go on.
void typePinOnPage(InitializeDeviceDialog* wizard, const QByteArray& pin)
{
    auto* page = qobject_cast<NS_InitializeDeviceDialogPages::PINSetPage*>(wizard->currentPage());
    if (!page)
        return;
    for (QLineEdit* field : {page->pinWidget()->newPinField(), page->pinWidget()->confirmationField()}) {
        field->setFocus();
        QApplication::processEvents();
        PinTest::typeOnKeyboard(page->pinWidget()->keyboard(), pin);
    }
}

// Takes the initialization wizard forward to page `target`, filling what
// each page needs; it stops before the page that writes to the token.
Step initializationWizardTo(int target, const QString& backupFile)
{
    return [target, backupFile](QWidget* window) {
        auto* wizard = static_cast<InitializeDeviceDialog*>(window);
        using namespace NS_InitializeDeviceDialogPages;
        qobject_cast<CryptographicKeySourcePage*>(wizard->page(InitializeDeviceDialog::KeySource))
            ->backupFileEdit()
            ->setText(backupFile);
        while (wizard->currentId() != target) {
            const int id = wizard->currentId();
            if (id == InitializeDeviceDialog::AdminPin)
                typePinOnPage(wizard, StorageTest::adminPin);
            else if (id == InitializeDeviceDialog::UserPin)
                typePinOnPage(wizard, StorageTest::userPin);
            else if (id == InitializeDeviceDialog::AlarmPin)
                typePinOnPage(wizard, "5555");
            else if (id == InitializeDeviceDialog::Label)
                qobject_cast<DeviceLabelPage*>(wizard->currentPage())
                    ->labelWidget()
                    ->lineEdit()
                    ->setText(QStringLiteral("Office"));
            wizard->next();
            QVERIFY2(wizard->currentId() != id, qPrintable(QStringLiteral("stuck on page %1").arg(id)));
        }
    };
}

// Takes the firmware wizard to page `target` with `image` as its file.
Step firmwareWizardTo(int target, const QString& image)
{
    return [target, image](QWidget* window) {
        auto* wizard = static_cast<UpdateFirmwareDialog*>(window);
        wizard->page(UpdateFirmwareDialog::SourcePageId)->findChild<QLineEdit*>("fileNameLineEdit")->setText(image);
        while (wizard->currentId() != target) {
            const int id = wizard->currentId();
            wizard->next();
            QVERIFY2(wizard->currentId() != id, qPrintable(QStringLiteral("stuck on page %1").arg(id)));
        }
    };
}

} // namespace

class TestAccessibleNames : public QObject
{
    Q_OBJECT

    TavrixTest::EmulatorProcess emu;
    ScriptedPinRequester pins; // empty: any PIN request is cancelled
    SPDevice device;
    QTemporaryDir scratch;
    QString firmwareImage;
    QString helpCollection;

    void addWindowRows()
    {
        QTest::addColumn<Make>("make");
        QTest::addColumn<Step>("step");
        const SPDevice d = device;
        auto row = [](const char* name, Make make, Step step = Step()) { QTest::newRow(name) << make << step; };

        row("main window", [] { return new MainWindow(false); });
        // Every purpose the PIN dialog is opened with: its fields differ.
        const QList<QPair<const char*, PinPurpose>> pinPurposes = {
            {"pin dialog, user", PinPurposeUser},
            {"pin dialog, administrator", PinPurposeAdmin},
            {"pin dialog, selectable", PinPurposeSelectableNewUser},
            {"pin dialog, new alarm", PinPurposeNewAlarm},
        };
        for (const auto& p : pinPurposes) {
            const PinPurpose purpose = p.second;
            row(p.first, [purpose] { return new NS_PinDialog::PinDialog(QStringLiteral("Desk"), purpose, 4); });
        }
        // The PIN reset dialog with each purpose the main window gives it.
        const QList<QPair<const char*, PinPurpose>> resetPurposes = {
            {"pin reset, selectable", PinPurposeSelectableNewUser},
            {"pin reset, user", PinPurposeUserNewUser},
            {"pin reset, by administrator", PinPurposeAdminNewUser},
            {"pin reset, administrator", PinPurposeAdminNewAdmin},
            {"pin reset, alarm", PinPurposeUserNewAlarm},
        };
        for (const auto& p : resetPurposes) {
            const PinPurpose purpose = p.second;
            row(p.first, [d, purpose] { return new PINResetDialog(d, purpose, 4); });
        }
        row("background tasks", [] { return new DeviceTransactionManager; });
        row("background task", [] { return new DeviceTransactionWidget(QStringLiteral("Desk")); });
        row("label", [d] { return new NS_DeviceLabelDialog::DeviceLabelDialog(d, TAVRIX_DEVICE_NAME_SIZE); });
        row("read-only mode",
            [d] { return new NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(d); });
        // These read the token before they open: the PIN is given.
        row("password store", [this, d] {
            pins.answers = {StorageTest::userPin};
            return new NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog(d);
        });
        row("password adding", [] { return new NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog({}, 32); });
        row("password editing", [] {
            uint8_t password[NS_AuthenticationDataStorageDialog::PasswordBytes::Capacity] = {'s', 'e', 'c'};
            return new NS_AuthenticationDataStorageDialog::AuthenticationDataEditingDialog(
                {}, 32, QStringLiteral("Mail"), QStringLiteral("mail.example"), QStringLiteral("owner"), password);
        });
        row("password group adding", [] { return new NS_AuthenticationDataStorageDialog::AuthenticationGroupAddingDialog; });
        row("password group editing", [] {
            return new NS_AuthenticationDataStorageDialog::AuthenticationGroupEditingDialog(QStringLiteral("Mail"));
        });
        row("corporate keys", [this, d] {
            pins.answers = {StorageTest::adminPin};
            return new NS_CorporateKeyManager::CorporateKeyManaging(d);
        });
        row("corporate group adding", [] { return new NS_CorporateKeyManager::CorporateKeyGroupAddingDialog(nullptr, 7); });
        row("corporate group editing", [] {
            return new NS_CorporateKeyManager::CorporateKeyGroupEditingDialog(QStringLiteral("A"), QStringLiteral("B"));
        });
        row("synchro keys", [this, d] {
            pins.answers = {StorageTest::userPin};
            return new NS_SynchroKeyManager::SynchrKeyManager(d);
        });
        row("synchro key adding", [] { return new NS_SynchroKeyManager::SynchrKeyAddingDialog; });
        row("storage managing", [d] {
            using NS_StorageManagingDialog::StorageManagingDialog;
            return new StorageManagingDialog(d, StorageManagingDialog::UsbFlashBit | StorageManagingDialog::SdCardBit);
        });
        row("private disk mount", [d] {
            using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
            return new PrivateDiskManagerDialog(d, PrivateDiskManagerDialog::Mount);
        });
        row("private disk unmount", [d] {
            using NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog;
            return new PrivateDiskManagerDialog(d, PrivateDiskManagerDialog::Unmount);
        });
        row("file encryption", [d] {
            return new NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(d, true);
        });
        row("file decryption", [d] {
            return new NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(d, false);
        });
        row("quick transformation", [d] {
            return new NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog(d);
        });
        row("event log", [d] {
            auto* viewer = new NS_EventLogViewer::EventLogViewer;
            viewer->setDevice(d);
            return viewer;
        });
        const QString collection = helpCollection;
        row("help", [collection] { return new Help(collection); }, [](QWidget* window) {
            // The find bar is hidden until asked for.
            static_cast<Help*>(window)->onFindWidgetShow();
        });

        const QString image = firmwareImage;
        const QList<QPair<const char*, int>> firmwarePages = {
            {"firmware wizard, introduction", UpdateFirmwareDialog::IntroPageId},
            {"firmware wizard, source", UpdateFirmwareDialog::SourcePageId},
            {"firmware wizard, confirmation", UpdateFirmwareDialog::ConfirmationPageId},
        };
        for (const auto& p : firmwarePages)
            row(p.first, [d] { return new UpdateFirmwareDialog(d); }, firmwareWizardTo(p.second, image));

        const QString backup = scratch.filePath(QStringLiteral("keys.backup"));
        const QList<QPair<const char*, int>> initializationPages = {
            {"initialization wizard, introduction", InitializeDeviceDialog::Intro},
            {"initialization wizard, key source", InitializeDeviceDialog::KeySource},
            {"initialization wizard, administrator pin", InitializeDeviceDialog::AdminPin},
            {"initialization wizard, user pin", InitializeDeviceDialog::UserPin},
            {"initialization wizard, alarm pin", InitializeDeviceDialog::AlarmPin},
            {"initialization wizard, label", InitializeDeviceDialog::Label},
            {"initialization wizard, confirmation", InitializeDeviceDialog::Confirmation},
        };
        for (const auto& p : initializationPages)
            row(p.first, [d] { return new InitializeDeviceDialog(d); }, initializationWizardTo(p.second, backup));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
        device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
        firmwareImage = scratch.filePath(QStringLiteral("firmware.bin"));
        QVERIFY(FirmwareTest::makeImage(emu, 0x0203, firmwareImage));
        // The help engine writes its search index beside the collection.
        for (const QString& name : {QStringLiteral("help.qhc"), QStringLiteral("tavrix-manager.qch")})
            QVERIFY(QFile::copy(QStringLiteral(TAVRIX_HELP_DIR "/en/") + name, scratch.filePath(name)));
        helpCollection = scratch.filePath(QStringLiteral("help.qhc"));
    }
    // A row that needs a PIN gives it; whatever it left is not for the next.
    void init() { pins.reset(); }
    void cleanupTestCase()
    {
        device.reset();
        Device::setPinRequester(nullptr);
    }

    // Every element a user acts on has a name that tells it from the others.
    void everyFocusableElementHasAName_data() { addWindowRows(); }
    void everyFocusableElementHasAName()
    {
        QFETCH(Make, make);
        QFETCH(Step, step);
        BoxCloser boxes;
        std::unique_ptr<QWidget> window(make());
        QStringList unnamed;
        const bool looked = lookAt(window.get(), step, [&](QWidget* w) {
            collectUnnamed(QAccessible::queryAccessibleInterface(w), unnamed);
            QMultiHash<QString, QString> names;
            collectControlNames(QAccessible::queryAccessibleInterface(w), names);
            for (const QString& key : names.uniqueKeys()) {
                if (names.count(key) > 1)
                    unnamed << QStringLiteral("the same role and name %1: %2")
                                   .arg(key, QStringList(names.values(key)).join(QStringLiteral(", ")));
            }
        });
        QVERIFY2(boxes.closed.isEmpty(), qPrintable(QStringLiteral("message box: ") + boxes.closed.join(QLatin1Char('\n'))));
        QVERIFY2(looked, "the window did not come up");
        // The test log cuts long failure messages: each element on a line of its own.
        for (const QString& line : qAsConst(unnamed))
            qWarning("unnamed: %s", qPrintable(line));
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("%1 elements without a telling name").arg(unnamed.size())));
    }

    // A PIN, password or key sentence typed on the on-screen keyboard: the
    // field tells its length and nothing of what was typed, and no element
    // of the window shows the typed text.
    void secretFieldsExposeOnlyTheirLength_data()
    {
        QTest::addColumn<Make>("make");
        QTest::addColumn<QStringList>("fields");
        const SPDevice d = device;
        QTest::newRow("pin dialog") << Make([] {
            return new NS_PinDialog::PinDialog(QStringLiteral("Desk"), PinPurposeSelectableNewUser, 4);
        }) << QStringList{"currentPinField", "newPinField", "confirmationField"};
        QTest::newRow("pin reset") << Make([d] { return new PINResetDialog(d, PinPurposeUserNewAlarm, 4); })
                                   << QStringList{"currentPinField", "newPinField", "confirmationField"};
        QTest::newRow("password adding") << Make([] {
            return new NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog({}, 32);
        }) << QStringList{"passwordLineEdit", "confirmationLineEdit"};
        QTest::newRow("synchro key adding") << Make([] { return new NS_SynchroKeyManager::SynchrKeyAddingDialog; })
                                            << QStringList{"sentenceLineEdit", "confirmationLineEdit"};
    }
    void secretFieldsExposeOnlyTheirLength()
    {
        QFETCH(Make, make);
        QFETCH(QStringList, fields);
        const QByteArray secret = "qjx7wz";
        BoxCloser boxes;
        std::unique_ptr<QWidget> window(make());
        const bool looked = lookAt(window.get(), Step(), [&](QWidget* w) {
            auto* keyboard = w->findChild<VirtualKeyboard*>();
            QVERIFY(keyboard);
            // Every key is named, whether or not it takes the focus.
            for (QAbstractButton* key : keyboard->findChildren<QAbstractButton*>()) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(key);
                QVERIFY2(iface && !saysNothing(iface->text(QAccessible::Name)), qPrintable(key->objectName()));
            }
            for (const QString& name : fields) {
                auto* field = w->findChild<QLineEdit*>(name);
                QVERIFY2(field, qPrintable(name));
                field->setFocus();
                QApplication::processEvents();
                QVERIFY(PinTest::typeOnKeyboard(keyboard, secret));
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
                QVERIFY(iface);
                QVERIFY2(iface->state().passwordEdit, qPrintable(name));
                const QString value = iface->text(QAccessible::Value);
                // The length is there, and only as mask characters.
                QCOMPARE(value.size(), secret.size());
                QVERIFY2(value == QString(value.size(), value.at(0)) && !value.at(0).isLetterOrNumber(),
                         qPrintable(name + QStringLiteral(": ") + value));
                if (QAccessibleTextInterface* text = iface->textInterface())
                    QVERIFY2(!text->text(0, text->characterCount()).contains(QLatin1Char('q')), qPrintable(name));
            }
            QStringList texts;
            collectTexts(QAccessible::queryAccessibleInterface(w), texts);
            for (const QString& text : texts)
                QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        });
        QVERIFY2(boxes.closed.isEmpty(), qPrintable(boxes.closed.join(QLatin1Char('\n'))));
        QVERIFY(looked);
    }
};

QTEST_MAIN(TestAccessibleNames)
#include "tst_accessiblenames.moc"
