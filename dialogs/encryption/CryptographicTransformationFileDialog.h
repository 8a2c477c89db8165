#ifndef TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_FILE_DIALOG_H
#define TAVRIX_CRYPTOGRAPHIC_TRANSFORMATION_FILE_DIALOG_H

#include "device/Device.h"
#include "transactions/CryptographicKeyType.h"

#include <QDialog>
#include <QSet>

class QTableWidgetItem;
class Transaction;

namespace NS_CryptographicTransformationFileDialog {

namespace Ui {
class CryptographicTransformationFileDialog;
}

// Builds one file transaction: sources (files, and directories with a
// pattern and recursion), a destination directory, a key and the extension
// rule. The dialog transforms nothing itself; after Accepted the caller
// takes the transaction and queues it.
class CryptographicTransformationFileDialog : public QDialog
{
    Q_OBJECT

public:
    // `encrypt`: true to encrypt, false to decrypt.
    CryptographicTransformationFileDialog(const SPDevice& device, bool encrypt, QWidget* parent = nullptr);
    ~CryptographicTransformationFileDialog() override;

    // The built transaction after Accepted; the caller owns it from then on.
    Transaction* takeTransaction();

    // Rows of the sources table, for callers that fill it without the
    // choosers (a directory row has a pattern and a recursion check box).
    void appendDirectory(const QString& path);
    void appendFile(const QString& path);

    // Column indexes of the sources table.
    enum Column { PathColumn = 0, PatternColumn = 1, RecursiveColumn = 2 };

public slots:
    int exec() override;
    void accept() override;
    void reject() override;
    void updateState(const QString& text);
    void updateState();
    void updateDstDirectory();
    void keyTypeChanged(int idx);
    void keyManaging();
    void fileListAdvancedOptions(bool b);
    void addDirectory();
    void addFiles();
    void deleteFileListItems();
    void setDeleteFileListItemsPushButtonEnabled();
    void checkFileListCell(int row, int col);

private:
    void setInputsEnabled(bool enabled);
    void showKeyControls(CryptographicKeyType type);
    CryptographicKeyType currentKeyType() const;
    Transaction* buildTransaction(const uint8_t* pin) const;

    Ui::CryptographicTransformationFileDialog* ui;
    SPDevice m_device;
    bool m_encrypt;
    QSet<QTableWidgetItem*> m_invalidPatterns;
    Transaction* m_transaction = nullptr;
    bool m_stop = false;
};

} // namespace NS_CryptographicTransformationFileDialog

#endif
