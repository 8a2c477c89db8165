/*
 * Declares the wizard page that takes the new administrator PIN and, when validated, hands it on
 * through the shared parameters.
 */
#ifndef TAVRIX_INIT_ADMINPINSETPAGE_H
#define TAVRIX_INIT_ADMINPINSETPAGE_H

#include "dialogs/init/PINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

// The new administrator PIN.
class AdminPINSetPage : public PINSetPage
{
    Q_OBJECT

public:
    AdminPINSetPage(InitializationParameters* parameters, QWidget* parent = nullptr);
    bool validatePage() override;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
