#ifndef TAVRIX_INIT_PIN_SET_PAGE_H
#define TAVRIX_INIT_PIN_SET_PAGE_H

#include "dialogs/init/BasePage.h"

#include <QDialogButtonBox>

namespace NS_PinDialog {
class PinWidget;
}

namespace NS_InitializeDeviceDialogPages {

// A new PIN and its confirmation on the on-screen keyboard. The keyboard's
// Enter on a complete entry moves on to the next page.
class PINSetPage : public BasePage
{
    Q_OBJECT

public:
    PINSetPage(InitializationParameters* parameters, int purpose, const QString& title, QWidget* parent = nullptr);

    bool isComplete() const override;
    void initializePage() override;

    NS_PinDialog::PinWidget* pinWidget() const { return m_pinWidget; }

public slots:
    void pinReady(bool ready);
    void pinComplete(QDialogButtonBox::StandardButtons standardButton);

protected:
    NS_PinDialog::PinWidget* m_pinWidget;

private:
    bool m_ready;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
