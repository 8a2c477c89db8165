/*
 * Declares the opening page, which adds a constructor to BasePage and overrides none of its hooks.
 */
#ifndef TAVRIX_INIT_INTRO_PAGE_H
#define TAVRIX_INIT_INTRO_PAGE_H

#include "dialogs/init/BasePage.h"

namespace NS_InitializeDeviceDialogPages {

class IntroPage : public BasePage
{
    Q_OBJECT

public:
    IntroPage(InitializationParameters* parameters, QWidget* parent = nullptr);
};

} // namespace NS_InitializeDeviceDialogPages

#endif
