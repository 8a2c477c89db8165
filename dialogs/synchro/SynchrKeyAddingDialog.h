#ifndef TAVRIX_SYNCHR_KEY_ADDING_DIALOG_H
#define TAVRIX_SYNCHR_KEY_ADDING_DIALOG_H

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLineEdit;
class VirtualKeyboard;

namespace NS_SynchroKeyManager {

namespace Ui {
class SynchrKeyAddingDialog;
}

// Asks for a new synchro key: label, algorithm and the key sentence, which
// is typed twice on the on-screen keyboard. The sentence exists only as
// bytes held here (the fields show one "*" per byte) and is overwritten with
// random bytes when the dialog goes.
class SynchrKeyAddingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SynchrKeyAddingDialog(QWidget* parent = nullptr);
    ~SynchrKeyAddingDialog() override;

    QString label() const;
    // 0, 1 or 2, the algorithm number the token takes.
    int algorithm() const;
    // The sentence bytes (valid after Accepted, until the dialog is destroyed).
    const QByteArray& sentence() const { return m_sentence; }

    VirtualKeyboard* keyboard() const { return m_keyboard; }

    // The label field holds at most this many UTF-8 bytes (its token field
    // is 256 bytes with a terminating zero).
    static constexpr int kLabelMaxBytes = 255;
    static constexpr int kSentenceMaxBytes = 256;
    static constexpr int kSentenceMinBytes = 4;

public slots:
    int exec() override;
    void updateState(const QString& text);
    void updateState();
    void keyPress(char character);
    void lineEditDeselet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOkEnabled(bool enabled);
    QByteArray* bufferOf(QLineEdit* field);
    bool isOnScreenKey(const QWidget* widget) const;
    void typeIntoNextField();

    Ui::SynchrKeyAddingDialog* ui;
    VirtualKeyboard* m_keyboard;
    QByteArray m_sentence;
    QByteArray m_confirmation;
    QLineEdit* m_currentField = nullptr;
    QString m_comboStyle;
    QString m_lineEditStyle;
};

} // namespace NS_SynchroKeyManager

#endif
