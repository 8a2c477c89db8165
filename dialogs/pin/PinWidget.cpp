#include "dialogs/pin/PinWidget.h"

#include "dialogs/pin/VirtualKeyboard.h"
#include "dialogs/pin/VirtualKeyboardButton.h"

#include "device/ByteHelpers.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace NS_PinDialog {

namespace {

const char* const lineEditFocusStyle = "QLineEdit { background-color: aqua; }";
const char* const comboBoxFocusStyle = "QComboBox { background-color: aqua; }";

// Room for each field's bytes on the widget's locked page: more than the
// longest PIN (16), so a field is never full before its maximum.
constexpr int fieldBytes = 64;

// Wide enough to show `characters` echo characters (and one more, for the
// highlight's style sheet box) without scrolling, so that a full-length PIN
// can still be counted.
void fitToLength(QLineEdit* edit, int characters)
{
    if (characters <= 0)
        return;
    QStyle* style = edit->style();
    const QChar echo(style->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
    const QFontMetrics metrics(edit->font());
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 pixels of its own on either side of the text and the cursor.
    const QSize text(metrics.horizontalAdvance(QString(characters + 1, echo)) + margins.left() + margins.right()
                         + 4 + style->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit),
                     metrics.height());
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const int width = style->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width();
    if (width > edit->sizeHint().width())
        edit->setMinimumWidth(width);
}

QString asterisks(int count)
{
    return QString(count, QLatin1Char('*'));
}

// At application start rather than in the constructor, so that the names
// resolve (QVariant, queued connections) before the first widget exists.
// completed() may travel through queued connections and signal spies.
void registerMetaTypes()
{
    qRegisterMetaType<NS_PinDialog::Login>("NS_PinDialog::Login");
    qRegisterMetaType<QDialogButtonBox::StandardButtons>("QDialogButtonBox::StandardButtons");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerMetaTypes)

PinWidget::PinWidget(int purpose, int minimumLength, QWidget* parent, QDialogButtonBox::StandardButtons buttons)
    : QWidget(parent)
    , m_purpose(purpose)
    , m_minimumLength(minimumLength)
    , m_memory(3 * fieldBytes)
{

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_rows = new QGridLayout;
    layout->addLayout(m_rows);

    QString currentLabel;
    QString newLabel;
    QString confirmationLabel;
    switch (purpose) {
    case PinPurposeUser:
        currentLabel = tr("User PIN");
        m_fixedKind = User;
        break;
    case PinPurposeAdmin:
        currentLabel = tr("Administrator PIN");
        break;
    case PinPurposeNewUser:
        newLabel = tr("User PIN");
        confirmationLabel = tr("User PIN confirmation");
        m_fixedKind = User;
        break;
    case PinPurposeNewAdmin:
        newLabel = tr("Administrator PIN");
        confirmationLabel = tr("Administrator PIN confirmation");
        break;
    case PinPurposeAdminNewUser:
        currentLabel = tr("Current administrator PIN");
        newLabel = tr("New user PIN");
        confirmationLabel = tr("New user PIN confirmation");
        break;
    case PinPurposeUserNewUser:
        currentLabel = tr("Current user PIN");
        newLabel = tr("New user PIN");
        confirmationLabel = tr("New user PIN confirmation");
        m_fixedKind = User;
        break;
    case PinPurposeSelectableNewUser:
        currentLabel = tr("Current administrator PIN");
        newLabel = tr("New user PIN");
        confirmationLabel = tr("New user PIN confirmation");
        break;
    case PinPurposeAdminNewAdmin:
        currentLabel = tr("Current administrator PIN");
        newLabel = tr("New administrator PIN");
        confirmationLabel = tr("New administrator PIN confirmation");
        break;
    case PinPurposeNewAlarm:
        newLabel = tr("Alarm PIN");
        confirmationLabel = tr("Alarm PIN confirmation");
        m_fixedKind = User;
        break;
    case PinPurposeUserNewAlarm:
        currentLabel = tr("User PIN");
        newLabel = tr("Alarm PIN");
        confirmationLabel = tr("Alarm PIN confirmation");
        m_fixedKind = User;
        break;
    default:
        // Unknown purpose: no fields, never complete.
        break;
    }

    int row = 0;
    if (purpose == PinPurposeSelectableNewUser) {
        m_loginLabel = new QLabel(tr("Login"), this);
        m_loginSelector = new QComboBox(this);
        m_loginSelector->setObjectName(QStringLiteral("loginSelector"));
        m_loginSelector->setToolTip(tr("Select login"));
        m_loginSelector->setAccessibleName(tr("Login"));
        m_loginSelector->addItem(tr("administrator"), QVariant::fromValue(Administrator));
        m_loginSelector->addItem(tr("user"), QVariant::fromValue(User));
        m_loginSelector->setCurrentIndex(0);
        m_loginSelector->installEventFilter(this);
        m_loginLabel->setBuddy(m_loginSelector);
        m_rows->addWidget(m_loginLabel, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        m_rows->addWidget(m_loginSelector, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
        connect(m_loginSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &PinWidget::loginChange);
    }
    if (!currentLabel.isEmpty()) {
        m_currentEdit = addField(row++, currentLabel, m_currentMaximumLength, &m_currentLabel);
        m_currentEdit->setObjectName(QStringLiteral("currentPinField"));
        m_currentEdit->setToolTip(toolTipFor(currentLabel, false, m_currentMaximumLength));
    }
    if (!newLabel.isEmpty()) {
        m_newEdit = addField(row++, newLabel, m_newMaximumLength, &m_newLabel);
        m_newEdit->setObjectName(QStringLiteral("newPinField"));
        m_newEdit->setToolTip(toolTipFor(newLabel, isAlarmPurpose(), m_newMaximumLength));
        m_confirmationEdit = addField(row++, confirmationLabel, m_newMaximumLength, &m_confirmationLabel);
        m_confirmationEdit->setObjectName(QStringLiteral("confirmationField"));
        m_confirmationEdit->setToolTip(toolTipFor(confirmationLabel, isAlarmPurpose(), m_newMaximumLength));
    }

    // Whoever gives this widget the focus (a wizard page, a dialog) means
    // its first field, as reset() does.
    if (QWidget* first = m_loginSelector ? static_cast<QWidget*>(m_loginSelector)
                         : m_currentEdit ? static_cast<QWidget*>(m_currentEdit) : m_newEdit)
        setFocusProxy(first);

    layout->addSpacing(10);
    m_buttonBox = new QDialogButtonBox(buttons, Qt::Horizontal, this);
    m_buttonBox->setVisible(buttons != QDialogButtonBox::NoButton);
    connect(m_buttonBox, &QDialogButtonBox::clicked, this, &PinWidget::standardButtonClick);
    layout->addWidget(m_buttonBox, 0, Qt::AlignHCenter);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    m_messageLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_messageLabel->hide();
    layout->addWidget(m_messageLabel, 0, Qt::AlignRight);

    layout->addSpacing(20);
    m_keyboard = new VirtualKeyboard(this);
    connect(m_keyboard, &VirtualKeyboard::keyPressed, this, &PinWidget::keyPress);
    // The keys take the focus from Tab; the filter keeps the input target
    // while the focus moves among them.
    for (VirtualKeyboardButton* key : m_keyboard->findChildren<VirtualKeyboardButton*>())
        key->installEventFilter(this);
    layout->addWidget(m_keyboard, 0, Qt::AlignHCenter);

    updateCompleteness();
}

PinWidget::~PinWidget()
{
    wipeBuffer(m_currentPin);
    wipeBuffer(m_newPin);
    wipeBuffer(m_confirmation);
}

QLineEdit* PinWidget::addField(int row, const QString& label, int maximum, QLabel** labelOut)
{
    auto* labelWidget = new QLabel(label, this);
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    edit->setAcceptDrops(false);
    edit->setAccessibleName(label);
    edit->installEventFilter(this);
    fitToLength(edit, maximum);
    labelWidget->setBuddy(edit);
    connect(edit, &QLineEdit::selectionChanged, this, &PinWidget::lineEditDeselet);
    m_rows->addWidget(labelWidget, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_rows->addWidget(edit, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    *labelOut = labelWidget;
    return edit;
}

QString PinWidget::toolTipFor(const QString& label, bool alarmField, int maximum) const
{
    // An empty alarm PIN means that no alarm PIN is set.
    const QString prefix = alarmField ? tr("not set or ", "alarm code not set or ") : QString();
    if (m_minimumLength < 0) {
        if (maximum < 0)
            return label + QLatin1Char('.');
        return label + tr(" (%1max. %2 characters)").arg(prefix, QString::number(maximum));
    }
    const QString tail = maximum < 0 ? tr(" characters).") : tr(" and max. %1 characters)").arg(maximum);
    return label + tr(" (%1min. %2%3").arg(prefix, QString::number(m_minimumLength), tail);
}

bool PinWidget::isAlarmPurpose() const
{
    return m_purpose == PinPurposeNewAlarm || m_purpose == PinPurposeUserNewAlarm;
}

Login PinWidget::currentPinKind() const
{
    if (m_loginSelector)
        return m_loginSelector->currentData().value<Login>();
    return m_fixedKind;
}

char* PinWidget::storageOf(const QByteArray& buffer) const
{
    const int field = &buffer == &m_currentPin ? 0 : &buffer == &m_newPin ? 1 : 2;
    return reinterpret_cast<char*>(m_memory.data()) + field * fieldBytes;
}

// Each buffer is a view of its own field's bytes on the locked page (an
// empty one is a plain empty array), never a copy of them.
void PinWidget::appendByte(QByteArray& buffer, char byte)
{
    const int size = buffer.size();
    if (size >= fieldBytes)
        return;
    char* storage = storageOf(buffer);
    storage[size] = byte;
    buffer = QByteArray::fromRawData(storage, size + 1);
}

void PinWidget::dropLastByte(QByteArray& buffer)
{
    const int size = buffer.size() - 1;
    if (size < 0)
        return;
    char* storage = storageOf(buffer);
    scrubBytes(storage + size, 1);
    buffer = size > 0 ? QByteArray::fromRawData(storage, size) : QByteArray();
}

// Overwrites the whole field with random bytes, then empties the buffer.
void PinWidget::wipeBuffer(QByteArray& buffer)
{
    scrubBytes(storageOf(buffer), fieldBytes);
    buffer = QByteArray();
}

QByteArray* PinWidget::bufferOf(const QLineEdit* edit)
{
    if (edit && edit == m_currentEdit)
        return &m_currentPin;
    if (edit && edit == m_newEdit)
        return &m_newPin;
    if (edit && edit == m_confirmationEdit)
        return &m_confirmation;
    return nullptr;
}

int PinWidget::maximumOf(const QLineEdit* edit) const
{
    return edit == m_currentEdit ? m_currentMaximumLength : m_newMaximumLength;
}

void PinWidget::showWrongPin(unsigned attemptsLeft)
{
    const QString wrong = currentPinKind() == User ? tr("Wrong user PIN entered") : tr("Wrong administrator PIN entered");
    m_messageLabel->setText(wrong + tr(";\nnumber of attempts left: %1").arg(attemptsLeft));
    m_messageLabel->show();
}

void PinWidget::wipe()
{
    wipeBuffer(m_currentPin);
    wipeBuffer(m_newPin);
    wipeBuffer(m_confirmation);
    for (QLineEdit* edit : {m_currentEdit, m_newEdit, m_confirmationEdit}) {
        if (edit)
            edit->clear();
    }
    updateCompleteness();
}

void PinWidget::reset()
{
    wipe();
    if (m_loginSelector)
        m_loginSelector->setFocus(Qt::OtherFocusReason);
    else if (m_currentEdit)
        m_currentEdit->setFocus(Qt::OtherFocusReason);
    else if (m_newEdit)
        m_newEdit->setFocus(Qt::OtherFocusReason);
}

void PinWidget::sendTab()
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(focused, &tab);
}

bool PinWidget::isKeyboardKey(const QObject* object) const
{
    return object && qobject_cast<const VirtualKeyboardButton*>(object) && object->parent() == m_keyboard;
}

void PinWidget::moveTargetToNextField()
{
    QList<QLineEdit*> fields;
    for (QLineEdit* edit : {m_currentEdit, m_newEdit, m_confirmationEdit}) {
        if (edit)
            fields.append(edit);
    }
    if (fields.isEmpty())
        return;
    QLineEdit* next = fields.at((fields.indexOf(m_target) + 1) % fields.size());
    if (m_target)
        restoreStyle(m_target);
    highlight(next, QLatin1String(lineEditFocusStyle));
    m_target = next;
}

void PinWidget::keyPress(char character)
{
    if (character == VirtualKeyboard::Tab) {
        // Pressed with Space while the keys have the focus, a Tab would only
        // move to the next key: the typing goes on into the next field instead.
        if (isKeyboardKey(QApplication::focusWidget()))
            moveTargetToNextField();
        else
            sendTab();
        return;
    }
    if (character == VirtualKeyboard::Enter) {
        emit completed(QDialogButtonBox::Ok);
        return;
    }
    QByteArray* buffer = bufferOf(m_target);
    if (!buffer)
        return;

    switch (character) {
    case VirtualKeyboard::Backspace:
        if (buffer->isEmpty())
            return;
        dropLastByte(*buffer);
        break;
    case VirtualKeyboard::Clear:
        wipeBuffer(*buffer);
        break;
    default: {
        const int maximum = maximumOf(m_target);
        if (maximum >= 0 && buffer->size() >= maximum)
            return;
        appendByte(*buffer, character);
        break;
    }
    }
    m_target->setText(asterisks(buffer->size()));
    updateCompleteness();
}

void PinWidget::loginChange(int index)
{
    if (!m_loginSelector || !m_currentEdit)
        return;
    const bool user = m_loginSelector->itemData(index).value<Login>() == User;
    const QString label = user ? tr("Current user PIN") : tr("Current administrator PIN");
    m_currentLabel->setText(label);
    m_currentEdit->setAccessibleName(label);
    m_currentMaximumLength = 16;
    // The tool tip names the field, so it follows the label.
    m_currentEdit->setToolTip(toolTipFor(label, false, m_currentMaximumLength));
    while (m_currentMaximumLength >= 0 && m_currentPin.size() > m_currentMaximumLength)
        dropLastByte(m_currentPin);
    m_currentEdit->setText(asterisks(m_currentPin.size()));
    updateCompleteness();
}

void PinWidget::standardButtonClick(QAbstractButton* button)
{
    emit completed(QDialogButtonBox::StandardButtons(m_buttonBox->standardButton(button)));
}

void PinWidget::lineEditDeselet()
{
    if (auto* edit = qobject_cast<QLineEdit*>(sender()))
        edit->deselect();
}

bool PinWidget::computeCompleteness() const
{
    if (!m_currentEdit && !m_newEdit)
        return false;
    if (m_currentEdit && m_currentPin.size() < m_minimumLength)
        return false;
    if (m_newEdit) {
        int minimum = m_minimumLength;
        if (isAlarmPurpose() && m_newPin.isEmpty() && m_confirmation.isEmpty())
            minimum = 0;
        if (m_newPin.size() < minimum)
            return false;
        if (m_confirmationEdit && m_newPin != m_confirmation)
            return false;
    }
    return true;
}

void PinWidget::updateCompleteness()
{
    m_complete = computeCompleteness();
    if (QPushButton* ok = m_buttonBox ? m_buttonBox->button(QDialogButtonBox::Ok) : nullptr)
        ok->setEnabled(m_complete);
    m_keyboard->setEnterEnabled(m_complete);
    emit pinCompleteChaged(m_complete);
}

void PinWidget::highlight(QWidget* widget, const QString& styleSheet)
{
    if (!m_savedStyleSheets.contains(widget))
        m_savedStyleSheets.insert(widget, widget->styleSheet());
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

bool PinWidget::isFocusInSelectorPopup() const
{
    const QWidget* focused = QApplication::focusWidget();
    if (!m_loginSelector || !focused)
        return false;
    const QWidget* popup = m_loginSelector->view()->window();
    return popup != window() && focused->window() == popup;
}

void PinWidget::restoreStyle(QWidget* widget)
{
    if (m_savedStyleSheets.contains(widget))
        widget->setStyleSheet(m_savedStyleSheets.value(widget));
}

bool PinWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (isKeyboardKey(watched)) {
        // Tabbed into from the buttons or the selector: the keys type into
        // the PIN field that had the focus last.
        if (event->type() == QEvent::FocusIn && !m_target && m_lastField) {
            m_target = m_lastField;
            highlight(m_target, QLatin1String(lineEditFocusStyle));
        }
        // The focus leaves the keys for something other than a key or a PIN
        // field: the characters have nowhere to go. A window that is only
        // deactivated gives the focus back to the same key, target and all.
        if (event->type() == QEvent::FocusOut && m_target) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
                && !isKeyboardKey(QApplication::focusWidget())) {
                restoreStyle(m_target);
                m_target = nullptr;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && !bufferOf(edit))
        edit = nullptr;
    const bool isSelector = m_loginSelector && watched == m_loginSelector;
    if (!edit && !isSelector)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
        // Coming back from the keys, the field they typed into may be another.
        if (m_target && m_target != edit)
            restoreStyle(m_target);
        if (edit) {
            highlight(edit, QLatin1String(lineEditFocusStyle));
            m_target = edit;
            m_lastField = edit;
        } else {
            highlight(m_loginSelector, QLatin1String(comboBoxFocusStyle));
            m_target = nullptr;
        }
        break;
    case QEvent::FocusOut:
        // The selector hands the focus to its own list while that is open and
        // gets it back when it closes, so it stays highlighted meanwhile.
        // Restyling it here would also run inside QComboBox::showPopup() and
        // destroy the style sheet style that showPopup() goes on using.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason
            || (isSelector && isFocusInSelectorPopup()))
            break;
        // Tabbing on to the keys: they go on typing into this field, which
        // stays marked as the one they type into.
        if (edit && isKeyboardKey(QApplication::focusWidget()))
            break;
        restoreStyle(static_cast<QWidget*>(watched));
        m_target = nullptr;
        break;
    case QEvent::KeyPress:
        if (edit) {
            // Only focus moves, cancelling and the default button reach the
            // field; nothing typed on the physical keyboard is taken.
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
    case QEvent::InputMethod:
        if (edit)
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace NS_PinDialog
