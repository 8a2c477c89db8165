/*
 * Shows a token's two read-only flags as check boxes and writes them back under the administrator
 * PIN. exec() refuses a null or detached device and fills the boxes; accept() relies on that
 * check, asks for the PIN, sends both flags in one command and refreshes the device object when
 * the token agrees.
 */
#include "dialogs/admin/ReadOnlyModeManagementDialog.h"

#include "ui_ReadOnlyModeManagementDialog.h"

#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QMessageBox>

namespace NS_ReadOnlyModeManagementDialog {

ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(const SPDevice& device, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ReadOnlyModeManagementDialog)
    , m_device(device)
{
    ui->setupUi(this);
    // OK leads to this class's accept(), so the command is sent before the dialog closes.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &ReadOnlyModeManagementDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ReadOnlyModeManagementDialog::reject);
}

ReadOnlyModeManagementDialog::~ReadOnlyModeManagementDialog()
{
    delete ui;
}

QCheckBox* ReadOnlyModeManagementDialog::userSwitchCheckBox() const
{
    return ui->userSwitchCheckBox;
}

QCheckBox* ReadOnlyModeManagementDialog::readOnlyCheckBox() const
{
    return ui->readOnlyCheckBox;
}

QDialogButtonBox* ReadOnlyModeManagementDialog::buttonBox() const
{
    return ui->buttonBox;
}

int ReadOnlyModeManagementDialog::exec()
{
    if (!m_device || !DeviceList::instance()->contains(m_device))
        return QDialog::Rejected;
    const ReadOnlyInfo* info = m_device->readOnlyInfo();
    ui->userSwitchCheckBox->setChecked(info->userSwitchAllowed != 0);
    ui->readOnlyCheckBox->setChecked(info->readOnlyOn != 0);
    return QDialog::exec();
}

// Each path ends in QDialog::accept() or reject(), so a failed attempt closes the dialog too.
void ReadOnlyModeManagementDialog::accept()
{
    uint8_t adminPin[TAVRIX_PIN_SIZE];
    if (!m_device->checkAdminPin(adminPin)) {
        if (m_device->hasError())
            QMessageBox::critical(this, tr("Error"), m_device->errorString());
        reject();
        return;
    }
    const uint8_t userSwitchAllowed = ui->userSwitchCheckBox->isChecked() ? 1 : 0;
    const uint8_t readOnlyOn = ui->readOnlyCheckBox->isChecked() ? 1 : 0;
    const int code = set_read_only_mode(m_device->slot(), userSwitchAllowed, readOnlyOn, TAVRIX_PIN_KIND_ADMIN, adminPin);
    // Wiped before the result is examined, so the PIN is gone while an error box waits.
    scrubBytes(adminPin, sizeof adminPin);

    if (code == TAVRIX_OK) {
        // Keeps readOnlyInfo() in step with the token for the next exec().
        m_device->readReadOnlyInfo();
        // Without the qualifier this override would call itself.
        QDialog::accept();
        return;
    }
    QMessageBox::critical(this, tr("Error"),
                          tr("Failed to change read only mode settings: %1.").arg(QString::fromLatin1(error_text(code))));
    reject();
}

} // namespace NS_ReadOnlyModeManagementDialog
