/*
 * Collects a label, an algorithm number and a key sentence typed twice. Presses on the on-screen
 * keys arrive in keyPress, which sends each character to m_currentField: label characters go into
 * the widget, sentence characters into m_sentence or m_confirmation while the field shows stars.
 * eventFilter keeps m_currentField and its aqua mark in step with the focus and stops typed keys
 * at the two sentence fields. updateState decides whether OK and the on-screen Enter are enabled;
 * the caller reads the getters once exec has returned Accepted.
 */
#include "SynchrKeyAddingDialog.h"

#include "ui_SynchrKeyAddingDialog.h"

#include "device/ByteHelpers.h"
#include "dialogs/common/LineEdit.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace NS_SynchroKeyManager {

namespace {

const char* const focusComboStyle = "QComboBox { background-color: aqua; }";
const char* const focusLineEditStyle = "QLineEdit { background-color: aqua; }";

// Overwrites before clear(), which lets go of the buffer. data() detaches a shared array first, so
// a copy made elsewhere would keep its bytes; pass the sentence on by reference.
void scrub(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        scrubBytes(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace

SynchrKeyAddingDialog::SynchrKeyAddingDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::SynchrKeyAddingDialog)
{
    ui->setupUi(this);
    m_keyboard = new VirtualKeyboard(this);
    ui->mainLayout->addWidget(m_keyboard, 0, Qt::AlignHCenter);
    // The normal styles are saved before any mark is set. The label's style serves all three line
    // edits when a mark is taken off.
    m_comboStyle = ui->algorithmComboBox->styleSheet();
    m_lineEditStyle = ui->labelLineEdit->styleSheet();

    // The sentence is never in a widget's text: the fields only show stars,
    // take no typed or pasted text and let nothing be selected or copied.
    for (QLineEdit* field : {ui->sentenceLineEdit, ui->confirmationLineEdit}) {
        field->setContextMenuPolicy(Qt::NoContextMenu);
        field->setAccessibleDescription(tr("Typed on the on-screen keyboard only"));
        connect(field, &QLineEdit::selectionChanged, this, &SynchrKeyAddingDialog::lineEditDeselet);
    }
    for (QWidget* w : {static_cast<QWidget*>(ui->algorithmComboBox), static_cast<QWidget*>(ui->labelLineEdit),
                       static_cast<QWidget*>(ui->sentenceLineEdit), static_cast<QWidget*>(ui->confirmationLineEdit)})
        w->installEventFilter(this);

    connect(ui->labelLineEdit, &QLineEdit::textChanged, this, qOverload<const QString&>(&SynchrKeyAddingDialog::updateState));
    connect(ui->algorithmComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<>(&SynchrKeyAddingDialog::updateState));
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_keyboard, &VirtualKeyboard::keyPressed, this, &SynchrKeyAddingDialog::keyPress);
    // Tab takes the focus on to the keys; the field they type into is marked meanwhile.
    for (VirtualKeyboardButton* key : m_keyboard->findChildren<VirtualKeyboardButton*>())
        key->installEventFilter(this);
    setOkEnabled(false);
}

SynchrKeyAddingDialog::~SynchrKeyAddingDialog()
{
    scrub(m_sentence);
    scrub(m_confirmation);
    delete ui;
}

QString SynchrKeyAddingDialog::label() const
{
    return ui->labelLineEdit->text();
}

int SynchrKeyAddingDialog::algorithm() const
{
    return ui->algorithmComboBox->currentData().toInt();
}

int SynchrKeyAddingDialog::exec()
{
    ui->algorithmComboBox->clear();
    ui->algorithmComboBox->addItem(tr("First"), 0);
    ui->algorithmComboBox->addItem(tr("Second"), 1);
    ui->algorithmComboBox->addItem(tr("Third"), 2);
    ui->algorithmComboBox->setCurrentIndex(0);
    updateState();
    return QDialog::exec();
}

void SynchrKeyAddingDialog::updateState(const QString& text)
{
    // The label's token field keeps a terminating zero: a character that
    // takes it past 255 bytes is taken back.
    if (LineEdit::utf8Length(text) > kLabelMaxBytes) {
        // Blocked so that setText does not call this slot again; the plain updateState below
        // checks the clipped text anyway. 128 two-byte letters are 256 bytes and get clipped.
        const QSignalBlocker blocker(ui->labelLineEdit);
        ui->labelLineEdit->setText(LineEdit::clipped(text, kLabelMaxBytes));
    }
    updateState();
}

void SynchrKeyAddingDialog::updateState()
{
    // The sentence needs at least 4 bytes and must match its repetition byte for byte; keyPress
    // holds the upper limit.
    setOkEnabled(ui->algorithmComboBox->currentIndex() >= 0 && !ui->labelLineEdit->text().isEmpty()
                 && m_sentence.size() >= kSentenceMinBytes && m_sentence == m_confirmation);
}

void SynchrKeyAddingDialog::setOkEnabled(bool enabled)
{
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
    m_keyboard->setEnterEnabled(enabled);
}

QByteArray* SynchrKeyAddingDialog::bufferOf(QLineEdit* field)
{
    if (field == ui->sentenceLineEdit)
        return &m_sentence;
    if (field == ui->confirmationLineEdit)
        return &m_confirmation;
    return nullptr;
}

bool SynchrKeyAddingDialog::isOnScreenKey(const QWidget* widget) const
{
    return qobject_cast<const VirtualKeyboardButton*>(widget) && widget->parent() == m_keyboard;
}

// Moves the typing target while the focus stays on the key. With no current field indexOf gives
// -1, so (-1 + 1) % 3 picks the label; from the confirmation field (2 + 1) % 3 wraps round to the
// label too.
void SynchrKeyAddingDialog::typeIntoNextField()
{
    const QList<QLineEdit*> fields = {ui->labelLineEdit, ui->sentenceLineEdit, ui->confirmationLineEdit};
    QLineEdit* next = fields.at((fields.indexOf(m_currentField) + 1) % fields.size());
    if (m_currentField)
        m_currentField->setStyleSheet(m_lineEditStyle);
    next->setStyleSheet(QString::fromLatin1(focusLineEditStyle));
    m_currentField = next;
}

void SynchrKeyAddingDialog::keyPress(char character)
{
    if (character == VirtualKeyboard::Tab) {
        // Pressed with Space while the keys have the focus, a Tab would only
        // move on to the next key: the typing moves on to the next field.
        if (isOnScreenKey(QApplication::focusWidget())) {
            typeIntoNextField();
            return;
        }
        if (QWidget* focused = QApplication::focusWidget()) {
            // Elsewhere a Tab press is sent to the focused widget, so Qt moves the focus and
            // eventFilter follows. sendEvent returns after delivery, so the event can live on the
            // stack.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(focused, &press);
        }
        return;
    }
    if (character == VirtualKeyboard::Enter) {
        if (ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            accept();
        return;
    }
    // There is no target before a field has had the focus or after the algorithm list took it; the
    // character is dropped.
    if (!m_currentField)
        return;
    // A buffer means a sentence field, null the label. Sentence changes call updateState
    // themselves, because only the label's textChanged is connected to it.
    QByteArray* buffer = bufferOf(m_currentField);
    if (character == VirtualKeyboard::Clear) {
        m_currentField->clear();
        if (buffer) {
            scrub(*buffer);
            updateState();
        }
        return;
    }
    if (character == VirtualKeyboard::Backspace) {
        if (buffer) {
            // chop only shortens the array, so the last byte is zeroed first. One byte is one
            // star: a buffer of 4 bytes shrinks to 3 and the field shows three stars.
            if (!buffer->isEmpty()) {
                (*buffer)[buffer->size() - 1] = 0;
                buffer->chop(1);
                m_currentField->setText(QString(buffer->size(), QLatin1Char('*')));
            }
            updateState();
        } else {
            m_currentField->backspace();
        }
        return;
    }
    if (buffer) {
        if (buffer->size() < kSentenceMaxBytes) {
            buffer->append(character);
            m_currentField->setText(QString(buffer->size(), QLatin1Char('*')));
            updateState();
        }
        return;
    }
    // This counts characters; the limit of 255 bytes is applied by updateState when insert emits
    // textChanged.
    if (m_currentField->text().size() < kSentenceMaxBytes)
        m_currentField->insert(QString(QLatin1Char(character)));
}

void SynchrKeyAddingDialog::lineEditDeselet()
{
    if (auto* field = qobject_cast<QLineEdit*>(sender()))
        field->deselect();
}

// Returning true swallows an event. The focus tests rely on QApplication::focusWidget() already
// naming the new widget when FocusOut arrives.
bool SynchrKeyAddingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (isOnScreenKey(qobject_cast<QWidget*>(watched))) {
        if (m_currentField && event->type() == QEvent::FocusIn)
            m_currentField->setStyleSheet(QString::fromLatin1(focusLineEditStyle));
        // The mark goes only when the focus leaves for something other than a key or the field
        // itself. m_currentField is kept, so clicks on the keys still type into it.
        if (m_currentField && event->type() == QEvent::FocusOut && !isOnScreenKey(QApplication::focusWidget())
            && QApplication::focusWidget() != m_currentField)
            m_currentField->setStyleSheet(m_lineEditStyle);
        return QDialog::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const bool in = event->type() == QEvent::FocusIn;
        // The field the keys type into stays marked while Tab takes the
        // focus on to the keys, until another field or the list gets it.
        if (in && m_currentField && m_currentField != watched)
            m_currentField->setStyleSheet(m_lineEditStyle);
        if (!in && watched == m_currentField && isOnScreenKey(QApplication::focusWidget()))
            return QDialog::eventFilter(watched, event);
        if (watched == ui->algorithmComboBox) {
            ui->algorithmComboBox->setStyleSheet(in ? QString::fromLatin1(focusComboStyle) : m_comboStyle);
            // With the target left set, the keys would write into a field that is no longer
            // marked.
            if (in)
                m_currentField = nullptr;
        } else if (auto* field = qobject_cast<QLineEdit*>(watched)) {
            field->setStyleSheet(in ? QString::fromLatin1(focusLineEditStyle) : m_lineEditStyle);
            if (in)
                m_currentField = field;
        }
    }
    // Typed keys never reach the sentence fields: they are filled from the
    // on-screen keyboard only.
    if ((watched == ui->sentenceLineEdit || watched == ui->confirmationLineEdit)
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod)) {
        // key is read only for a KeyPress, because the || stops at InputMethod first. Tab and
        // Backtab must pass for the focus to move, including the Tab sent by keyPress, and Escape
        // to close the dialog; Return is swallowed like the rest.
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::InputMethod || !(key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab
                                                      || key->key() == Qt::Key_Escape))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace NS_SynchroKeyManager
