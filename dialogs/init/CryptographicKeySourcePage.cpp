/*
 * Lets the user choose between generating keys and loading them from a file, and records the
 * choice in the shared parameters. The two radio buttons drive updateEnabling(), and each change
 * of a button, box or file name emits completeChanged() so that the wizard asks isComplete()
 * again. validatePage() then stores the result: exactly one branch applies, and it clears the file
 * name that belongs to the other. Later pages tell the branches apart by whether keyFileName is
 * empty.
 */
#include "dialogs/init/CryptographicKeySourcePage.h"

#include "dialogs/init/InitializationParameters.h"
#include "dialogs/init/KeyBackupFile.h"
#include "dialogs/init/KeyBlock.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

namespace {

constexpr int indent = 20;

QHBoxLayout* indentedRow(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addSpacing(indent);
    // The parent layout takes ownership of the row; the caller only adds widgets to the returned
    // pointer.
    layout->addLayout(row);
    return row;
}

} // namespace

CryptographicKeySourcePage::CryptographicKeySourcePage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
    , m_generate(new QRadioButton(tr("generate cryptographic keys"), this))
    , m_save(new QCheckBox(tr("save to file"), this))
    , m_backupFile(new QLineEdit(this))
    , m_backupBrowse(new QToolButton(this))
    , m_load(new QRadioButton(tr("load cryptographic keys from file"), this))
    , m_keyFile(new QLineEdit(this))
    , m_keyBrowse(new QToolButton(this))
{
    setTitle(tr("Cryptographic keys for Tavrix"));
    m_backupBrowse->setText(QStringLiteral("..."));
    m_keyBrowse->setText(QStringLiteral("..."));
    m_backupFile->setAccessibleName(tr("File to save the generated keys to"));
    m_backupBrowse->setAccessibleName(tr("Choose the file to save the generated keys to"));
    m_keyFile->setAccessibleName(tr("File to load the keys from"));
    m_keyBrowse->setAccessibleName(tr("Choose the file to load the keys from"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_generate);
    QHBoxLayout* saveRow = indentedRow(layout);
    saveRow->addWidget(m_save);
    saveRow->addWidget(m_backupFile, 1);
    saveRow->addWidget(m_backupBrowse);
    layout->addWidget(m_load);
    QHBoxLayout* loadRow = indentedRow(layout);
    loadRow->addWidget(m_keyFile, 1);
    loadRow->addWidget(m_keyBrowse);
    layout->addStretch();
    addBanner(layout);

    // The defaults are set before the signals are connected, so no slot runs for them; the
    // updateEnabling() call at the end brings the fields into line.
    m_generate->setChecked(true);
    m_save->setChecked(true);

    // The radio buttons share a parent and so exclude each other. One click changes both and runs
    // toggle() twice, which is harmless as it only recomputes state.
    connect(m_generate, &QRadioButton::toggled, this, &CryptographicKeySourcePage::toggle);
    connect(m_load, &QRadioButton::toggled, this, &CryptographicKeySourcePage::toggle);
    connect(m_save, &QCheckBox::stateChanged, this, &CryptographicKeySourcePage::genKeysSaveCheckBoxStateChanged);
    connect(m_backupFile, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_keyFile, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_backupBrowse, &QToolButton::clicked, this, &CryptographicKeySourcePage::updateGenKeysSaveLineEdit);
    connect(m_keyBrowse, &QToolButton::clicked, this, &CryptographicKeySourcePage::updateGetKeysOpenLineEdit);
    updateEnabling();
}

// Derives all the enabled states from the two choices, so it can be called at any time. With
// generation chosen and saving unticked, for example, only the save box stays enabled; with
// loading chosen, only the key file's field and button do.
void CryptographicKeySourcePage::updateEnabling()
{
    const bool generate = m_generate->isChecked();
    const bool backup = generate && m_save->isChecked();
    m_save->setEnabled(generate);
    m_backupFile->setEnabled(backup);
    m_backupBrowse->setEnabled(backup);
    m_keyFile->setEnabled(!generate);
    m_keyBrowse->setEnabled(!generate);
}

void CryptographicKeySourcePage::toggle(bool)
{
    updateEnabling();
    emit completeChanged();
}

void CryptographicKeySourcePage::genKeysSaveCheckBoxStateChanged(int)
{
    updateEnabling();
    emit completeChanged();
}

void CryptographicKeySourcePage::updateGenKeysSaveLineEdit()
{
    // A cancelled dialog returns an empty name, and the name already in the field is then kept.
    // Otherwise setText() triggers completeChanged() through textChanged.
    const QString name = QFileDialog::getSaveFileName(this, tr("Save file"), QStringLiteral("."));
    if (!name.isEmpty())
        m_backupFile->setText(name);
}

void CryptographicKeySourcePage::updateGetKeysOpenLineEdit()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open file"), QStringLiteral("."));
    if (!name.isEmpty())
        m_keyFile->setText(name);
}

// Checks only that a needed file name is present, not that the file can be used. Generating
// without saving needs no name at all.
bool CryptographicKeySourcePage::isComplete() const
{
    if (m_generate->isChecked())
        return !m_save->isChecked() || !m_backupFile->text().isEmpty();
    return !m_keyFile->text().isEmpty();
}

bool CryptographicKeySourcePage::validatePage()
{
    if (m_generate->isChecked()) {
        // Going on without a backup needs an explicit Yes; any other answer keeps the user on this
        // page with the parameters unchanged.
        if (!m_save->isChecked()
            && QMessageBox::question(this, tr("Warning"),
                                     tr("The backup of generated cryptographic keys will not be created. Would you "
                                        "like to continue?"),
                                     QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes)
            return false;
        parameters->backupFileName = m_save->isChecked() ? m_backupFile->text() : QString();
        parameters->keyFileName.clear();
        // A key file may have been loaded on an earlier pass through this page; its keys must not
        // linger once generation is chosen.
        KeyBlock::wipe(parameters->keyBlock);
        return true;
    }
    QString error;
    // The file is read here, not during the initialization, so a bad file is reported while the
    // user can still pick another. The file names in the parameters change only after a successful
    // read.
    if (!KeyBackupFile::read(m_keyFile->text(), parameters->keyBlock, &error)) {
        QMessageBox::critical(this, tr("Error"), error);
        return false;
    }
    parameters->keyFileName = m_keyFile->text();
    parameters->backupFileName.clear();
    return true;
}

} // namespace NS_InitializeDeviceDialogPages
