/*
 * Lays out what the wizard's pages have in common, a stretching content column beside the banner,
 * and gives the default reactions to being entered and to a confirmed cancel.
 */
#include "BasePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

BasePage::BasePage(UpdateFirmwareData* data, QWidget* parent)
    : QWizardPage(parent)
    , data(data)
    , m_content(new QVBoxLayout)
{
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(m_content, 1);
    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("bannerLabel"));
    banner->setPixmap(QPixmap(QStringLiteral(":/images/banner/osbanner.png")));
    banner->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(banner, 0, Qt::AlignRight);
}

void BasePage::abortRequest()
{
    emit readyForAbort();
}

void BasePage::pageEntered()
{
    // Cleared for good, so an override that needs the first-entry flag must read runOnce() before
    // calling this.
    m_runOnce = false;
}

} // namespace NS_UpdateFirmwareDialogPages
