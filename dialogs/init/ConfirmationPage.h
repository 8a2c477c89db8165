/*
 * Declares the page that lists the pending actions for the user to confirm. Its labels are created
 * once and get new text from the shared parameters in initializePage().
 */
#ifndef TAVRIX_INIT_CONFIRMATION_PAGE_H
#define TAVRIX_INIT_CONFIRMATION_PAGE_H

#include "dialogs/init/BasePage.h"

class QLabel;

namespace NS_InitializeDeviceDialogPages {

// What the sequence is about to do, filled each time the page is shown.
class ConfirmationPage : public BasePage
{
    Q_OBJECT

public:
    ConfirmationPage(InitializationParameters* parameters, QWidget* parent = nullptr);

    void initializePage() override;

    QLabel* headerLabel() const { return m_header; }
    QLabel* keysLabel() const { return m_keys; }
    QLabel* pinsLabel() const { return m_pins; }
    QLabel* alarmLabel() const { return m_alarm; }
    QLabel* labelLabel() const { return m_label; }
    QLabel* footerLabel() const { return m_footer; }

private:
    QLabel* m_header;
    QLabel* m_keys;
    QLabel* m_pins;
    QLabel* m_alarm;
    QLabel* m_label;
    QLabel* m_footer;
    // The indented row around m_alarm; the row is hidden, not just the label, so that no gap
    // remains without an alarm PIN.
    QWidget* m_alarmRow;
};

} // namespace NS_InitializeDeviceDialogPages

#endif
