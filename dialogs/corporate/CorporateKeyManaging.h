#ifndef TAVRIX_CORPORATE_KEY_MANAGING_H
#define TAVRIX_CORPORATE_KEY_MANAGING_H

#include "device/Device.h"

#include <QDialog>
#include <QModelIndex>
#include <QString>

class QStandardItem;
class QStandardItemModel;
class QToolButton;
class TreeView;
class Ui_CorporateKeyManaging;

namespace NS_CorporateKeyManager {

class CorporateKeyGroup;

// The administrator's console for corporate key groups: on the left the
// groups of a database file on this computer, on the right those of the
// token. Changes in either tree stay pending, marked by their status icons,
// until the file is saved or the token changes are applied; groups of the
// file can be copied into the token with their keys.
class CorporateKeyManaging : public QDialog
{
    Q_OBJECT

public:
    // Token capacity and the keys a group made here may have.
    enum { MaxGroups = 512, MaxKeys = 512, MaxGroupKeys = 16 };

    CorporateKeyManaging(SPDevice device, QWidget* parent = nullptr);
    ~CorporateKeyManaging() override;

    // 0 without showing anything when prepare() fails; otherwise runs the
    // window modally.
    int exec() override;
    // What exec() does before showing the window: asks for the administrator
    // PIN, reads the token's groups and sets the trees and buttons. False
    // when there is no usable token or its groups cannot be read.
    bool prepare();

    // Writes the file's tree to `path` / fills the (emptied) tree from it;
    // failures are shown in an error box.
    bool writeDatabaseFile(const QString& path);
    bool readDatabaseFile(const QString& path);

    QString openFile() const { return m_openFile; }
    int externalPendingChanges() const { return m_edbPending; }
    int tokenPendingChanges() const { return m_idbPending; }
    int projectedGroupCount() const { return m_projectedGroupCount; }
    int projectedKeyCount() const { return m_projectedKeyCount; }
    TreeView* externalTree() const;
    TreeView* tokenTree() const;

public slots:
    void edbTreeViewItemSelectionChanged(const QModelIndex& index);
    void idbTreeViewItemSelectionChanged(const QModelIndex& index);
    void edbNewSlot();
    void edbOpenSlot();
    void edbSaveSlot();
    void edbAddSlot();
    void edbEditSlot();
    void edbRemoveSlot();
    void edbAddToSlot();
    void idbAddSlot();
    void idbEditSlot();
    void idbRemoveSlot();
    void idbApplySlot();
    // Closing asks to save and then to apply; Escape goes the same way.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool loadTokenDatabase();
    bool saveAction();
    // With `pending` changes, asks `text`: Yes runs `keep`, No goes on
    // without, Cancel stops.
    bool pendingQuestion(int pending, const QString& text, bool (CorporateKeyManaging::*keep)());
    bool saveQuestion();
    bool applyQuestion();
    bool applyChanges();
    bool closingConfirmed();
    void clearExternal();
    void clearTree(QStandardItemModel* model);

    QStandardItem* appendGroupRow(QStandardItemModel* model, CorporateKeyGroup* group);
    void removeGroupRow(QStandardItemModel* model, QStandardItem* item);
    void refreshStatus(QStandardItem* item);
    void setKeyCountLine(QStandardItem* item, int count);
    QStandardItem* findGroup(QStandardItemModel* model, const QString& name) const;
    QStandardItem* topLevelItem(QStandardItemModel* model, const QModelIndex& index) const;
    static CorporateKeyGroup* groupOf(const QStandardItem* item);
    void selectRow(TreeView* view, QStandardItem* item);
    void editGroup(bool token);
    void removeGroup(bool token);

    void changeExternalPending(int delta);
    void changeTokenPending(int delta);
    void changeProjection(int groups, int keys);
    void refreshExternalTitle();
    void refreshTokenTitle();
    void refreshTokenAddButton();
    void setRemoveButton(QToolButton* button, bool restore, bool token);

    void showError(const QString& text);
    void showInformation(const QString& text);

    Ui_CorporateKeyManaging* ui;
    QStandardItemModel* m_edbModel;
    QStandardItemModel* m_idbModel;
    SPDevice m_device;
    QString m_openFile;
    int m_edbPending = 0;
    int m_idbPending = 0;
    int m_projectedGroupCount = 0;
    int m_projectedKeyCount = 0;
    bool m_closeConfirmed = false;
};

} // namespace NS_CorporateKeyManager

#endif
