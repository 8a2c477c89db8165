#ifndef TAVRIX_QUICK_CRYPTOGRAPHIC_TRANSFORMATION_DATA_DIALOG_H
#define TAVRIX_QUICK_CRYPTOGRAPHIC_TRANSFORMATION_DATA_DIALOG_H

#include "device/Device.h"

#include <QDialog>
#include <QMetaObject>

class CryptographicTransformationData;
class QAction;
class QToolBar;

namespace NS_QuickCryptographicTransformationDataDialog {

namespace Ui {
class QuickCryptographicTransformationDataDialog;
}

class PlainTextEdit;

// Encrypts a short text through the token on the spot and shows the
// container as Base64 text to paste into a mail or a chat; decrypts such
// text back. Runs on the GUI thread: the dialog waits for the token, only
// its progress bar repaints meanwhile.
class QuickCryptographicTransformationDataDialog : public QDialog
{
    Q_OBJECT

public:
    QuickCryptographicTransformationDataDialog(const SPDevice& device, QWidget* parent = nullptr);
    ~QuickCryptographicTransformationDataDialog() override;

    PlainTextEdit* sourceEditor() const;
    PlainTextEdit* resultEditor() const;
    QAction* encryptAction() const { return m_encrypt; }
    QAction* decryptAction() const { return m_decrypt; }

public slots:
    int exec() override;
    void updateState();
    void keyTypeChanged(int idx);
    void encryptData();
    void decryptData();
    void tabWidgetBarChanged(int idx);
    void onProgressChanged(qint64 value);
    void onCryptographicTransformationDataStarted(QString msg, qint64 size);

private:
    void setBusy(bool busy);
    // The user PIN, or null (the error, if any, was shown).
    const uint8_t* userPin();
    void transform(bool encrypt);

    Ui::QuickCryptographicTransformationDataDialog* ui;
    SPDevice m_device;
    CryptographicTransformationData* m_engine;
    QToolBar* m_toolBar;
    QAction* m_encrypt;
    QAction* m_decrypt;
    QAction* m_undo;
    QAction* m_redo;
    QAction* m_selectAll;
    QAction* m_cut;
    QAction* m_copy;
    QAction* m_paste;
    QAction* m_firstSeparator;
    QAction* m_secondSeparator;
    QList<QMetaObject::Connection> m_pageConnections;
    qint64 m_size = 0;
};

} // namespace NS_QuickCryptographicTransformationDataDialog

#endif
