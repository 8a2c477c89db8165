/*
 * Builds the summary of what the initialization will do. The constructor only lays out empty
 * labels; initializePage() fills them from the shared parameters written by the other pages. An
 * empty keyFileName there means that the keys are to be generated, an empty backupFileName that
 * they are not saved.
 */
#include "dialogs/init/ConfirmationPage.h"

#include "device/ByteHelpers.h"
#include "dialogs/init/InitializationParameters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

namespace {

constexpr int indent = 20;
const QChar bullet(0x2022);

QLabel* wrappedLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // File names and the token's name and label are put into these texts and must appear
    // literally, not as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An action line, indented; returns the row so that it can be hidden.
QWidget* actionRow(QVBoxLayout* layout, QLabel* label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(indent, 0, 0, 0);
    // The layout makes the label a child of the row, so hiding the row takes the label and its
    // indent away together.
    rowLayout->addWidget(label);
    layout->addWidget(row);
    return row;
}

} // namespace

ConfirmationPage::ConfirmationPage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
    , m_header(wrappedLabel(this))
    , m_keys(wrappedLabel(this))
    , m_pins(wrappedLabel(this))
    , m_alarm(wrappedLabel(this))
    , m_label(wrappedLabel(this))
    , m_footer(wrappedLabel(this))
{
    setTitle(tr("Confirmation"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    actionRow(layout, m_keys, this);
    actionRow(layout, m_pins, this);
    m_alarmRow = actionRow(layout, m_alarm, this);
    actionRow(layout, m_label, this);
    layout->addSpacing(10);
    layout->addWidget(m_footer);
    layout->addStretch();
    addBanner(layout);
}

// QWizard calls this when the page is reached with Next, so a choice changed after going back
// shows up in the new text.
void ConfirmationPage::initializePage()
{
    const QString name = parameters->device ? parameters->device->name() : QString();
    m_header->setText(tr("You are about to initialize Tavrix \"%1\". During this operation, the following actions "
                         "will be performed:")
                          .arg(name));
    if (!parameters->keyFileName.isEmpty()) {
        // The arg() overload that fills both places in one call takes strings, hence the QString
        // around the bullet.
        m_keys->setText(tr("%1 loading cryptographic keys to Tavrix from \"%2\"").arg(QString(bullet), parameters->keyFileName));
    } else {
        QString text = tr("%1 generating and loading cryptographic keys to Tavrix").arg(bullet);
        if (parameters->backupFileName.isEmpty())
            text += QLatin1Char(';');
        else
            text += tr("; and also creating backup at \"%1\"").arg(parameters->backupFileName);
        m_keys->setText(text);
    }
    m_pins->setText(tr("%1 setting administrator/user PIN;").arg(bullet));
    m_alarm->setText(tr("%1 setting alarm code;").arg(bullet));
    // Set on each visit, in both directions: a row hidden earlier must come back once an alarm PIN
    // has been entered.
    m_alarmRow->setVisible(parameters->alarmPinSet);
    m_label->setText(tr("%1 setting Tavrix label to \"%2\".").arg(QString(bullet), fromUtf8Field(parameters->label)));
    m_footer->setText(tr("If this information is correct, press \"%1\" button for continue or press \"%2\" button to "
                         "define another parameters. To abort this dialog press \"%3\" button.")
                          .arg(tr("Next"), tr("Back"), tr("Cancel")));
}

} // namespace NS_InitializeDeviceDialogPages
