/*
 * Gives the wizard's pages their common base: it keeps the shared parameters pointer and creates
 * the banner, which a page places by calling addBanner() last, after its own widgets.
 */
#include "dialogs/init/BasePage.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

BasePage::BasePage(InitializationParameters* parameters, QWidget* parent)
    : QWizardPage(parent)
    , parameters(parameters)
    , banner(new QLabel(this))
{
    banner->setPixmap(QPixmap(QStringLiteral(":/images/banner/osbanner.png")));
}

void BasePage::addBanner(QVBoxLayout* layout)
{
    layout->addWidget(banner, 0, Qt::AlignRight);
}

} // namespace NS_InitializeDeviceDialogPages
