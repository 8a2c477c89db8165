#include "FirmwareUpdatePage.h"

#include "firmware/FirmwareUpdater.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

FirmwareUpdatePage::FirmwareUpdatePage(UpdateFirmwareData* data, QWidget* parent)
    : BasePage(data, parent)
    , m_status(new QLabel(this))
    , m_progress(new QProgressBar(this))
{
    setTitle(tr("Tavrix firmware update"));
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setRange(0, FirmwareUpdater::progressMaximum);
    m_progress->setValue(0);
    contentLayout()->addWidget(m_status);
    contentLayout()->addWidget(m_progress);
    contentLayout()->addStretch();
}

void FirmwareUpdatePage::pageEntered()
{
    const bool first = runOnce();
    BasePage::pageEntered();
    // Once the page is on the screen: the update blocks the event loop
    // between its restarts.
    if (first)
        QTimer::singleShot(0, this, &FirmwareUpdatePage::runUpdate);
}

void FirmwareUpdatePage::runUpdate()
{
    FirmwareUpdater updater;
    // The erase, the writes and the validation block the event loop: paint
    // each change at once.
    connect(&updater, &FirmwareUpdater::statusChanged, this, [this](const QString& text) {
        m_status->setText(text);
        m_status->repaint();
    });
    connect(&updater, &FirmwareUpdater::progressChanged, this, [this](int value) {
        m_progress->setValue(value);
        m_progress->repaint();
    });
    const FirmwareUpdater::Result result = updater.run(data->device, data->firmware);
    emit finish(result.message, result.status);
}

} // namespace NS_UpdateFirmwareDialogPages
