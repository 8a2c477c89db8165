/*
 * Runs the update wizard: it owns the data shared by the pages, tells each page when it is entered
 * and decides when the dialog may close. A confirmed cancel goes to the current page first, and
 * the dialog closes when that page answers with readyForAbort. The update page reports its outcome
 * through finish, which stores the status, fills the conclusion page and moves there. That stored
 * status later decides whether Finish closes the dialog as accepted or rejected.
 */
#include "UpdateFirmwareDialog.h"

#include "dialogs/firmware/ConclusionPage.h"
#include "dialogs/firmware/ConfirmationPage.h"
#include "dialogs/firmware/FirmwareSourcePage.h"
#include "dialogs/firmware/FirmwareUpdatePage.h"
#include "dialogs/firmware/IntroPage.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace NS_UpdateFirmwareDialog {

using namespace NS_UpdateFirmwareDialogPages;

UpdateFirmwareDialog::UpdateFirmwareDialog(const SPDevice& device, QWidget* parent)
    : QWizard(parent)
    , m_conclusion(nullptr)
{
    m_data.device = device;
    // The pages keep a pointer to m_data. As child objects they are deleted by the base class
    // destructor, after m_data is gone, so a page's destructor must not use it.
    setPage(IntroPageId, new IntroPage(&m_data, this));
    setPage(SourcePageId, new FirmwareSourcePage(&m_data, this));
    setPage(ConfirmationPageId, new ConfirmationPage(&m_data, this));
    setPage(UpdatePageId, new FirmwareUpdatePage(&m_data, this));
    m_conclusion = new ConclusionPage(&m_data, this);
    setPage(ConclusionPageId, m_conclusion);
    for (int id : pageIds()) {
        BasePage* p = basePage(id);
        connect(p, &BasePage::readyForAbort, this, &UpdateFirmwareDialog::abort);
        connect(p, &BasePage::finish, this, &UpdateFirmwareDialog::jumpToConclusionPage);
    }
    setStartId(IntroPageId);
    setWizardStyle(QWizard::ModernStyle);
    setOptions(options() | QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage);
    setWindowTitle(tr("Tavrix firmware update wizard"));
    connect(this, &QWizard::currentIdChanged, this, &UpdateFirmwareDialog::currentPageChanged);
}

UpdateFirmwareDialog::~UpdateFirmwareDialog() = default;

BasePage* UpdateFirmwareDialog::basePage(int id) const
{
    return qobject_cast<BasePage*>(page(id));
}

void UpdateFirmwareDialog::currentPageChanged(int id)
{
    // QWizard reports -1 when no page is current, as after a reset; there is no page to notify
    // then.
    if (id == -1)
        return;
    m_currentId = id;
    if (id == UpdatePageId) {
        button(QWizard::BackButton)->hide();
        button(QWizard::CancelButton)->hide();
    } else if (id == ConclusionPageId) {
        button(QWizard::CancelButton)->hide();
    }
    if (BasePage* p = basePage(id))
        p->pageEntered();
}

void UpdateFirmwareDialog::reject()
{
    // Escape and closing the window come here too: once the update runs
    // (and on the conclusion page) the Cancel button is gone and nothing
    // happens.
    QAbstractButton* cancel = button(QWizard::CancelButton);
    if (!cancel->isVisible() || !cancel->isEnabled())
        return;
    if (QMessageBox::question(this, tr("Tavrix firmware update wizard"), tr("Would you like to cancel?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    button(QWizard::BackButton)->hide();
    button(QWizard::NextButton)->hide();
    // A disabled button also makes the check at the top turn away a second Escape while the page
    // is still letting go.
    cancel->setEnabled(false);
    if (BasePage* p = basePage(m_currentId))
        p->abortRequest();
    else
        abort();
}

void UpdateFirmwareDialog::abort()
{
    // Calls done() directly: reject() would stop at the disabled Cancel button.
    QWizard::done(Rejected);
}

void UpdateFirmwareDialog::jumpToConclusionPage(QString statusMessage, int status)
{
    m_status = status;
    m_conclusion->setStatusMessage(statusMessage);
    // Moves one page on, from id 3 to id 4, so finish has to come from the update page. That
    // page's isComplete() only holds the Next button back, not this call.
    next();
}

void UpdateFirmwareDialog::accept()
{
    // Finish: an update that did not happen closes the wizard as rejected.
    QWizard::done(m_status != 0 ? Rejected : Accepted);
}

} // namespace NS_UpdateFirmwareDialog
