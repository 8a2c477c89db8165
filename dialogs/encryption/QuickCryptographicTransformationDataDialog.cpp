/*
 * Turns the source page's text into Base64 ciphertext, or such text back into plain text, and
 * shows the outcome on the result page. Opening the dialog picks the first key type, which decides
 * whether a stored key must also be chosen; that choice and the text together enable Encrypt and
 * Decrypt. Both actions share one routine that takes the PIN, runs the engine synchronously and
 * switches the page on success. Select all and Copy serve both pages and are rewired at each
 * switch, while the editing actions stay bound to the source.
 */
#include "QuickCryptographicTransformationDataDialog.h"

#include "ui_QuickCryptographicTransformationDataDialog.h"

#include "KeyChooser.h"
#include "PlainTextEdit.h"

#include "dialogs/common/ToolBarExtension.h"

#include "transactions/CryptographicKeyType.h"
#include "transactions/CryptographicTransformationData.h"

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

namespace NS_QuickCryptographicTransformationDataDialog {

namespace {

QIcon icon(const char* name)
{
    return QIcon(QStringLiteral(":/images/icons/") + QLatin1String(name));
}

} // namespace

QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog(const SPDevice& device,
                                                                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::QuickCryptographicTransformationDataDialog)
    , m_device(device)
    , m_engine(new CryptographicTransformationData(this))
{
    qRegisterMetaType<CryptographicKeyType>("CryptographicKeyType");
    ui->setupUi(this);
    ui->progressBar->hide();

    m_toolBar = new QToolBar(this);
    m_encrypt = m_toolBar->addAction(icon("encrypt_file.png"), tr("Encrypt"), this,
                                     &QuickCryptographicTransformationDataDialog::encryptData);
    m_decrypt = m_toolBar->addAction(icon("decrypt_file.png"), tr("Decrypt"), this,
                                     &QuickCryptographicTransformationDataDialog::decryptData);
    m_firstSeparator = m_toolBar->addSeparator();
    m_undo = m_toolBar->addAction(icon("undo_icon.png"), tr("Undo"));
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo = m_toolBar->addAction(icon("redo_icon.png"), tr("Redo"));
    m_redo->setShortcut(QKeySequence::Redo);
    m_secondSeparator = m_toolBar->addSeparator();
    m_selectAll = m_toolBar->addAction(icon("select_all_icon.png"), tr("Select all"));
    m_selectAll->setShortcut(QKeySequence::SelectAll);
    m_cut = m_toolBar->addAction(icon("cut_icon.png"), tr("Cut"));
    m_cut->setShortcut(QKeySequence::Cut);
    m_copy = m_toolBar->addAction(icon("copy_icon.png"), tr("Copy"));
    m_copy->setShortcuts(QKeySequence::keyBindings(QKeySequence::Copy));
    m_copy->setStatusTip(tr("Copy the current selection's contents to the clipboard"));
    m_paste = m_toolBar->addAction(icon("paste_icon.png"), tr("Paste"));
    m_paste->setShortcut(QKeySequence::Paste);
    // This context limits a shortcut to the widgets that hold the action and their children.
    // Adding the actions to the dialog below therefore makes them work from the editors too, not
    // just inside the tool bar.
    for (QAction* a : m_toolBar->actions())
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addActions(m_toolBar->actions());
    ui->mainLayout->setMenuBar(m_toolBar);
    nameToolBarExtension(m_toolBar);
    // Tool bar buttons take no focus by default; Encrypt and Decrypt have no
    // other way from the keyboard, so Tab reaches them after the text.
    for (QToolButton* button : m_toolBar->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::TabFocus);

    PlainTextEdit* source = ui->sourceTextEdit;
    // The editor's signals report changes only, so the starting states are set by hand; for Paste
    // the clipboard is asked directly.
    m_undo->setEnabled(false);
    m_redo->setEnabled(false);
    m_cut->setEnabled(false);
    m_copy->setEnabled(false);
    m_paste->setEnabled(source->isPasteAvailable());
    connect(m_undo, &QAction::triggered, source, &QPlainTextEdit::undo);
    connect(m_redo, &QAction::triggered, source, &QPlainTextEdit::redo);
    connect(m_cut, &QAction::triggered, source, &QPlainTextEdit::cut);
    connect(m_paste, &QAction::triggered, source, &QPlainTextEdit::paste);
    connect(source, &QPlainTextEdit::undoAvailable, m_undo, &QAction::setEnabled);
    connect(source, &QPlainTextEdit::redoAvailable, m_redo, &QAction::setEnabled);
    connect(source, &QPlainTextEdit::copyAvailable, m_cut, &QAction::setEnabled);
    connect(source, &PlainTextEdit::pasteAvailable, m_paste, &QAction::setEnabled);
    connect(source, &QPlainTextEdit::textChanged, this, &QuickCryptographicTransformationDataDialog::updateState);

    ui->keyTypeComboBox->addItem(tr("random key"), QVariant::fromValue(RandomKey));
    ui->keyTypeComboBox->addItem(tr("syncro key"), QVariant::fromValue(SynchroKey));
    ui->keyTypeComboBox->addItem(tr("corporate key"), QVariant::fromValue(CorporateKey));
    // Adding the first item selected it. Going back to -1 before connecting lets the first exec()
    // cause a real index change, which runs keyTypeChanged().
    ui->keyTypeComboBox->setCurrentIndex(-1);
    connect(ui->keyTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &QuickCryptographicTransformationDataDialog::keyTypeChanged);
    connect(ui->keyComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &QuickCryptographicTransformationDataDialog::updateState);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this,
            &QuickCryptographicTransformationDataDialog::tabWidgetBarChanged);
    connect(m_engine, &CryptographicTransformationData::progressChanged, this,
            &QuickCryptographicTransformationDataDialog::onProgressChanged);
    connect(m_engine, &CryptographicTransformationData::started, this,
            &QuickCryptographicTransformationDataDialog::onCryptographicTransformationDataStarted);
    // No page change has been signalled yet, so this call makes the first page's connections.
    tabWidgetBarChanged(ui->tabWidget->currentIndex());
}

QuickCryptographicTransformationDataDialog::~QuickCryptographicTransformationDataDialog()
{
    delete ui;
}

PlainTextEdit* QuickCryptographicTransformationDataDialog::sourceEditor() const
{
    return ui->sourceTextEdit;
}

PlainTextEdit* QuickCryptographicTransformationDataDialog::resultEditor() const
{
    return ui->resultTextEdit;
}

// Returns Rejected without showing anything when there is no device. Otherwise each opening starts
// on the source page with empty text and a random key.
int QuickCryptographicTransformationDataDialog::exec()
{
    if (!m_device)
        return Rejected;
    ui->sourceTextEdit->clear();
    ui->tabWidget->setCurrentIndex(0);
    // Setting an index that is already current emits nothing, so keyTypeChanged() is called
    // directly in that case.
    if (ui->keyTypeComboBox->currentIndex() == 0)
        keyTypeChanged(0);
    else
        ui->keyTypeComboBox->setCurrentIndex(0);
    updateState();
    return QDialog::exec();
}

void QuickCryptographicTransformationDataDialog::updateState()
{
    const bool hasText = !ui->sourceTextEdit->toPlainText().isEmpty();
    // Select all acts on the page in view, so the source text may decide its state only while that
    // page is shown.
    if (ui->tabWidget->currentIndex() == 0)
        m_selectAll->setEnabled(hasText);
    // isHidden() tells whether the combo itself was hidden. isVisible() would be false for it
    // until the dialog is on screen, and exec() calls this before that.
    const bool keyOk = ui->keyTypeComboBox->currentIndex() >= 0
                       && (ui->keyComboBox->isHidden() || ui->keyComboBox->currentIndex() >= 0);
    m_encrypt->setEnabled(hasText && keyOk);
    m_decrypt->setEnabled(hasText && keyOk);
}

void QuickCryptographicTransformationDataDialog::keyTypeChanged(int idx)
{
    ui->keyLabel->clear();
    ui->keyComboBox->clear();
    // An index of -1 gives invalid data and falls back to a random key with the key controls
    // hidden.
    const QVariant data = ui->keyTypeComboBox->itemData(idx);
    const CryptographicKeyType type = data.isValid() ? data.value<CryptographicKeyType>() : RandomKey;
    const bool stored = idx >= 0 && (type == SynchroKey || type == CorporateKey);
    ui->keyLabel->setVisible(stored);
    ui->keyComboBox->setVisible(stored);
    if (stored) {
        ui->keyLabel->setText(type == SynchroKey ? tr("Synchro key") : tr("Corporate key group"));
        // The result can be ignored: after a failure the combo is visible with no current item,
        // which keeps Encrypt and Decrypt disabled.
        KeyChooser::fill(ui->keyComboBox, m_device, type, this);
    }
    // Needed even though the key combo reports index changes: an empty combo that is only shown or
    // hidden reports none.
    updateState();
}

// Needs a non-null device. A null PIN without a device error gives no message, and transform()
// then just ends.
const uint8_t* QuickCryptographicTransformationDataDialog::userPin()
{
    const uint8_t* pin = m_device->userPin();
    if (!pin && m_device->hasError())
        QMessageBox::critical(this, tr("Error"), tr("Failed to check user PIN: %1").arg(m_device->errorString()));
    return pin;
}

void QuickCryptographicTransformationDataDialog::setBusy(bool busy)
{
    m_toolBar->setEnabled(!busy);
    ui->sourceTextEdit->setReadOnly(busy);
    ui->progressBar->setVisible(busy);
}

// Runs one operation from start to end. Failures do not return early, so setBusy(false) is reached
// after a missing PIN or an engine error as well. The old result is cleared first and cannot be
// mistaken for the outcome of a failed run.
void QuickCryptographicTransformationDataDialog::transform(bool encrypt)
{
    setBusy(true);
    ui->resultTextEdit->clear();
    if (const uint8_t* pin = userPin()) {
        const CryptographicKeyType type = ui->keyTypeComboBox->currentData().value<CryptographicKeyType>();
        // The key combo is empty for a random key, so 0 is passed; otherwise the item's data is
        // the slot number stored by KeyChooser.
        const int keyId = type == RandomKey ? 0 : ui->keyComboBox->currentData().toInt();
        const QByteArray text = ui->sourceTextEdit->toPlainText().toUtf8();
        QByteArray output;
        bool ok;
        if (encrypt) {
            ok = m_engine->encryptData(*m_device, pin, text, output, type, keyId);
        } else {
            // Characters outside the Base64 alphabet (line breaks of a mail)
            // are skipped.
            ok = m_engine->decryptData(*m_device, pin, QByteArray::fromBase64(text), output, type, keyId);
        }
        if (ok) {
            if (encrypt) {
                ui->resultTextEdit->setPlainText(QString::fromLatin1(output.toBase64()));
            } else {
                // Text ends at the first zero byte: "abc" followed by two zero bytes shows as
                // "abc". Without a zero byte the index is -1 and the whole output is used.
                const int end = output.indexOf('\0');
                ui->resultTextEdit->setPlainText(QString::fromUtf8(end < 0 ? output : output.left(end)));
            }
            // Switch only after the text is set: tabWidgetBarChanged() reads the editor to enable
            // Select all, and later changes of the result text do not update it.
            ui->tabWidget->setCurrentIndex(1);
        } else {
            QMessageBox::critical(this, tr("Error"), m_engine->errorString());
        }
    }
    setBusy(false);
}

void QuickCryptographicTransformationDataDialog::encryptData()
{
    transform(true);
}

void QuickCryptographicTransformationDataDialog::decryptData()
{
    transform(false);
}

void QuickCryptographicTransformationDataDialog::tabWidgetBarChanged(int idx)
{
    // Without dropping the old links, Select all and Copy would act on both editors, and a
    // selection on the page out of view would still switch Copy.
    for (const QMetaObject::Connection& c : qAsConst(m_pageConnections))
        disconnect(c);
    m_pageConnections.clear();
    PlainTextEdit* editor = idx == 1 ? ui->resultTextEdit : ui->sourceTextEdit;
    m_pageConnections << connect(m_selectAll, &QAction::triggered, editor, &QPlainTextEdit::selectAll)
                      << connect(m_copy, &QAction::triggered, editor, &QPlainTextEdit::copy)
                      << connect(editor, &QPlainTextEdit::copyAvailable, m_copy, &QAction::setEnabled);
    m_selectAll->setEnabled(!editor->toPlainText().isEmpty());
    // copyAvailable comes only when the selection changes, so one made before the switch is read
    // from the editor.
    m_copy->setEnabled(editor->hasSelection());
    const bool source = idx != 1;
    for (QAction* a : {m_encrypt, m_decrypt, m_undo, m_redo, m_cut, m_paste, m_firstSeparator, m_secondSeparator})
        a->setVisible(source);
}

void QuickCryptographicTransformationDataDialog::onProgressChanged(qint64 value)
{
    // Guards the division below and also drops progress that comes before a size is known.
    if (m_size <= 0)
        return;
    const double share = double(value) / double(m_size);
    // Scales into the bar's own range: with a range of 0 to 100, 500 of 2000 gives a share of 0.25
    // and the value 25.
    ui->progressBar->setValue(ui->progressBar->minimum()
                              + int((ui->progressBar->maximum() - ui->progressBar->minimum()) * share));
    // The engine runs on this thread: paint now, not when it is done.
    ui->progressBar->repaint();
}

// Supplies the total that onProgressChanged() divides by, so it has to run before a run's first
// progress signal; otherwise the previous size would be used.
void QuickCryptographicTransformationDataDialog::onCryptographicTransformationDataStarted(QString, qint64 size)
{
    ui->progressBar->setValue(0);
    m_size = size;
}

} // namespace NS_QuickCryptographicTransformationDataDialog
