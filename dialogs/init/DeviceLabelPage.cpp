/*
 * Wraps the label editor as a wizard page. The editor reports through its signal whether the label
 * is acceptable; the page caches that answer for isComplete(), and validatePage() copies the label
 * into the shared parameters.
 */
#include "dialogs/init/DeviceLabelPage.h"

#include "device/ByteHelpers.h"
#include "dialogs/admin/DeviceLabelWidget.h"
#include "dialogs/init/InitializationParameters.h"

#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

DeviceLabelPage::DeviceLabelPage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
    , m_labelWidget(new NS_DeviceLabelDialog::DeviceLabelWidget(QStringLiteral("Tavrix"), TAVRIX_DEVICE_NAME_SIZE, this))
    , m_ready(m_labelWidget->isComplete())
{
    setTitle(tr("Tavrix label"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_labelWidget, 0, Qt::AlignHCenter);
    layout->addStretch();
    addBanner(layout);
    connect(m_labelWidget, &NS_DeviceLabelDialog::DeviceLabelWidget::completeChaged, this,
            &DeviceLabelPage::deviceLabelReady);
}

bool DeviceLabelPage::isComplete() const
{
    return m_ready;
}

void DeviceLabelPage::deviceLabelReady(bool ready)
{
    // Stored before the signal goes out, because the wizard answers completeChanged() by calling
    // isComplete().
    m_ready = ready;
    emit completeChanged();
}

bool DeviceLabelPage::validatePage()
{
    // Clearing the whole field first removes the tail of a longer label from an earlier pass. At
    // most size - 1 bytes are then copied, so the last byte stays zero and ends the text.
    fillBytes(parameters->label, 0, sizeof parameters->label);
    copyBytes(parameters->label, m_labelWidget->labelBlock(),
              qMin(m_labelWidget->labelBlockSize(), int(sizeof parameters->label) - 1));
    return true;
}

} // namespace NS_InitializeDeviceDialogPages
