#ifndef TAVRIX_INIT_ALARMPINSETPAGE_H
#define TAVRIX_INIT_ALARMPINSETPAGE_H

#include "dialogs/init/PINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

// The alarm PIN; both fields empty: none is set.
class AlarmPINSetPage : public PINSetPage
{
    Q_OBJECT

public:
    AlarmPINSetPage(InitializationParameters* parameters, QWidget* parent = nullptr);
    bool validatePage() override;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
