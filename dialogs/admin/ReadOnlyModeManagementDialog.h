#ifndef TAVRIX_READ_ONLY_MODE_MANAGEMENT_DIALOG_H
#define TAVRIX_READ_ONLY_MODE_MANAGEMENT_DIALOG_H

#include "device/Device.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;

namespace NS_ReadOnlyModeManagementDialog {

namespace Ui {
class ReadOnlyModeManagementDialog;
}

// Sets, by the administrator PIN, whether the user may switch read-only mode
// and whether read-only mode is on.
class ReadOnlyModeManagementDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReadOnlyModeManagementDialog(const SPDevice& device, QWidget* parent = nullptr);
    ~ReadOnlyModeManagementDialog() override;

    QCheckBox* userSwitchCheckBox() const;
    QCheckBox* readOnlyCheckBox() const;
    QDialogButtonBox* buttonBox() const;

public slots:
    // Shows the token's current settings; rejected at once, without showing
    // anything, when the token is no longer attached.
    int exec() override;
    void accept() override;

private:
    Ui::ReadOnlyModeManagementDialog* ui;
    SPDevice m_device;
};

} // namespace NS_ReadOnlyModeManagementDialog

#endif
