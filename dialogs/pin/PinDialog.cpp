/*
 * Wraps one PinWidget in a dialog and maps the widget's Ok and Cancel to accept() and reject(),
 * which end exec() with the matching result.
 */
#include "dialogs/pin/PinDialog.h"

#include <QMessageBox>
#include <QVBoxLayout>

namespace NS_PinDialog {

PinDialog::PinDialog(const QString& deviceName, int purpose, int minimumLength, QWidget* parent,
                     QDialogButtonBox::StandardButtons buttons)
    : QDialog(parent)
    , m_widget(new PinWidget(purpose, minimumLength, this, buttons))
{
    setObjectName(QStringLiteral("PinDialog"));
    auto* layout = new QVBoxLayout(this);
    // The dialog follows its layout's size, so it grows when the widget shows its message.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_widget);
    connect(m_widget, &PinWidget::completed, this, &PinDialog::pinComplete);
    setWindowTitle(deviceName);
}

int PinDialog::exec()
{
    // Done before the event loop starts, so that a repeated ask begins with empty fields and the
    // focus in the first.
    m_widget->reset();
    return QDialog::exec();
}

void PinDialog::pinComplete(QDialogButtonBox::StandardButtons standardButton)
{
    if (standardButton == QDialogButtonBox::Ok) {
        accept();
    } else if (standardButton == QDialogButtonBox::Cancel) {
        reject();
    } else {
        QMessageBox::critical(this, tr("Internal error"),
                              tr("Unsupported action: standardButton %1").arg(int(standardButton)));
    }
}

} // namespace NS_PinDialog
