/*
 * Fills the wizard's first page with a fixed introduction; entering and cancelling are left to the
 * base class.
 */
#include "IntroPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

IntroPage::IntroPage(UpdateFirmwareData* data, QWidget* parent) : BasePage(data, parent)
{
    setTitle(tr("Tavrix firmware update wizard"));
    // The label keeps its default text format, which detects the bold tag; as plain text the tag
    // itself would be shown.
    auto* label = new QLabel(tr("This wizard will help you to update your Tavrix firmware. Click \"Next\" to continue "
                                "or \"Cancel\" to exit the wizard. To run the wizard again click on the \"Update "
                                "firmware\" in the main menu of <b>Actions</b> entry."),
                             this);
    label->setObjectName(QStringLiteral("introLabel"));
    label->setWordWrap(true);
    contentLayout()->addWidget(label);
    contentLayout()->addStretch();
}

} // namespace NS_UpdateFirmwareDialogPages
