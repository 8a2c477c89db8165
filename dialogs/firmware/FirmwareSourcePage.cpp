/*
 * Turns a file name given by the user into the firmware image that the later pages show and load.
 * Typing or browsing changes the name field, and that change makes the wizard ask isComplete()
 * again and update its Next button. Pressing Next runs validatePage(), which loads the file and
 * lets the wizard go on only with a valid image in the shared data.
 */
#include "FirmwareSourcePage.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

FirmwareSourcePage::FirmwareSourcePage(UpdateFirmwareData* data, QWidget* parent)
    : BasePage(data, parent)
    , m_localFile(new QRadioButton(tr("Download firmware from local file"), this))
    , m_fileName(new QLineEdit(this))
    , m_browse(new QToolButton(this))
{
    setTitle(tr("Tavrix firmware source"));
    m_localFile->setObjectName(QStringLiteral("localFileRadioButton"));
    m_fileName->setObjectName(QStringLiteral("fileNameLineEdit"));
    m_browse->setObjectName(QStringLiteral("browseToolButton"));
    m_browse->setText(QStringLiteral("..."));
    m_fileName->setAccessibleName(tr("Firmware image file"));
    m_browse->setAccessibleName(tr("Choose the firmware image file"));
    // Checked before the connections below are made, so toggle() does not run during construction;
    // the field and the button are enabled by default, which matches this state.
    m_localFile->setChecked(true);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_fileName, 1);
    fileRow->addWidget(m_browse);

    // Nothing here fetches firmware; where images come from is the
    // supplier's business, and the manual says how to check them.
    auto* support = new QLabel(tr("Firmware images for Tavrix come from the supplier of your tokens, together with "
                                  "their SHA-256 digests. Where to get them and how to check an image before it is "
                                  "loaded is described in the section \"Firmware updates\" of the user manual "
                                  "(Help, Table of Contents)."),
                               this);
    support->setObjectName(QStringLiteral("supportLabel"));
    support->setWordWrap(true);

    contentLayout()->addWidget(m_localFile);
    contentLayout()->addLayout(fileRow);
    contentLayout()->addSpacing(10);
    contentLayout()->addWidget(support);
    contentLayout()->addStretch();

    connect(m_localFile, &QRadioButton::toggled, this, &FirmwareSourcePage::toggle);
    // Without this signal the wizard would not ask isComplete() again, and Next would keep its old
    // state while the user types.
    connect(m_fileName, &QLineEdit::textChanged, this, &FirmwareSourcePage::completeChanged);
    connect(m_browse, &QToolButton::clicked, this, &FirmwareSourcePage::updateFileName);
}

void FirmwareSourcePage::toggle(bool checked)
{
    m_fileName->setEnabled(checked);
    m_browse->setEnabled(checked);
    emit completeChanged();
}

void FirmwareSourcePage::updateFileName()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open file"), QStringLiteral("."),
                                                      tr("Firmware *.bin (*.bin);;All files (*)"));
    // A cancelled file dialog returns an empty name; the name entered before is then kept.
    if (!name.isEmpty())
        m_fileName->setText(name);
}

bool FirmwareSourcePage::isComplete() const
{
    // Only an empty field holds Next back. Whether the file can be read and holds an image is
    // decided in validatePage(), not at each key press.
    return !m_fileName->text().isEmpty();
}

bool FirmwareSourcePage::validatePage()
{
    QString error;
    const QString name = m_fileName->text();
    const FirmwareImage image = FirmwareImage::load(name, &error);
    if (!image.isValid()) {
        // Drops an image accepted on an earlier pass: after going back and naming a bad file, the
        // old image must not remain in the shared data. Returning false then keeps the wizard on
        // this page.
        data->firmware = FirmwareImage();
        QMessageBox::critical(this, tr("Error"), error);
        return false;
    }
    data->firmware = image;
    data->fileName = name;
    return true;
}

} // namespace NS_UpdateFirmwareDialogPages
