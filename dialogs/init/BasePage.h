#ifndef TAVRIX_INIT_BASE_PAGE_H
#define TAVRIX_INIT_BASE_PAGE_H

#include <QWizardPage>

class QLabel;
class QVBoxLayout;

namespace NS_InitializeDeviceDialog {
struct InitializationParameters;
}

namespace NS_InitializeDeviceDialogPages {

using NS_InitializeDeviceDialog::InitializationParameters;

// A page of the initialization wizard: the shared parameters and the banner
// that closes every page's layout.
class BasePage : public QWizardPage
{
    Q_OBJECT

public:
    BasePage(InitializationParameters* parameters, QWidget* parent = nullptr);

    // Runs each time the page becomes current.
    virtual void pageEntered() {}

signals:
    // The wizard is over; `text` goes on the conclusion page.
    void finish(const QString text);

protected:
    // Ends `layout` with the banner, aligned right.
    void addBanner(QVBoxLayout* layout);

    InitializationParameters* parameters;

private:
    QLabel* banner;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
