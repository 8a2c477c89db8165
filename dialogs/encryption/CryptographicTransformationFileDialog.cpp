/*
 * Collects the sources, destination and key choice for encrypting or decrypting files and turns
 * them into a transaction for the caller to run. exec() resets the form and refreshes the key
 * list; edits then pass through updateState(), which decides whether OK is enabled. accept() gets
 * the PIN, builds the transaction for the chosen key type and feeds it the table rows while still
 * processing events, so that Cancel can stop it through m_stop. After an accepted exec() the
 * caller fetches the result with takeTransaction().
 */
#include "CryptographicTransformationFileDialog.h"

#include "ui_CryptographicTransformationFileDialog.h"

#include "CheckBoxDelegate.h"
#include "KeyChooser.h"

#include "dialogs/common/GroupBoxTitleStyle.h"
#include "dialogs/synchro/SynchrKeyManager.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CryptographicTransformationTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace NS_CryptographicTransformationFileDialog {

namespace {

// Tells whether a wildcard pattern converts to a usable regular expression. "*.txt" passes and so
// does an empty text, while "[ab" fails because its character set is never closed.
bool validPattern(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).isValid();
}

} // namespace

CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(const SPDevice& device, bool encrypt,
                                                                             QWidget* parent)
    : QDialog(parent), ui(new Ui::CryptographicTransformationFileDialog), m_device(device), m_encrypt(encrypt)
{
    qRegisterMetaType<CryptographicKeyType>("NS_CryptographicTransformationFileDialog::CryptographicKeyType");
    ui->setupUi(this);
    setWindowTitle(encrypt ? tr("Encrypt files") : tr("Decrypt files"));
    ui->sourceGroupBox->setTitle(encrypt ? tr("Source directories and files to encrypt")
                                         : tr("Source directories and files to decrypt"));
    GroupBoxTitleStyle::apply(ui->sourceGroupBox);
    ui->extensionLabel->setVisible(encrypt);
    ui->extensionLineEdit->setVisible(encrypt);
    ui->removeExtensionCheckBox->setVisible(!encrypt);

    QTableWidget* table = ui->sourceTableWidget;
    // The view does not take ownership of a column delegate, so the table is made its parent to
    // have it deleted along with the table.
    table->setItemDelegateForColumn(RecursiveColumn, new CheckBoxDelegate(table));
    ui->destinationToolButton->setAccessibleName(tr("Choose the destination directory"));

    // Filled before the signals are connected: adding the first entry selects it, which would
    // otherwise call keyTypeChanged() and through it updateState() during construction. The enum
    // value travels as item data, so the order and the translated texts can change freely.
    ui->keyTypeComboBox->addItem(tr("random key"), QVariant::fromValue(RandomKey));
    ui->keyTypeComboBox->addItem(tr("syncro key"), QVariant::fromValue(SynchroKey));
    ui->keyTypeComboBox->addItem(tr("corporate key"), QVariant::fromValue(CorporateKey));

    // clicked() is not emitted when the box is set from code, so exec() applies the column
    // visibility itself.
    connect(ui->advancedOptionsCheckBox, &QCheckBox::clicked, this,
            &CryptographicTransformationFileDialog::fileListAdvancedOptions);
    connect(table, &QTableWidget::cellChanged, this, &CryptographicTransformationFileDialog::checkFileListCell);
    connect(table, &QTableWidget::itemSelectionChanged, this,
            &CryptographicTransformationFileDialog::setDeleteFileListItemsPushButtonEnabled);
    connect(ui->addDirectoryPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::addDirectory);
    connect(ui->addFilesPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::addFiles);
    connect(ui->deletePushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::deleteFileListItems);
    connect(ui->destinationLineEdit, &QLineEdit::textChanged, this,
            qOverload<const QString&>(&CryptographicTransformationFileDialog::updateState));
    connect(ui->extensionLineEdit, &QLineEdit::textChanged, this,
            qOverload<const QString&>(&CryptographicTransformationFileDialog::updateState));
    connect(ui->destinationToolButton, &QToolButton::clicked, this,
            &CryptographicTransformationFileDialog::updateDstDirectory);
    connect(ui->keyTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CryptographicTransformationFileDialog::keyTypeChanged);
    connect(ui->keyComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<>(&CryptographicTransformationFileDialog::updateState));
    connect(ui->managingPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::keyManaging);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &CryptographicTransformationFileDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &CryptographicTransformationFileDialog::reject);
}

CryptographicTransformationFileDialog::~CryptographicTransformationFileDialog()
{
    // Still set only if the caller never took it; deleting null does nothing.
    delete m_transaction;
    delete ui;
}

// Hands ownership to the caller. The member is cleared so that neither the destructor nor the next
// exec() deletes the object; a second call returns null.
Transaction* CryptographicTransformationFileDialog::takeTransaction()
{
    Transaction* t = m_transaction;
    m_transaction = nullptr;
    return t;
}

// Resets what the previous run left behind, so one dialog object can be shown repeatedly. The
// selected key type and the advanced options box keep their values. Without a device it returns
// Rejected and shows nothing.
int CryptographicTransformationFileDialog::exec()
{
    if (!m_device)
        return Rejected;
    delete m_transaction;
    m_transaction = nullptr;
    // A cancelled run leaves this set, and accept() would then stop before reading its first row.
    m_stop = false;
    // The entries point to table items that clear() is about to delete.
    m_invalidPatterns.clear();
    QTableWidget* table = ui->sourceTableWidget;
    table->clear();
    table->setRowCount(0);
    // clear() also drops the header items, so the labels have to be set again on each run.
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({tr("Path"), tr("File pattern"), tr("Recursively")});
    table->horizontalHeader()->setSectionResizeMode(PathColumn, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::ResizeToContents);
    fileListAdvancedOptions(ui->advancedOptionsCheckBox->isChecked());
    ui->destinationLineEdit->clear();
    ui->extensionLineEdit->setText(QStringLiteral("crypt"));
    ui->removeExtensionCheckBox->setChecked(true);
    // accept() leaves the inputs disabled when it finishes, so they are switched on again here.
    setInputsEnabled(true);
    ui->buttonBox->setEnabled(true);
    ui->listCreationLabel->hide();
    ui->listCreationProgressBar->hide();
    showKeyControls(currentKeyType());
    // Setting up the form does not change the selected type, so no signal would refill the list of
    // stored keys; this reloads it for each run. A random key has no list to load.
    if (currentKeyType() == SynchroKey || currentKeyType() == CorporateKey)
        keyTypeChanged(ui->keyTypeComboBox->currentIndex());
    setDeleteFileListItemsPushButtonEnabled();
    updateState();
    return QDialog::exec();
}

// Falls back to RandomKey when nothing is selected. Callers that must tell the two apart also
// check the combo box index, as showKeyControls() and updateState() do.
CryptographicKeyType CryptographicTransformationFileDialog::currentKeyType() const
{
    const QVariant data = ui->keyTypeComboBox->currentData();
    return data.isValid() ? data.value<CryptographicKeyType>() : RandomKey;
}

void CryptographicTransformationFileDialog::showKeyControls(CryptographicKeyType type)
{
    // Both stored types need a key picked from the list; the managing button is offered for
    // synchro keys alone.
    const bool stored = ui->keyTypeComboBox->currentIndex() >= 0 && (type == SynchroKey || type == CorporateKey);
    ui->keyLabel->setVisible(stored);
    ui->keyComboBox->setVisible(stored);
    ui->managingPushButton->setVisible(stored && type == SynchroKey);
}

// Adds a row whose pattern can be edited and whose recursion can be toggled, starting with "*" and
// checked. accept() recognises a directory row by exactly these two flags, so they must stay in
// step with the ones it tests.
void CryptographicTransformationFileDialog::appendDirectory(const QString& path)
{
    QTableWidget* table = ui->sourceTableWidget;
    // Filling the cells would otherwise emit cellChanged and run checkFileListCell() on a
    // half-built row; updateState() is called directly at the end instead.
    const QSignalBlocker blocker(table);
    const int row = table->rowCount();
    table->insertRow(row);
    auto* pathItem = new QTableWidgetItem(path);
    pathItem->setFlags(pathItem->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, PathColumn, pathItem);
    auto* pattern = new QTableWidgetItem(QStringLiteral("*"));
    pattern->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, PatternColumn, pattern);
    auto* recursive = new QTableWidgetItem;
    // Not editable, so no text editor opens over the box; CheckBoxDelegate does the toggling.
    recursive->setFlags((recursive->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    recursive->setCheckState(Qt::Checked);
    table->setItem(row, RecursiveColumn, recursive);
    table->selectRow(row);
    updateState();
}

// Adds a row for a single file, with the same three items as a directory row but with pattern
// editing and recursion switched off. From those missing flags accept() derives an empty pattern
// and a false recursive value.
void CryptographicTransformationFileDialog::appendFile(const QString& path)
{
    QTableWidget* table = ui->sourceTableWidget;
    const QSignalBlocker blocker(table);
    const int row = table->rowCount();
    table->insertRow(row);
    auto* pathItem = new QTableWidgetItem(path);
    pathItem->setFlags(pathItem->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, PathColumn, pathItem);
    auto* pattern = new QTableWidgetItem;
    pattern->setFlags(pattern->flags() & ~Qt::ItemIsEditable);
    pattern->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, PatternColumn, pattern);
    auto* recursive = new QTableWidgetItem;
    recursive->setFlags(recursive->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    table->setItem(row, RecursiveColumn, recursive);
    table->selectRow(row);
    updateState();
}

void CryptographicTransformationFileDialog::addDirectory()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, m_encrypt ? tr("Select one or more directories to encrypt") : tr("Select one or more directories to decrypt"),
        QString(), QFileDialog::ShowDirsOnly);
    // An empty string means the selection was cancelled.
    if (!dir.isEmpty())
        appendDirectory(dir);
}

void CryptographicTransformationFileDialog::addFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, m_encrypt ? tr("Select one or more files to encrypt") : tr("Select one or more files to decrypt"));
    for (const QString& f : files)
        appendFile(f);
    updateState();
}

void CryptographicTransformationFileDialog::deleteFileListItems()
{
    ui->deletePushButton->setEnabled(false);
    QTableWidget* table = ui->sourceTableWidget;
    QList<int> rows;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r)
            rows << r;
    // Removing a row shifts those below it up, so the highest goes first. With rows 1 and 3
    // selected, removing 1 first would turn the old row 3 into row 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows) {
        // Must come before removeRow(), which deletes the item. A stale pointer left in the set
        // would keep OK disabled, and a later item could reuse the same address.
        m_invalidPatterns.remove(table->item(r, PatternColumn));
        table->removeRow(r);
    }
    setDeleteFileListItemsPushButtonEnabled();
    updateState();
}

void CryptographicTransformationFileDialog::setDeleteFileListItemsPushButtonEnabled()
{
    ui->deletePushButton->setEnabled(!ui->sourceTableWidget->selectedRanges().isEmpty());
}

void CryptographicTransformationFileDialog::fileListAdvancedOptions(bool b)
{
    ui->sourceTableWidget->setColumnHidden(PatternColumn, !b);
    ui->sourceTableWidget->setColumnHidden(RecursiveColumn, !b);
}

void CryptographicTransformationFileDialog::updateDstDirectory()
{
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Select directory"), QStringLiteral("."), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        ui->destinationLineEdit->setText(dir);
}

// Runs after a cell changes and keeps m_invalidPatterns, the set that blocks OK, in line with the
// pattern column. A bad pattern is painted red and recorded; once corrected, it leaves the set and
// gets its normal background back.
void CryptographicTransformationFileDialog::checkFileListCell(int row, int col)
{
    if (col != PatternColumn)
        return;
    QTableWidget* table = ui->sourceTableWidget;
    QTableWidgetItem* item = table->item(row, col);
    if (!item)
        return;
    // setBackground() changes the item too and would emit cellChanged again, calling this method
    // recursively.
    const QSignalBlocker blocker(table);
    if (!validPattern(item->text())) {
        item->setBackground(QColor(255, 0, 0));
        m_invalidPatterns.insert(item);
    } else if (m_invalidPatterns.remove(item)) {
        // The path cell of the same row is never painted red here, so its brush serves as the
        // normal one.
        QTableWidgetItem* path = table->item(row, PathColumn);
        item->setBackground(path ? path->background() : QBrush());
    }
    updateState();
}

void CryptographicTransformationFileDialog::updateState(const QString&)
{
    updateState();
}

void CryptographicTransformationFileDialog::updateState()
{
    // isHidden() reports an explicit hide, whereas isVisible() would be false for all children
    // while exec() calls this before the window is shown. With a random key the key list is hidden
    // and no key is needed; with a stored type and an empty list the index is -1 and OK stays off.
    const bool keyOk = ui->keyTypeComboBox->currentIndex() >= 0
                       && (ui->keyComboBox->isHidden() || ui->keyComboBox->currentIndex() >= 0);
    // The extension is required when decrypting as well, where its field is hidden; exec() presets
    // it with "crypt", so the condition holds there.
    const bool ok = ui->sourceTableWidget->rowCount() > 0 && m_invalidPatterns.isEmpty()
                    && !ui->destinationLineEdit->text().isEmpty() && !ui->extensionLineEdit->text().isEmpty() && keyOk;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void CryptographicTransformationFileDialog::keyTypeChanged(int idx)
{
    // The old entries go first, since their data are ids for the previous key type and
    // buildTransaction() reads the current one.
    ui->keyLabel->clear();
    ui->keyComboBox->clear();
    const QVariant data = ui->keyTypeComboBox->itemData(idx);
    const CryptographicKeyType type = data.isValid() ? data.value<CryptographicKeyType>() : RandomKey;
    showKeyControls(type);
    if (idx >= 0 && type == SynchroKey) {
        ui->keyLabel->setText(tr("Synchro key"));
        KeyChooser::fill(ui->keyComboBox, m_device, type, this);
    } else if (idx >= 0 && type == CorporateKey) {
        ui->keyLabel->setText(tr("Corporate key group"));
        KeyChooser::fill(ui->keyComboBox, m_device, type, this);
    }
    updateState();
}

void CryptographicTransformationFileDialog::keyManaging()
{
    NS_SynchroKeyManager::SynchrKeyManager manager(m_device, this);
    manager.exec();
    // The manager may have changed the keys, so the list is read again before OK is re-evaluated.
    KeyChooser::fill(ui->keyComboBox, m_device, currentKeyType(), this);
    updateState();
}

// Leaves the button box out on purpose: accept() has to keep Cancel usable while the rest is
// locked.
void CryptographicTransformationFileDialog::setInputsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui->sourceGroupBox, ui->destinationLineEdit,
                                                      ui->destinationToolButton, ui->extensionLineEdit,
                                                      ui->removeExtensionCheckBox, ui->keyTypeComboBox,
                                                      ui->keyComboBox, ui->managingPushButton})
        w->setEnabled(enabled);
}

// Picks the transaction class from key type and direction. Encryption gets the extension text,
// decryption the flag for removing it. The key id is passed just for the stored types, where
// updateState() has made sure that an entry is selected. The caller owns the result.
Transaction* CryptographicTransformationFileDialog::buildTransaction(const uint8_t* pin) const
{
    const QString out = ui->destinationLineEdit->text();
    const QString extension = ui->extensionLineEdit->text();
    const bool removeExtension = ui->removeExtensionCheckBox->isChecked();
    const int keyId = ui->keyComboBox->currentData().toInt();
    switch (currentKeyType()) {
    case SynchroKey:
        if (m_encrypt)
            return new SynchrKeyFileEncryptTransaction(pin, out, extension, keyId);
        return new SynchrKeyFileDecryptTransaction(pin, out, removeExtension, keyId);
    case CorporateKey:
        if (m_encrypt)
            return new CorporKeyFileEncryptTransaction(pin, out, extension, keyId);
        return new CorporKeyFileDecryptTransaction(pin, out, removeExtension, keyId);
    case RandomKey:
        break;
    }
    if (m_encrypt)
        return new RandomKeyFileEncryptTransaction(pin, out, extension);
    return new RandomKeyFileDecryptTransaction(pin, out, removeExtension);
}

void CryptographicTransformationFileDialog::accept()
{
    const uint8_t* pin = m_device->userPin();
    // No PIN ends the dialog as rejected in either case; a message appears only if the device
    // reports an error.
    if (!pin) {
        if (m_device->hasError())
            QMessageBox::critical(this, tr("Error"), tr("Failed to check user PIN: %1").arg(m_device->errorString()));
        QDialog::reject();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->buttonBox->setEnabled(false);
    // The loop below processes events, so the inputs are locked to keep the table and options from
    // changing while they are read.
    setInputsEnabled(false);
    QTableWidget* table = ui->sourceTableWidget;
    ui->listCreationLabel->show();
    ui->listCreationProgressBar->setRange(0, table->rowCount());
    ui->listCreationProgressBar->setValue(0);
    ui->listCreationProgressBar->show();
    // The box as a whole is enabled again with OK off, which leaves Cancel clickable and prevents
    // a second accept() from inside the loop.
    ui->buttonBox->setEnabled(true);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);

    // The cast is unchecked: whatever buildTransaction() returns must derive from
    // CryptographicTransformationTransaction.
    auto* transaction = static_cast<CryptographicTransformationTransaction*>(buildTransaction(pin));
    for (int row = 0; row < table->rowCount() && !m_stop; ++row) {
        const QTableWidgetItem* path = table->item(row, PathColumn);
        const QTableWidgetItem* pattern = table->item(row, PatternColumn);
        const QTableWidgetItem* recursive = table->item(row, RecursiveColumn);
        SourceEntry entry;
        entry.path = path ? path->text() : QString();
        // A directory row with "*.txt" and a checked box gives that pattern and true; a file row
        // gives an empty pattern and false.
        entry.filePattern = pattern && (pattern->flags() & Qt::ItemIsEditable) ? pattern->text() : QString();
        entry.recursive = recursive && (recursive->flags() & Qt::ItemIsUserCheckable)
                          && recursive->checkState() == Qt::Checked;
        transaction->addSource(entry);
        ui->listCreationProgressBar->setValue(row + 1);
        // Repaints the progress bar and delivers a click on Cancel, which sets m_stop through
        // reject(); the loop condition sees it before the next row.
        QCoreApplication::processEvents();
    }
    QApplication::restoreOverrideCursor();
    ui->listCreationLabel->hide();
    ui->listCreationProgressBar->hide();
    // The partly filled transaction is dropped and m_transaction stays null, as exec() left it.
    if (m_stop) {
        delete transaction;
        QDialog::reject();
        return;
    }
    m_transaction = transaction;
    QDialog::accept();
}

// While accept() is building the list, the visible progress bar marks that state and this merely
// raises m_stop. accept() then cleans up and closes the dialog itself, so the window does not end
// while its loop is still running.
void CryptographicTransformationFileDialog::reject()
{
    if (ui->listCreationProgressBar->isVisible()) {
        m_stop = true;
        return;
    }
    QDialog::reject();
}

} // namespace NS_CryptographicTransformationFileDialog
