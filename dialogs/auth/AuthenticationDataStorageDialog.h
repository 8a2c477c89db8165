#ifndef TAVRIX_AUTHENTICATION_DATA_STORAGE_DIALOG_H
#define TAVRIX_AUTHENTICATION_DATA_STORAGE_DIALOG_H

#include "device/Device.h"
#include "dialogs/auth/AuthenticationDataAddingDialog.h"

#include <QDialog>
#include <QModelIndex>
#include <QString>

#include <cstdint>

class QStandardItemModel;
class QTimer;
class Ui_AuthenticationDataStorageDialog;

namespace NS_AuthenticationDataStorageDialog {

// The token's password store: groups on the left ("General" shows every
// entry), the entries of the selected group on the right. Every change goes
// to the token at once. A double click copies a cell (the password is read
// from the token for that moment only) to the clipboard, which is cleared
// 30 seconds later or when the window closes.
class AuthenticationDataStorageDialog : public QDialog
{
    Q_OBJECT

public:
    AuthenticationDataStorageDialog(const SPDevice& device, QWidget* parent = nullptr);
    ~AuthenticationDataStorageDialog() override;

    // 0 without showing anything when there is no token or its groups
    // cannot be read; otherwise runs the window modally.
    int exec() override;

    // What the window knows of the token.
    const AuthenticationGroups& groups() const { return m_groups; }
    int usedEntries() const { return m_usedEntries; }
    int countdown() const { return m_countdown; }

public slots:
    void addGroup();
    void editGroup();
    void deleteGroup();
    void selectGroup(const QModelIndex& index);
    void setEntryEditDeleteButtonsEnabled();
    void addEntry();
    void editEntry();
    void deleteEntry();
    void deleteAllEntry();
    void entryItemClick(const QModelIndex& index);
    void clipboardTimerTimeout();
    void reject() override;

private:
    // The user PIN for the next commands, or null (an error is shown when
    // the device has one: critical while opening, informative later).
    const uint8_t* login(bool opening = false);
    void logout();

    bool readGroups();
    void readEntries(const AuthenticationGroupRecord* group);
    void appendEntryRow(const AuthenticationEntry& entry);
    void finishTableChange();
    void updateEntryButtons();
    void updateGroupAddButton();
    void updateGroupButtons(const QModelIndex& index);
    QModelIndex currentGroupIndex() const;
    // The known group of the current tree row, or null for "General".
    const AuthenticationGroupRecord* currentGroup() const;
    QString groupNameOf(uint32_t number) const;

    bool deleteEntryRow(int row);
    // Sends a group's new membership bitmap; remembers it on success, shows
    // `failure` (with the error text in %1) otherwise.
    bool sendMembers(const QString& group, const QByteArray& members, const QString& failure);
    // After the entry `from` was replaced by `to` (-1: it is gone): every
    // group keeps the entry it held, except `leaving`; `joining` gains it.
    void followEntry(uint32_t from, int to, const QString& leaving, const QString& joining);

    int addGroupRecord(const QString& name, uint32_t* number);
    void renameGroup(const QString& oldName, const QString& newName);

    void showError(const QString& text);
    void clearClipboard();
    void copyToClipboard(const QString& text);

    Ui_AuthenticationDataStorageDialog* ui;
    QStandardItemModel* m_groupModel;
    QTimer* m_clipboardTimer;
    SPDevice m_device;
    const uint8_t* m_pin = nullptr;
    int m_countdown = 0;
    int m_usedEntries = 0;
    AuthenticationGroups m_groups;
};

} // namespace NS_AuthenticationDataStorageDialog

#endif
