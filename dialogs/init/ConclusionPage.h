/*
 * Declares the wizard's last page, a text label under a title. The page works nothing out itself:
 * whoever ends the wizard passes the outcome to setText().
 */
#ifndef TAVRIX_INIT_CONCLUSION_PAGE_H
#define TAVRIX_INIT_CONCLUSION_PAGE_H

#include "dialogs/init/BasePage.h"

class QLabel;

namespace NS_InitializeDeviceDialogPages {

// The outcome of the wizard.
class ConclusionPage : public BasePage
{
    Q_OBJECT

public:
    ConclusionPage(InitializationParameters* parameters, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
