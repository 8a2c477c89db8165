/*
 * Builds the opening page, a title and word-wrapped instructions in a vertical layout, and lets
 * BasePage add its banner; nothing here is written to the parameters.
 */
#include "dialogs/init/IntroPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

IntroPage::IntroPage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
{
    setTitle(tr("Tavrix initialization wizard"));
    auto* text = new QLabel(tr("This wizard will help you to initialize your Tavrix. Click \"Next\" to continue or "
                               "\"Cancel\" to exit the wizard. To run the wizard again click on the \"Initialize "
                               "device\" in the main menu of <b>Actions</b> entry."),
                            this);
    text->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    // Takes up the spare height, so the text stays at the top.
    layout->addStretch();
    addBanner(layout);
}

} // namespace NS_InitializeDeviceDialogPages
