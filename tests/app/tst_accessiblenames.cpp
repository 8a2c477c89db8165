// Every focusable element of the main window and of the dialogs must carry an
// accessible name, or a screen reader announces it only by its role. The
// walk goes through the accessibility tree as an assistive tool sees it.
#include "MainWindow.h"

#include "tests/storage/StorageTestSupport.h"

#include "dialogs/admin/DeviceLabelDialog.h"
#include "dialogs/admin/PINResetDialog.h"
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"
#include "dialogs/auth/AuthenticationDataAddingDialog.h"
#include "dialogs/auth/AuthenticationDataStorageDialog.h"
#include "dialogs/auth/AuthenticationGroupAddingDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "dialogs/corporate/CorporateKeyManaging.h"
#include "dialogs/pin/PinDialog.h"
#include "dialogs/synchro/SynchrKeyAddingDialog.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "dialogs/transactions/DeviceTransactionManager.h"
#include "dialogs/transactions/DeviceTransactionWidget.h"

#include <QAccessible>
#include <QLineEdit>
#include <QtTest>

#include <functional>
#include <memory>

// Window makers travel as data of the test rows; declared before any use.
Q_DECLARE_METATYPE(std::function<QWidget*(const SPDevice&)>)

namespace {

// Returns a line per focusable element without a name: its role and the
// object names up to the window, so the failure says what to fix.
void collectUnnamed(QAccessibleInterface* iface, QStringList& unnamed, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::Role role = iface->role();
    if (iface->state().focusable && iface->text(QAccessible::Name).trimmed().isEmpty()) {
        QStringList path;
        for (QObject* o = iface->object(); o; o = o->parent())
            path.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                                   : o->objectName());
        unnamed << QStringLiteral("%1 (role %2)").arg(path.join(QLatin1Char('/'))).arg(int(role));
    }
    // Rows and cells of views are content the view announces itself.
    if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), unnamed, depth + 1);
}

QStringList unnamedIn(QWidget* window)
{
    QStringList unnamed;
    collectUnnamed(QAccessible::queryAccessibleInterface(window), unnamed);
    return unnamed;
}

} // namespace

class TestAccessibleNames : public QObject
{
    Q_OBJECT

    TavrixTest::EmulatorProcess emu;
    ScriptedPinRequester pins; // empty: any PIN request is cancelled
    SPDevice device;

private slots:
    void initTestCase()
    {
        QVERIFY(DeviceTest::initProtocol());
        Device::setPinRequester(&pins);
        device = StorageTest::plugToken(emu, {});
        QVERIFY(device);
    }
    void cleanupTestCase()
    {
        device.reset();
        Device::setPinRequester(nullptr);
    }

    void everyFocusableElementHasAName_data()
    {
        QTest::addColumn<std::function<QWidget*(const SPDevice&)>>("make");
        using Make = std::function<QWidget*(const SPDevice&)>;
        auto row = [](const char* name, Make make) { QTest::newRow(name) << make; };

        row("main window", [](const SPDevice&) { return new MainWindow(false); });
        row("pin dialog", [](const SPDevice&) {
            return new NS_PinDialog::PinDialog(QStringLiteral("Desk"), PinPurposeUser, 4);
        });
        row("pin change dialog", [](const SPDevice&) {
            return new NS_PinDialog::PinDialog(QStringLiteral("Desk"), PinPurposeSelectableNewUser, 4);
        });
        row("background tasks", [](const SPDevice&) { return new DeviceTransactionManager; });
        row("background task", [](const SPDevice&) { return new DeviceTransactionWidget(QStringLiteral("Desk")); });
        row("label", [](const SPDevice& d) {
            return new NS_DeviceLabelDialog::DeviceLabelDialog(d, TAVRIX_DEVICE_NAME_SIZE);
        });
        row("pin reset", [](const SPDevice& d) { return new PINResetDialog(d, PinPurposeAdminNewUser, 4); });
        row("read-only mode", [](const SPDevice& d) {
            return new NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(d);
        });
        row("password store", [](const SPDevice& d) {
            return new NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog(d);
        });
        row("password adding", [](const SPDevice&) {
            return new NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog({}, 32);
        });
        row("password group adding", [](const SPDevice&) {
            return new NS_AuthenticationDataStorageDialog::AuthenticationGroupAddingDialog;
        });
        row("password group editing", [](const SPDevice&) {
            return new NS_AuthenticationDataStorageDialog::AuthenticationGroupEditingDialog(QStringLiteral("Mail"));
        });
        row("corporate keys", [](const SPDevice& d) { return new NS_CorporateKeyManager::CorporateKeyManaging(d); });
        row("corporate group adding", [](const SPDevice&) {
            return new NS_CorporateKeyManager::CorporateKeyGroupAddingDialog(nullptr, 7);
        });
        row("corporate group editing", [](const SPDevice&) {
            return new NS_CorporateKeyManager::CorporateKeyGroupEditingDialog(QStringLiteral("A"), QStringLiteral("B"));
        });
        row("synchro keys", [](const SPDevice& d) { return new NS_SynchroKeyManager::SynchrKeyManager(d); });
        row("synchro key adding", [](const SPDevice&) { return new NS_SynchroKeyManager::SynchrKeyAddingDialog; });
    }
    void everyFocusableElementHasAName()
    {
        QFETCH(std::function<QWidget*(const SPDevice&)>, make);
        std::unique_ptr<QWidget> window(make(device));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QStringList unnamed = unnamedIn(window.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("\n") + unnamed.join(QLatin1Char('\n'))));
    }

    // A PIN or password field tells its length and nothing of what was typed.
    void secretFieldsExposeOnlyTheirLength()
    {
        NS_PinDialog::PinDialog dialog(QStringLiteral("Desk"), PinPurposeSelectableNewUser, 4);
        dialog.show();
        const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
        QVERIFY(!edits.isEmpty());
        for (QLineEdit* edit : edits) {
            if (edit->echoMode() == QLineEdit::Normal)
                continue;
            edit->setText(QStringLiteral("9731"));
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
            QVERIFY(iface);
            QVERIFY(iface->state().passwordEdit);
            const QString value = iface->text(QAccessible::Value);
            QCOMPARE(value.size(), 4);
            QVERIFY2(!value.contains(QLatin1Char('9')), qPrintable(edit->objectName()));
            QAccessibleTextInterface* text = iface->textInterface();
            if (text)
                QVERIFY(!text->text(0, text->characterCount()).contains(QLatin1Char('7')));
            edit->clear();
        }
    }
};

QTEST_MAIN(TestAccessibleNames)
#include "tst_accessiblenames.moc"
