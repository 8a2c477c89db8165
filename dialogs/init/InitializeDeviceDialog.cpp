/*
 * Runs a wizard whose pages share one parameters record. The constructor registers the pages by
 * id, and nextId() walks them in order until a page emits finish. That signal goes to
 * jumpToConclusionPage(), which sets the outcome text and makes nextId() lead straight to the
 * conclusion. After a page switch currentPageChanged() adjusts the buttons and queues the new
 * page's pageEntered().
 */
#include "dialogs/init/InitializeDeviceDialog.h"

#include "dialogs/init/AdminPINSetPage.h"
#include "dialogs/init/AlarmPINSetPage.h"
#include "dialogs/init/ConclusionPage.h"
#include "dialogs/init/ConfirmationPage.h"
#include "dialogs/init/CryptographicKeySourcePage.h"
#include "dialogs/init/DeviceInitializationPage.h"
#include "dialogs/init/DeviceLabelPage.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/init/IntroPage.h"
#include "dialogs/init/UserPINSetPage.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace NS_InitializeDeviceDialog {

using namespace NS_InitializeDeviceDialogPages;

InitializeDeviceDialog::InitializeDeviceDialog(const SPDevice& device, QWidget* parent)
    : QWizard(parent)
    , m_parameters(std::make_unique<InitializationParameters>(device))
{
    setObjectName(QStringLiteral("InitializeDeviceDialog"));
    InitializationParameters* p = m_parameters.get();
    const QList<BasePage*> pages = {new IntroPage(p, this),       new CryptographicKeySourcePage(p, this),
                                    new AdminPINSetPage(p, this), new UserPINSetPage(p, this),
                                    new AlarmPINSetPage(p, this), new DeviceLabelPage(p, this),
                                    new ConfirmationPage(p, this), new DeviceInitializationPage(p, this),
                                    new ConclusionPage(p, this)};
    for (int id = 0; id < pages.size(); ++id) {
        // The list index becomes the page id, so the list must keep the order of PageId:
        // DeviceLabelPage, sixth in the list, gets id 5, which is Label.
        setPage(id, pages.at(id));
        connect(pages.at(id), &BasePage::finish, this, &InitializeDeviceDialog::jumpToConclusionPage);
    }
    setStartId(Intro);
    setWizardStyle(QWizard::ModernStyle);
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage);
    setWindowTitle(tr("Tavrix initialization wizard"));
    connect(this, &QWizard::currentIdChanged, this, &InitializeDeviceDialog::currentPageChanged);
}

// Defined here, where InitializationParameters is a complete type, as the unique_ptr needs it to
// delete the record.
InitializeDeviceDialog::~InitializeDeviceDialog() = default;

int InitializeDeviceDialog::nextId() const
{
    const int id = currentId();
    if (id == Conclusion)
        return -1;
    if (m_finished)
        return Conclusion;
    return id + 1;
}

void InitializeDeviceDialog::currentPageChanged(int id)
{
    if (id == Initialization) {
        button(QWizard::BackButton)->hide();
        button(QWizard::CancelButton)->hide();
    } else if (id == Conclusion) {
        // A page's finish signal can lead here without passing Initialization, so Cancel is hidden
        // here too.
        button(QWizard::CancelButton)->hide();
    }
    // Once the wizard has finished switching pages, so that the page is shown
    // while the initialization runs and no page switch nests in another.
    if (auto* page = qobject_cast<BasePage*>(currentPage()))
        QMetaObject::invokeMethod(page, &BasePage::pageEntered, Qt::QueuedConnection);
}

void InitializeDeviceDialog::jumpToConclusionPage(const QString& text)
{
    // Set before next(), which asks nextId() where to go: from page 3 that now gives 8 instead of
    // 4.
    m_finished = true;
    static_cast<ConclusionPage*>(page(Conclusion))->setText(text);
    next();
}

void InitializeDeviceDialog::reject()
{
    // Escape and closing the window also reach reject(), so the button's state decides for them
    // too.
    QAbstractButton* cancel = button(QWizard::CancelButton);
    if (!cancel->isVisible() || !cancel->isEnabled())
        return;
    if (QMessageBox::question(this, tr("Tavrix initialization wizard"), tr("Would you like to cancel?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        QWizard::reject();
}

} // namespace NS_InitializeDeviceDialog
