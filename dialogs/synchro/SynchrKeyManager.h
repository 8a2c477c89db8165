#ifndef TAVRIX_SYNCHR_KEY_MANAGER_H
#define TAVRIX_SYNCHR_KEY_MANAGER_H

#include "device/Device.h"

#include <QDialog>

class QTableWidgetItem;

namespace NS_SynchroKeyManager {

namespace Ui {
class SynchrKeyManager;
}

// Lists, adds and deletes the synchro keys of one token. The token is the
// only store: the table changes only after the token confirmed a change.
// (There is no editing: the token has no command to change a synchro key.)
class SynchrKeyManager : public QDialog
{
    Q_OBJECT

public:
    SynchrKeyManager(const SPDevice& device, QWidget* parent = nullptr);
    ~SynchrKeyManager() override;

public slots:
    // Reads the key list first; when that fails the window is not shown.
    int exec() override;
    void setKeyEditDeleteButtonsEnabled();
    void addKey();
    void deleteKey();
    void deleteAllKey();

private:
    bool loadKeys();
    bool deleteRow(int row);
    void updateButtons();
    // A copy of the user PIN (may ask for it), or null; on null the device's
    // error, if any, has been shown in a box of `icon`.
    uint8_t* pinCopy(bool critical);

    Ui::SynchrKeyManager* ui;
    SPDevice m_device;
};

} // namespace NS_SynchroKeyManager

#endif
