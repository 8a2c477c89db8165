/*
 * Shows which token is about to be updated, from which version to which, and the digest of the
 * chosen image. The constructor builds the labels and their fixed texts; pageEntered() fills in
 * the values from the data the pages share. Because that happens on each entry, going back and
 * choosing another image refreshes both the version and the digest.
 */
#include "ConfirmationPage.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

ConfirmationPage::ConfirmationPage(UpdateFirmwareData* data, QWidget* parent)
    : BasePage(data, parent)
    , m_label(new QLabel(this))
    , m_digestCaption(new QLabel(this))
    , m_digest(new QLabel(this))
{
    setTitle(tr("Confirmation"));
    m_label->setObjectName(QStringLiteral("confirmationLabel"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_digestCaption->setWordWrap(true);
    m_digestCaption->setText(tr("SHA-256 of the image file (compare it with the digest published beside the image):"));
    m_digest->setObjectName(QStringLiteral("digestLabel"));
    m_digest->setTextFormat(Qt::PlainText);
    // Lets the user select and copy the digest instead of comparing it by eye.
    m_digest->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_digest->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The digest itself goes to the description: a screen reader says what
    // the label is, then reads the digits.
    m_digest->setAccessibleName(tr("SHA-256 digest of the image file"));
    contentLayout()->addWidget(m_label);
    contentLayout()->addSpacing(10);
    contentLayout()->addWidget(m_digestCaption);
    contentLayout()->addWidget(m_digest);
    contentLayout()->addStretch();
}

void ConfirmationPage::pageEntered()
{
    BasePage::pageEntered();
    // With no device set, the name stays empty and the current version shows as 0 instead of a
    // null pointer being followed.
    const QString name = data->device ? data->device->name() : QString();
    const uint32_t current = data->device ? data->device->firmwareVersion() : 0;
    m_label->setText(tr("You are about to update Tavrix \"%1\" firmware. The current firmware version is %2. The new "
                        "firmware version is %3. If this information is correct, press \"%4\" button to continue or "
                        "press \"%5\" button to define another parameters. To abort this dialog press \"%6\" button.")
                         .arg(name)
                         .arg(current)
                         .arg(data->firmware.version())
                         .arg(tr("Next"), tr("Back"), tr("Cancel")));
    // Two lines of 32 digits: the page stays narrow and the halves are easy
    // to compare.
    const QString hex = data->firmware.sha256Hex();
    // Of 64 digits, left(32) takes the first 32 and mid(32) the rest. The line break is for the
    // eye only: the accessible description below gets the digits unbroken.
    m_digest->setText(hex.left(32) + QLatin1Char('\n') + hex.mid(32));
    m_digest->setAccessibleDescription(hex);
}

} // namespace NS_UpdateFirmwareDialogPages
