#ifndef TAVRIX_CORPORATE_KEY_GROUP_BASE_DIALOG_H
#define TAVRIX_CORPORATE_KEY_GROUP_BASE_DIALOG_H

#include <QDialog>
#include <QString>

class LineEdit;
class QDialogButtonBox;
class QGridLayout;
class QLabel;

namespace NS_CorporateKeyManager {

// The name field every group dialog has: a name shorter than the token's
// 224-byte name field, OK only while it is not empty. Subclasses add their
// rows to grid().
class CorporateKeyGroupBaseDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CorporateKeyGroupBaseDialog(QWidget* parent = nullptr);

    QString name() const;
    LineEdit* nameEdit() const { return m_nameEdit; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

public slots:
    // Drops characters from the end while the UTF-8 form is 224 bytes or
    // longer; enables OK for a non-empty name.
    void updateState(const QString& text);

protected:
    QGridLayout* grid() const { return m_grid; }

private:
    QGridLayout* m_grid;
    QLabel* m_nameLabel;
    LineEdit* m_nameEdit;
    QDialogButtonBox* m_buttonBox;
};

} // namespace NS_CorporateKeyManager

#endif
