/*
 * Takes a new label and writes it to the token once the administrator PIN has been checked. The
 * label widget decides when OK is enabled and builds the name bytes; accept() checks the PIN,
 * sends the name and has the device read it again. A failed PIN check or command closes the dialog
 * as rejected.
 */
#include "dialogs/admin/DeviceLabelDialog.h"

#include "device/ByteHelpers.h"
#include "dialogs/admin/DeviceLabelWidget.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace NS_DeviceLabelDialog {

DeviceLabelDialog::DeviceLabelDialog(const SPDevice& device, int maximumBytes, QWidget* parent)
    : QDialog(parent)
    , m_device(device)
    , m_labelWidget(new DeviceLabelWidget(device ? device->name() : QString(), maximumBytes, this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("DeviceLabelDialog"));
    setWindowTitle(device ? device->name() : QString());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_labelWidget);
    layout->addSpacing(10);
    layout->addStretch();
    layout->addWidget(m_buttons);

    connect(m_labelWidget, &DeviceLabelWidget::completeChaged, this, &DeviceLabelDialog::deviceLabelComplete);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &DeviceLabelDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &DeviceLabelDialog::reject);
    // The widget reported its first state in its own constructor, before this connection existed,
    // so OK is set by hand here.
    deviceLabelComplete(m_labelWidget->isComplete());
}

int DeviceLabelDialog::exec()
{
    if (!m_device)
        return QDialog::Rejected;
    return QDialog::exec();
}

void DeviceLabelDialog::deviceLabelComplete(bool ready)
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(ready);
}

void DeviceLabelDialog::accept()
{
    // An empty label is never sent, whoever calls accept().
    if (!m_labelWidget->isComplete())
        return;

    uint8_t adminPin[TAVRIX_PIN_SIZE];
    if (!m_device->checkAdminPin(adminPin)) {
        // When the check fails without a device error, the dialog closes silently.
        if (m_device->hasError())
            QMessageBox::critical(this, tr("Error"), m_device->errorString());
        reject();
        return;
    }

    char name[TAVRIX_DEVICE_NAME_SIZE];
    std::memset(name, 0, sizeof name);
    // Copies at most sizeof name - 1 bytes, so the last byte stays zero even when the widget has
    // no limit.
    std::memcpy(name, m_labelWidget->labelBlock(),
                size_t(qMin(m_labelWidget->labelBlockSize(), int(sizeof name) - 1)));
    const int code = set_device_name(m_device->slot(), name, adminPin);
    // Wiped before the result is looked at, so the PIN is gone before the message box below starts
    // its event loop.
    scrubBytes(adminPin, sizeof adminPin);

    if (code == TAVRIX_OK) {
        m_device->readName();
        QDialog::accept();
        return;
    }
    QMessageBox::critical(this, tr("Error"),
                          tr("Failed to reset Tavrix label: %1.").arg(QString::fromLatin1(error_text(code))));
    reject();
}

} // namespace NS_DeviceLabelDialog
