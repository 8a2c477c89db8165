/*
 * Collects one login record, with the password typed on an embedded on-screen keyboard.
 * eventFilter() follows the focus and keeps m_currentField, plus m_currentBytes for a password
 * field, pointing at the place the keys type into; keyPress() then edits that place. Password
 * fields display only asterisks, while the real bytes live in m_password and m_confirmation, so
 * the two must be changed together. updateState() clips the plain texts and enables OK and the
 * on-screen Enter from isValid().
 */
#include "dialogs/auth/AuthenticationDataAddingDialog.h"

#include "ui_AuthenticationDataAddingDialog.h"

#include "dialogs/common/LineEdit.h"
#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>

namespace NS_AuthenticationDataStorageDialog {

namespace {

const char* const comboBoxHighlight = "QComboBox { background-color: aqua; }";
const char* const lineEditHighlight = "QLineEdit { background-color: aqua; }";

// Field limits in UTF-8 bytes: every text keeps a terminating zero in its
// field of the token's record; the password may fill its 128 bytes.
constexpr int descriptionBytes = AuthenticationStore::TextFieldSize - 1;
constexpr int websiteBytes = AuthenticationStore::TextFieldSize - 1;
constexpr int loginBytes = AuthenticationStore::LoginFieldSize - 1;

// Removes one character as the user sees it. A character outside the basic plane takes two QChars,
// and chopping one would leave half a surrogate pair: "a" followed by an emoji has size 3 and
// comes back with size 1.
QString withoutLastCharacter(QString text)
{
    const int n = text.size();
    if (n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate())
        text.chop(2);
    else
        text.chop(1);
    return text;
}

} // namespace

AuthenticationDataAddingDialog::AuthenticationDataAddingDialog(const AuthenticationGroups& groups, int groupNumber,
                                                               QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_AuthenticationDataAddingDialog)
{
    ui->setupUi(this);
    ui->descriptionLineEdit->setLengthLimits(1, descriptionBytes);
    ui->websiteLineEdit->setLengthLimits(0, websiteBytes);
    ui->loginLineEdit->setLengthLimits(1, loginBytes);
    ui->passwordLineEdit->setLengthLimits(0, PasswordBytes::Capacity);
    ui->confirmationLineEdit->setLengthLimits(0, PasswordBytes::Capacity);
    // Saved before anything is highlighted. The description field's style stands for all five line
    // edits when a highlight is taken off.
    m_comboBoxStyle = ui->groupComboBox->styleSheet();
    m_lineEditStyle = ui->descriptionLineEdit->styleSheet();

    // "General" is added ahead of the sorted names, so it has index 0, which the fallback below
    // relies on.
    ui->groupComboBox->addItem(tr("General"), int(AuthenticationStore::GeneralGroup));
    QStringList names = groups.keys();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        ui->groupComboBox->addItem(name, int(groups.value(name).number));
    // findData() gives -1 for an unknown number, which ends as index 0. With groups 7 and 5 sorted
    // in that order, number 5 is found at index 2, while number 9 gives -1 and selects "General".
    const int index = groupNumber == AuthenticationStore::GeneralGroup ? -1 : ui->groupComboBox->findData(groupNumber);
    ui->groupComboBox->setCurrentIndex(index > 0 ? index : 0);

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->virtualKeyboard, &VirtualKeyboard::keyPressed, this, &AuthenticationDataAddingDialog::keyPress);
    // Tab takes the focus on to the keys; the field they type into is marked meanwhile.
    for (VirtualKeyboardButton* key : ui->virtualKeyboard->findChildren<VirtualKeyboardButton*>())
        key->installEventFilter(this);
    // The password fields are left out: their text is only asterisks, and keyPress() calls
    // updateState() itself once the bytes have changed.
    for (LineEdit* field : {ui->descriptionLineEdit, ui->websiteLineEdit, ui->loginLineEdit})
        connect(field, &QLineEdit::textChanged, this, &AuthenticationDataAddingDialog::updateState);
    for (LineEdit* field : {ui->passwordLineEdit, ui->confirmationLineEdit})
        connect(field, &QLineEdit::selectionChanged, this, &AuthenticationDataAddingDialog::lineEditDeselet);
    connect(ui->groupComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updateState(); });

    ui->groupComboBox->installEventFilter(this);
    for (LineEdit* field : {ui->descriptionLineEdit, ui->websiteLineEdit, ui->loginLineEdit, ui->passwordLineEdit,
                            ui->confirmationLineEdit})
        field->installEventFilter(this);
    updateState();
}

AuthenticationDataAddingDialog::~AuthenticationDataAddingDialog()
{
    delete ui;
}

// The number stored with the item, not its row, since the rows are sorted by name.
int AuthenticationDataAddingDialog::groupNumber() const
{
    return ui->groupComboBox->currentData().toInt();
}

QString AuthenticationDataAddingDialog::groupName() const
{
    return ui->groupComboBox->currentText();
}

QString AuthenticationDataAddingDialog::description() const
{
    return ui->descriptionLineEdit->text();
}

QString AuthenticationDataAddingDialog::website() const
{
    return ui->websiteLineEdit->text();
}

QString AuthenticationDataAddingDialog::login() const
{
    return ui->loginLineEdit->text();
}

QComboBox* AuthenticationDataAddingDialog::groupBox() const { return ui->groupComboBox; }
LineEdit* AuthenticationDataAddingDialog::descriptionField() const { return ui->descriptionLineEdit; }
LineEdit* AuthenticationDataAddingDialog::websiteField() const { return ui->websiteLineEdit; }
LineEdit* AuthenticationDataAddingDialog::loginField() const { return ui->loginLineEdit; }
LineEdit* AuthenticationDataAddingDialog::passwordField() const { return ui->passwordLineEdit; }
LineEdit* AuthenticationDataAddingDialog::confirmationField() const { return ui->confirmationLineEdit; }
QDialogButtonBox* AuthenticationDataAddingDialog::buttonBox() const { return ui->buttonBox; }
VirtualKeyboard* AuthenticationDataAddingDialog::keyboard() const { return ui->virtualKeyboard; }

// Compares the stored bytes, because two different passwords of equal length show the same
// asterisks. Two empty passwords match, so a record without a password or a website is valid.
bool AuthenticationDataAddingDialog::isValid() const
{
    return ui->groupComboBox->currentIndex() >= 0 && !ui->descriptionLineEdit->text().isEmpty()
           && !ui->loginLineEdit->text().isEmpty() && m_password == m_confirmation;
}

// Clipping applies only when one of the three text fields sent the signal. Calls from the
// constructor, the combo box or keyPress() have no LineEdit as sender and go straight to the
// buttons.
void AuthenticationDataAddingDialog::updateState(const QString&)
{
    if (auto* field = qobject_cast<LineEdit*>(sender())) {
        if (field == ui->descriptionLineEdit || field == ui->websiteLineEdit || field == ui->loginLineEdit) {
            const QString fitting = field->clippedText();
            if (fitting != field->text()) {
                // Calls this slot again with the fitting text.
                field->setText(fitting);
                // The nested call has already set both buttons for the shorter text.
                return;
            }
        }
    }
    const bool valid = isValid();
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
    ui->virtualKeyboard->setEnterEnabled(valid);
}

// Gives the bytes behind a password field and null for anything else, a null field included.
// Callers use the null result to tell plain text fields apart.
PasswordBytes* AuthenticationDataAddingDialog::bytesOf(const LineEdit* field)
{
    if (field && field == ui->passwordLineEdit)
        return &m_password;
    if (field && field == ui->confirmationLineEdit)
        return &m_confirmation;
    return nullptr;
}

// Fills both password fields alike, so a stored password need not be retyped to pass isValid().
// Signals are blocked and updateState() is not called here, so the caller has to do that
// afterwards.
void AuthenticationDataAddingDialog::setPasswords(uint8_t* password, int length)
{
    m_password.takeFrom(password, length);
    m_confirmation = m_password;
    const QString stars(m_password.size(), QLatin1Char('*'));
    for (LineEdit* field : {ui->passwordLineEdit, ui->confirmationLineEdit}) {
        const bool blocked = field->blockSignals(true);
        field->setText(stars);
        field->blockSignals(blocked);
    }
}

// A null widget gives false, so the result of focusWidget() or of a failed cast can be passed in
// directly.
bool AuthenticationDataAddingDialog::isOnScreenKey(const QWidget* widget) const
{
    return qobject_cast<const VirtualKeyboardButton*>(widget) && widget->parent() == ui->virtualKeyboard;
}

// Moves the typing target and its highlight without moving the focus. indexOf() gives -1 when
// there is no current field, so (-1 + 1) % 5 picks the description; from the confirmation, (4 + 1)
// % 5 wraps to the description again.
void AuthenticationDataAddingDialog::typeIntoNextField()
{
    const QList<LineEdit*> fields = {ui->descriptionLineEdit, ui->websiteLineEdit, ui->loginLineEdit,
                                     ui->passwordLineEdit, ui->confirmationLineEdit};
    LineEdit* next = fields.at((fields.indexOf(m_currentField) + 1) % fields.size());
    if (m_currentField)
        m_currentField->setStyleSheet(m_lineEditStyle);
    next->setStyleSheet(QLatin1String(lineEditHighlight));
    m_currentField = next;
    m_currentBytes = bytesOf(next);
}

// Handles each key of the on-screen keyboard. Tab and Enter act on the dialog; the other keys edit
// m_currentField at the end of its text, wherever the cursor stands.
void AuthenticationDataAddingDialog::keyPress(char character)
{
    if (character == VirtualKeyboard::Tab) {
        // Pressed with Space while the keys have the focus, a Tab would only
        // move on to the next key: the typing moves on to the next field.
        if (isOnScreenKey(QApplication::focusWidget())) {
            typeIntoNextField();
            return;
        }
        // A synthetic Tab lets Qt move the focus in its usual order; eventFilter() then sees the
        // focus events and picks the new target.
        if (QWidget* focused = QApplication::focusWidget()) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QCoreApplication::sendEvent(focused, &tab);
        }
        return;
    }
    if (character == VirtualKeyboard::Enter) {
        // The key is disabled while the record is not valid; a press that
        // reaches us anyway must not accept an invalid record.
        if (isValid())
            accept();
        return;
    }
    // Null until a field has had the focus, and again once the combo box takes it; the key is then
    // ignored.
    LineEdit* field = m_currentField;
    if (!field)
        return;
    PasswordBytes* bytes = m_currentBytes;

    switch (character) {
    case VirtualKeyboard::Backspace:
        if (bytes) {
            if (bytes->isEmpty())
                return;
            // The bytes change first and the asterisks are redrawn from their new count, so the
            // display cannot run ahead of the password.
            bytes->chop();
            field->setText(QString(bytes->size(), QLatin1Char('*')));
            updateState();
        } else if (!field->text().isEmpty()) {
            // No updateState() is needed here: textChanged brings it for the plain fields.
            field->setText(withoutLastCharacter(field->text()));
        }
        return;
    case VirtualKeyboard::Clear:
        if (bytes) {
            bytes->clear();
            field->clear();
            updateState();
        } else {
            field->clear();
        }
        return;
    default:
        break;
    }

    if (bytes) {
        // A byte that append() refuses leaves the asterisks as they are.
        if (!bytes->append(uint8_t(character)))
            return;
        field->setText(QString(bytes->size(), QLatin1Char('*')));
        updateState();
        return;
    }
    // The limit counts UTF-8 bytes, not characters. An "é" needs two, so with a limit of 10 and 9
    // bytes already present it would make 11 and is dropped whole.
    const QString longer = field->text() + QChar::fromLatin1(character);
    if (LineEdit::utf8Length(longer) <= field->maximumLength())
        field->setText(longer);
}

// deselect() raises selectionChanged again; the test for selected text ends that second call.
void AuthenticationDataAddingDialog::lineEditDeselet()
{
    if (auto* field = qobject_cast<QLineEdit*>(sender())) {
        if (field->hasSelectedText())
            field->deselect();
    }
}

bool AuthenticationDataAddingDialog::isFocusInComboPopup() const
{
    const QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return false;
    // While the list has no window of its own, its view may report this dialog as its window;
    // comparing with window() keeps the dialog from being taken for the popup.
    const QWidget* popup = ui->groupComboBox->view()->window();
    return popup != window() && focused->window() == popup;
}

// Watches two kinds of object: the on-screen keys, whose focus changes only affect the highlight,
// and the input widgets, whose focus decides where the keys type. Returning true swallows an
// event; the rest goes on to QDialog.
bool AuthenticationDataAddingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (isOnScreenKey(qobject_cast<QWidget*>(watched))) {
        if (m_currentField && event->type() == QEvent::FocusIn)
            m_currentField->setStyleSheet(QLatin1String(lineEditHighlight));
        // focusWidget() already names the new holder at this point. The mark goes only when the
        // focus has left both the keys and the field they type into.
        if (m_currentField && event->type() == QEvent::FocusOut && !isOnScreenKey(QApplication::focusWidget())
            && QApplication::focusWidget() != m_currentField)
            m_currentField->setStyleSheet(m_lineEditStyle);
        return QDialog::eventFilter(watched, event);
    }
    const bool isCombo = watched == ui->groupComboBox;
    auto* field = qobject_cast<LineEdit*>(watched);
    if (!isCombo && !field)
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
        // The field the keys typed into may have stayed marked (below).
        if (m_currentField && m_currentField != watched)
            m_currentField->setStyleSheet(m_lineEditStyle);
        if (isCombo) {
            ui->groupComboBox->setStyleSheet(QLatin1String(comboBoxHighlight));
            // The combo box takes no characters from the on-screen keys, so they have no target
            // while it is current.
            m_currentField = nullptr;
            m_currentBytes = nullptr;
        } else {
            field->setStyleSheet(QLatin1String(lineEditHighlight));
            m_currentField = field;
            m_currentBytes = bytesOf(field);
        }
        break;
    case QEvent::FocusOut:
        // The combo box hands the focus to its own list while that is open;
        // restyling it then (inside showPopup()) would pull the style from
        // under the popup, so it stays highlighted until the list closes.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason || (isCombo && isFocusInComboPopup()))
            break;
        // Tab on to the keys: they go on typing into this field, which stays
        // marked as the one they type into.
        if (field && field == m_currentField && isOnScreenKey(QApplication::focusWidget()))
            break;
        if (isCombo)
            ui->groupComboBox->setStyleSheet(m_comboBoxStyle);
        else
            field->setStyleSheet(m_lineEditStyle);
        break;
    case QEvent::KeyPress:
        // The password fields take nothing from the physical keyboard: only
        // focus moves, cancelling and the default button get through.
        if (bytesOf(field)) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Escape:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                break;
            default:
                return true;
            }
        }
        break;
    // Composed text arrives by this event rather than as key presses. Letting it into a password
    // field would put characters on display that are missing from the bytes.
    case QEvent::InputMethod:
        if (bytesOf(field))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace NS_AuthenticationDataStorageDialog
