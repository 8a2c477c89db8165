/*
 * Builds the name row and the buttons, and sends each change of the name through updateState(),
 * which either writes a shortened text back or sets the OK button. Subclasses put further widgets
 * into the same grid.
 */
#include "dialogs/corporate/CorporateKeyGroupBaseDialog.h"

#include "dialogs/common/LineEdit.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace NS_CorporateKeyManager {

namespace {
// The token's name field; the text keeps at least its terminating zero.
const int kNameFieldSize = 224;
}

CorporateKeyGroupBaseDialog::CorporateKeyGroupBaseDialog(QWidget* parent)
    : QDialog(parent)
    , m_grid(new QGridLayout)
    , m_nameLabel(new QLabel(tr("Name"), this))
    , m_nameEdit(new LineEdit(1, kNameFieldSize, this))
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_nameLabel->setBuddy(m_nameEdit);
    m_nameEdit->setMinimumWidth(260);
    m_grid->addWidget(m_nameLabel, 0, 0);
    m_grid->addWidget(m_nameEdit, 0, 1);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addLayout(m_grid);
    layout->addSpacing(10);
    layout->addWidget(m_buttonBox, 0, Qt::AlignHCenter);

    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &CorporateKeyGroupBaseDialog::updateState);
    // The field starts empty and has sent no signal yet, so this first call is what disables OK.
    updateState(m_nameEdit->text());
}

QString CorporateKeyGroupBaseDialog::name() const
{
    return m_nameEdit->text();
}

void CorporateKeyGroupBaseDialog::updateState(const QString& text)
{
    // Reaching 224 bytes is already too long, because one byte is kept for the zero. 112 Cyrillic
    // letters make 224 bytes and are clipped to 111, which is 222.
    if (LineEdit::utf8Length(text) >= m_nameEdit->maximumLength()) {
        // Puts the shortened text back; the change comes here once more.
        m_nameEdit->setText(LineEdit::clipped(text, m_nameEdit->maximumLength() - 1));
        // The nested call made by setText() has already set the OK button for the shortened text.
        return;
    }
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}

} // namespace NS_CorporateKeyManager
