/*
 * Declares the PIN page variant whose validatePage() override puts the entry into the shared
 * parameters before the wizard moves on.
 */
#ifndef TAVRIX_INIT_USERPINSETPAGE_H
#define TAVRIX_INIT_USERPINSETPAGE_H

#include "dialogs/init/PINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

// The new user PIN.
class UserPINSetPage : public PINSetPage
{
    Q_OBJECT

public:
    UserPINSetPage(InitializationParameters* parameters, QWidget* parent = nullptr);
    bool validatePage() override;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
