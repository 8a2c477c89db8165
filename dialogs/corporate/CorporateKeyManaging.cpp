/*
 * Shows two trees of key groups, one from a file and one from the token, and collects edits in
 * memory until the user saves or applies them. A top-level row points to its group, whose flags
 * tell what is still to be done with it. The slots change these flags, a pending counter per tree
 * drives Save or Apply and the star in the title, and projected totals of the token's groups and
 * keys limit additions. exec() first runs prepare(), which needs the admin PIN; closing asks about
 * pending changes in both trees.
 */
#include "dialogs/corporate/CorporateKeyManaging.h"

#include "ui_CorporateKeyManaging.h"

#include "corporate/CorporateKeyDatabaseFile.h"
#include "corporate/CorporateKeyTokenDatabase.h"
#include "corporate/ExternalCorporateKeyGroup.h"
#include "corporate/InternalCorporateKeyGroup.h"
#include "device/ByteHelpers.h"
#include "dialogs/common/TreeView.h"
#include "dialogs/corporate/CorporateKeyGroupAddingDialog.h"
#include "dialogs/corporate/CorporateKeyGroupEditingDialog.h"
#include "protocol/tavrix_protocol.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QStandardItemModel>

#include <algorithm>
#include <cstring>

namespace NS_CorporateKeyManager {

namespace {

// Item data role of a group row: the group it shows (not owned by the row).
const int kGroupRole = Qt::UserRole + 1;
const int kPinSize = 16;

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
}

// A PIN buffer that is scrubbed however the function using it ends.
struct PinBuffer
{
    uint8_t bytes[kPinSize] = {};
    ~PinBuffer() { scrubBytes(bytes, kPinSize); }
};

} // namespace

// The models are children of the dialog, while the ui object and the groups behind the rows are
// freed by the destructor. Button states that depend on the data are set by prepare(), which has
// to succeed before the window is shown.
CorporateKeyManaging::CorporateKeyManaging(SPDevice device, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui_CorporateKeyManaging)
    , m_edbModel(new QStandardItemModel(0, 1, this))
    , m_idbModel(new QStandardItemModel(0, 1, this))
    , m_device(device)
{
    // The rows carry their group pointer inside a QVariant; appendGroupRow() stores it and
    // groupOf() reads it back.
    qRegisterMetaType<CorporateKeyGroup*>("NS_CorporateKeyManager::CorporateKeyGroup*");
    ui->setupUi(this);
    setWindowTitle(tr("Corporate key managing"));
    ui->edbTreeView->setModel(m_edbModel);
    ui->idbTreeView->setModel(m_idbModel);

    auto setButton = [](QToolButton* button, const QString& text, const QString& tip, const char* icon) {
        button->setIcon(QIcon(QString::fromLatin1(icon)));
        button->setText(text);
        button->setToolTip(tip);
        // Both panes have Add, Edit and Remove: the tip says which database.
        button->setAccessibleName(tip);
    };
    setButton(ui->edbNewToolButton, tr("New"), tr("Create new corporate key database"),
              ":/images/icons/corporate_key_db_new.png");
    setButton(ui->edbOpenToolButton, tr("Open"), tr("Open corporate key database"),
              ":/images/icons/corporate_key_db_open.png");
    setButton(ui->edbSaveToolButton, tr("Save"), tr("Save corporate key database"),
              ":/images/icons/corporate_key_db_save.png");
    setButton(ui->edbAddToolButton, tr("Add"), tr("Add corporate key group into database"),
              ":/images/icons/add_icon.png");
    setButton(ui->edbEditToolButton, tr("Edit"), tr("Edit corporate key group in database"),
              ":/images/icons/edit_icon.png");
    // Both Remove buttons start in their Remove form. The selection handlers turn them into
    // Restore when the current group is marked Removed.
    setRemoveButton(ui->edbRemoveToolButton, false, false);
    setButton(ui->edbAddToToolButton, tr("Add to"), tr("Add corporate key group into Tavrix database"),
              ":/images/icons/add_to_icon.png");
    // Its tip is the token pane's Add's; the name says it copies the selection.
    ui->edbAddToToolButton->setAccessibleName(tr("Add the selected corporate key group into Tavrix database"));
    setButton(ui->idbAddToolButton, tr("Add"), tr("Add corporate key group into Tavrix database"),
              ":/images/icons/add_icon.png");
    setButton(ui->idbEditToolButton, tr("Edit"), tr("Edit corporate key group in Tavrix database"),
              ":/images/icons/edit_icon.png");
    setRemoveButton(ui->idbRemoveToolButton, false, true);
    setButton(ui->idbApplyToolButton, tr("Apply"), tr("Apply Tavrix database changes"),
              ":/images/icons/ok_icon.png");

    connect(ui->edbTreeView, &TreeView::itemSelectionChanged, this,
            &CorporateKeyManaging::edbTreeViewItemSelectionChanged);
    connect(ui->idbTreeView, &TreeView::itemSelectionChanged, this,
            &CorporateKeyManaging::idbTreeViewItemSelectionChanged);
    connect(ui->edbNewToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbNewSlot);
    connect(ui->edbOpenToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbOpenSlot);
    connect(ui->edbSaveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbSaveSlot);
    connect(ui->edbAddToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbAddSlot);
    connect(ui->edbEditToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbEditSlot);
    connect(ui->edbRemoveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbRemoveSlot);
    connect(ui->edbAddToToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbAddToSlot);
    connect(ui->idbAddToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbAddSlot);
    connect(ui->idbEditToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbEditSlot);
    connect(ui->idbRemoveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbRemoveSlot);
    connect(ui->idbApplyToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbApplySlot);

    refreshExternalTitle();
    refreshTokenTitle();
}

CorporateKeyManaging::~CorporateKeyManaging()
{
    // The rows do not own their groups, so this has to happen while the models still exist;
    // destroying the models alone would leak the groups.
    clearTree(m_edbModel);
    clearTree(m_idbModel);
    delete ui;
}

TreeView* CorporateKeyManaging::externalTree() const
{
    return ui->edbTreeView;
}

TreeView* CorporateKeyManaging::tokenTree() const
{
    return ui->idbTreeView;
}

int CorporateKeyManaging::exec()
{
    // 0 equals QDialog::Rejected, so to the caller a failed preparation looks like a cancelled
    // dialog, and the window is not shown.
    return prepare() ? QDialog::exec() : 0;
}

// Brings the window to its starting state for one run: reads the token's groups, then sets buttons
// and titles to match counters of zero. False means that the window must not open; the user has
// then seen a message only if loading reported an error.
bool CorporateKeyManaging::prepare()
{
    if (!m_device || !m_device->isOk())
        return false;
    m_edbPending = 0;
    m_idbPending = 0;
    if (!loadTokenDatabase())
        return false;
    ui->edbSaveToolButton->setEnabled(false);
    // Runs after the load, because the state of the "Add to" button depends on the projected
    // totals that loadTokenDatabase() sets.
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
    refreshExternalTitle();
    ui->idbEditToolButton->setEnabled(false);
    ui->idbRemoveToolButton->setEnabled(false);
    ui->idbApplyToolButton->setEnabled(false);
    refreshTokenTitle();
    refreshTokenAddButton();
    // A confirmation left from an earlier run would let this one close without its questions.
    m_closeConfirmed = false;
    return true;
}

// ---- the token's groups ----

bool CorporateKeyManaging::loadTokenDatabase()
{
    // The PIN stays in this buffer only for the length of the call; applyChanges() asks for it
    // again.
    PinBuffer pin;
    // A refusal without a device error ends silently; with one, its text is shown.
    if (!m_device->checkAdminPin(pin.bytes)) {
        if (m_device->hasError())
            showError(m_device->errorString());
        return false;
    }
    QList<InternalCorporateKeyGroup*> groups;
    QString error;
    if (!CorporateKeyTokenDatabase::load(m_device->slot(), pin.bytes, &groups, &error)) {
        showError(error);
        return false;
    }
    // The old rows go only once the new groups have been read, so a failed load leaves the tree as
    // it was. The projection then starts from what the token holds: two groups with 3 and 5 keys
    // give 2 groups and 8 keys.
    clearTree(m_idbModel);
    m_projectedGroupCount = 0;
    m_projectedKeyCount = 0;
    for (InternalCorporateKeyGroup* group : groups) {
        appendGroupRow(m_idbModel, group);
        ++m_projectedGroupCount;
        m_projectedKeyCount += group->keyCount();
    }
    return true;
}

// ---- rows ----

QStandardItem* CorporateKeyManaging::appendGroupRow(QStandardItemModel* model, CorporateKeyGroup* group)
{
    QStandardItem* item = new QStandardItem(group->name());
    item->setEditable(false);
    item->setData(QVariant::fromValue(group), kGroupRole);
    QStandardItem* child = new QStandardItem;
    child->setEditable(false);
    item->appendRow(child);
    model->appendRow(item);
    // The child has to be in place by now, since setKeyCountLine() does nothing for a row without
    // one.
    setKeyCountLine(item, group->keyCount());
    refreshStatus(item);
    return item;
}

void CorporateKeyManaging::removeGroupRow(QStandardItemModel* model, QStandardItem* item)
{
    // The group goes first, because its pointer is reached through the item, which removeRow()
    // destroys. Callers must use neither of them afterwards; removeGroup() reads the key count
    // beforehand for this reason.
    delete groupOf(item);
    model->removeRow(item->row());
}

void CorporateKeyManaging::clearTree(QStandardItemModel* model)
{
    // Deletes the groups in a pass of their own, since removeRows() frees the items but not what
    // they point to.
    for (int row = 0; row < model->rowCount(); ++row)
        delete groupOf(model->item(row));
    model->removeRows(0, model->rowCount());
}

void CorporateKeyManaging::setKeyCountLine(QStandardItem* item, int count)
{
    if (item->rowCount() > 0)
        item->child(0)->setText(tr("key count: %1").arg(count));
}

// Shows one state per row although flags can be combined. Removed is tested before Updated, so a
// group that was renamed and then marked for removal shows as removed, and shows as updated again
// once restored.
void CorporateKeyManaging::refreshStatus(QStandardItem* item)
{
    const CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    const char* icon;
    QString tip;
    if (group->is(Added)) {
        icon = ":/images/icons/add_icon.png";
        tip = tr("group will be added");
    } else if (group->is(Removed)) {
        icon = ":/images/icons/remove_icon.png";
        tip = tr("group will be removed");
    } else if (group->is(Updated)) {
        icon = ":/images/icons/edit_icon.png";
        tip = tr("group will be updated");
    } else {
        icon = ":/images/icons/ok_icon.png";
        tip = tr("actual group");
    }
    item->setIcon(QIcon(QString::fromLatin1(icon)));
    item->setToolTip(tip);
}

CorporateKeyGroup* CorporateKeyManaging::groupOf(const QStandardItem* item)
{
    // Gives null for a null item and for a row without a group, such as the key count line, so
    // callers can pass on the result of topLevelItem() unchecked.
    return item ? item->data(kGroupRole).value<CorporateKeyGroup*>() : nullptr;
}

// Compares the exact text of the rows, case included. Rows marked Removed match too, so their name
// stays taken until the removal has been saved or applied.
QStandardItem* CorporateKeyManaging::findGroup(QStandardItemModel* model, const QString& name) const
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row)->text() == name)
            return model->item(row);
    }
    return nullptr;
}

QStandardItem* CorporateKeyManaging::topLevelItem(QStandardItemModel* model, const QModelIndex& index) const
{
    // The key count line has a parent and is turned away here, so with that line current the
    // buttons for a group go off and the slots do nothing. An index of the other tree's model is
    // refused as well.
    if (!index.isValid() || index.model() != model || index.parent().isValid())
        return nullptr;
    return model->item(index.row());
}

void CorporateKeyManaging::selectRow(TreeView* view, QStandardItem* item)
{
    // TreeView reports only moves made by the user, so this call does not reach the selection
    // handlers. Whoever selects a row here must then call the matching handler, or the buttons
    // keep the state of the previous row.
    view->setCurrentIndex(item->index());
}

// ---- counters, titles, buttons ----

void CorporateKeyManaging::changeExternalPending(int delta)
{
    const bool before = m_edbPending > 0;
    // Held at zero, so a surplus decrease cannot hide a later change.
    m_edbPending = std::max(0, m_edbPending + delta);
    if (before != (m_edbPending > 0)) {
        ui->edbSaveToolButton->setEnabled(m_edbPending > 0);
        refreshExternalTitle();
    }
}

// The same counting for the token's tree, with Apply in place of Save.
void CorporateKeyManaging::changeTokenPending(int delta)
{
    const bool before = m_idbPending > 0;
    m_idbPending = std::max(0, m_idbPending + delta);
    if (before != (m_idbPending > 0)) {
        ui->idbApplyToolButton->setEnabled(m_idbPending > 0);
        refreshTokenTitle();
    }
}

// Keeps the totals the token would have if the pending changes were applied. Marking a group of 4
// keys for removal passes -1 and -4 at once, which makes room for an addition before anything is
// written.
void CorporateKeyManaging::changeProjection(int groups, int keys)
{
    m_projectedGroupCount += groups;
    m_projectedKeyCount += keys;
    refreshTokenAddButton();
}

void CorporateKeyManaging::refreshExternalTitle()
{
    m_edbModel->setHorizontalHeaderLabels(
        {tr("External corporate key groups%1").arg(m_edbPending > 0 ? QStringLiteral(" *") : QString())});
}

void CorporateKeyManaging::refreshTokenTitle()
{
    m_idbModel->setHorizontalHeaderLabels(
        {tr("Tavrix corporate key groups%1").arg(m_idbPending > 0 ? QStringLiteral(" *") : QString())});
}

// A new token group needs a free group slot and at least one free key slot.
void CorporateKeyManaging::refreshTokenAddButton()
{
    ui->idbAddToolButton->setEnabled(m_projectedGroupCount < MaxGroups && m_projectedKeyCount < MaxKeys);
}

// One button serves both actions: removeGroup() restores a group that is marked Removed, and the
// label has to say so beforehand. `token` only picks the wording of the tip.
void CorporateKeyManaging::setRemoveButton(QToolButton* button, bool restore, bool token)
{
    if (restore) {
        button->setIcon(QIcon(QStringLiteral(":/images/icons/cancel_icon.png")));
        button->setText(tr("Restore"));
        button->setToolTip(token ? tr("Restore corporate key group in Tavrix database")
                                 : tr("Restore corporate key group in database"));
        button->setAccessibleName(button->toolTip());
    } else {
        button->setIcon(QIcon(QStringLiteral(":/images/icons/remove_icon.png")));
        button->setText(tr("Remove"));
        button->setToolTip(token ? tr("Remove corporate key group from Tavrix database")
                                 : tr("Remove corporate key group from database"));
        button->setAccessibleName(button->toolTip());
    }
}

void CorporateKeyManaging::showError(const QString& text)
{
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok);
}

void CorporateKeyManaging::showInformation(const QString& text)
{
    QMessageBox::information(this, tr("Information"), text, QMessageBox::Ok);
}

// ---- selection ----

void CorporateKeyManaging::edbTreeViewItemSelectionChanged(const QModelIndex& index)
{
    QStandardItem* item = topLevelItem(m_edbModel, index);
    const CorporateKeyGroup* group = groupOf(item);
    if (!group) {
        ui->edbEditToolButton->setEnabled(false);
        ui->edbRemoveToolButton->setEnabled(false);
        ui->edbAddToToolButton->setEnabled(false);
        return;
    }
    ui->edbEditToolButton->setEnabled(true);
    ui->edbRemoveToolButton->setEnabled(true);
    setRemoveButton(ui->edbRemoveToolButton, group->is(Removed), false);
    // Compares the group's keys with the free key slots: with 3 left, a group of 4 keeps the
    // button off. edbAddToSlot() tests the limits again before it copies.
    ui->edbAddToToolButton->setEnabled(!group->is(Added) && !group->is(Removed)
                                       && m_projectedGroupCount < MaxGroups
                                       && group->keyCount() <= MaxKeys - m_projectedKeyCount);
}

void CorporateKeyManaging::idbTreeViewItemSelectionChanged(const QModelIndex& index)
{
    QStandardItem* item = topLevelItem(m_idbModel, index);
    const CorporateKeyGroup* group = groupOf(item);
    if (!group) {
        ui->idbEditToolButton->setEnabled(false);
        ui->idbRemoveToolButton->setEnabled(false);
        return;
    }
    // Both buttons stay on for a group marked Removed, since the second one is then its way back.
    ui->idbEditToolButton->setEnabled(true);
    ui->idbRemoveToolButton->setEnabled(true);
    setRemoveButton(ui->idbRemoveToolButton, group->is(Removed), true);
}

// ---- the file's tree ----

void CorporateKeyManaging::clearExternal()
{
    clearTree(m_edbModel);
    m_edbPending = 0;
    ui->edbSaveToolButton->setEnabled(false);
    refreshExternalTitle();
    // Without a path the next save asks for a file name instead of writing over the file that was
    // open before.
    m_openFile.clear();
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
}

void CorporateKeyManaging::edbNewSlot()
{
    // Asked first, because clearExternal() deletes the groups along with their unsaved changes.
    // Cancel, or a save that fails, leaves the tree untouched.
    if (!saveQuestion())
        return;
    clearExternal();
}

void CorporateKeyManaging::edbOpenSlot()
{
    if (!saveQuestion())
        return;
    clearExternal();
    QFileDialog dialog(this, tr("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    clearExternal();
    readDatabaseFile(dialog.selectedFiles().first());
}

// Appends to the tree without clearing it, so the caller runs clearExternal() first. The path is
// remembered only after a successful read; the pending counter is not touched, as the rows match
// the file.
bool CorporateKeyManaging::readDatabaseFile(const QString& path)
{
    QList<ExternalCorporateKeyGroup*> groups;
    QString error;
    if (!CorporateKeyDatabaseFile::readFile(path, &groups, &error)) {
        showError(error);
        return false;
    }
    for (ExternalCorporateKeyGroup* group : groups)
        appendGroupRow(m_edbModel, group);
    m_openFile = path;
    if (m_edbModel->rowCount() > 0)
        selectRow(ui->edbTreeView, m_edbModel->item(0));
    // Also needed for a file without groups, where nothing was selected and the buttons have to go
    // off.
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
    refreshExternalTitle();
    return true;
}

bool CorporateKeyManaging::writeDatabaseFile(const QString& path)
{
    QList<ExternalCorporateKeyGroup*> groups;
    // The cast holds because the file's tree is filled only by readDatabaseFile() and
    // edbAddSlot(), both with external groups. Groups marked Removed are handed to writeFile()
    // too, with their flags.
    for (int row = 0; row < m_edbModel->rowCount(); ++row)
        groups.append(static_cast<ExternalCorporateKeyGroup*>(groupOf(m_edbModel->item(row))));
    QString error;
    if (!CorporateKeyDatabaseFile::writeFile(path, groups, &error)) {
        showError(error);
        return false;
    }
    // Saved: the removed groups are gone from the file, so from the tree too.
    for (int row = m_edbModel->rowCount() - 1; row >= 0; --row) {
        QStandardItem* item = m_edbModel->item(row);
        if (groupOf(item)->is(Removed))
            removeGroupRow(m_edbModel, item);
        else
            refreshStatus(item);
    }
    // Takes the counter to zero in one step, which also disables Save and clears the star.
    changeExternalPending(-m_edbPending);
    refreshExternalTitle();
    return true;
}

// Writes to the open file, or asks for a name if there is none. The result matters to
// saveQuestion(): false, from a cancelled file dialog or a failed write, stops the action that
// wanted the tree saved.
bool CorporateKeyManaging::saveAction()
{
    ui->edbSaveToolButton->setEnabled(false);
    bool saved = false;
    if (!m_openFile.isEmpty()) {
        saved = writeDatabaseFile(m_openFile);
    } else {
        QFileDialog dialog(this, tr("Save"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A new database stays new: the next save asks for a name again.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            saved = writeDatabaseFile(dialog.selectedFiles().first());
    }
    if (!saved)
        ui->edbSaveToolButton->setEnabled(m_edbPending > 0);
    return saved;
}

void CorporateKeyManaging::edbSaveSlot()
{
    saveAction();
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
}

void CorporateKeyManaging::edbAddSlot()
{
    CorporateKeyGroupAddingDialog dialog(this, MaxGroupKeys);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Names are unique within a tree. A taken name creates nothing, and the row that has it is
    // selected instead.
    if (QStandardItem* existing = findGroup(m_edbModel, dialog.name())) {
        showInformation(tr("Group \"%1\" already exists.").arg(dialog.name()));
        selectRow(ui->edbTreeView, existing);
        edbTreeViewItemSelectionChanged(existing->index());
        return;
    }
    QStandardItem* item = appendGroupRow(m_edbModel, new ExternalCorporateKeyGroup(dialog.name(), dialog.keyCount()));
    // The token's projection is left alone: a group in the file's tree takes no room on the token
    // until it is copied there.
    changeExternalPending(+1);
    selectRow(ui->edbTreeView, item);
    edbTreeViewItemSelectionChanged(item->index());
}

void CorporateKeyManaging::edbEditSlot()
{
    editGroup(false);
}

void CorporateKeyManaging::idbEditSlot()
{
    editGroup(true);
}

// Renames the current group of either tree in memory and keeps the pending counter right. The file
// or token is written later, by writeDatabaseFile() or applyChanges().
void CorporateKeyManaging::editGroup(bool token)
{
    QStandardItemModel* model = token ? m_idbModel : m_edbModel;
    TreeView* view = token ? ui->idbTreeView : ui->edbTreeView;
    QStandardItem* item = topLevelItem(model, view->currentIndex());
    CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    // The name that Reset brings back and that decides below whether the group still counts as
    // changed. For a file group that is not Actual it stays empty.
    QString stored;
    if (token)
        stored = static_cast<InternalCorporateKeyGroup*>(group)->storedName();
    else if (group->is(Actual))
        stored = static_cast<ExternalCorporateKeyGroup*>(group)->recordName();

    CorporateKeyGroupEditingDialog dialog(item->text(), stored, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    QStandardItem* existing = findGroup(model, name);
    // The name was left as it is, so neither flags nor counter may change.
    if (existing == item)
        return;
    if (existing) {
        showInformation(tr("Group \"%1\" already exists.").arg(name));
        selectRow(view, existing);
        if (token)
            idbTreeViewItemSelectionChanged(existing->index());
        else
            edbTreeViewItemSelectionChanged(existing->index());
        return;
    }
    // Both have to change together: findGroup() compares the row's text, while copying and
    // messages use the group's name.
    item->setText(name);
    group->setName(name);
    // A group that is not Actual is already pending as an addition, so a new name needs no flag
    // and no count of its own.
    if (!group->is(Actual))
        return;
    // Going back to the stored name undoes the change: "A" renamed to "B" gives +1, "B" to "C"
    // gives 0, and "C" to "A" gives -1. For a group marked Removed only the flag changes, because
    // the removal already counts it.
    int delta = 0;
    if (group->is(Updated)) {
        if (name == stored) {
            group->clear(Updated);
            if (!group->is(Removed))
                delta = -1;
        }
    } else {
        group->set(Updated);
        if (!group->is(Removed))
            delta = +1;
    }
    if (token)
        changeTokenPending(delta);
    else
        changeExternalPending(delta);
    refreshStatus(item);
}

void CorporateKeyManaging::edbRemoveSlot()
{
    removeGroup(false);
}

void CorporateKeyManaging::idbRemoveSlot()
{
    removeGroup(true);
}

// Serves as Remove and as Restore, depending on the flags of the current group. An added group
// vanishes at once, a removed one is restored, and others are only marked, so that their removal
// can be undone until it is saved or applied.
void CorporateKeyManaging::removeGroup(bool token)
{
    QStandardItemModel* model = token ? m_idbModel : m_edbModel;
    TreeView* view = token ? ui->idbTreeView : ui->edbTreeView;
    QStandardItem* item = topLevelItem(model, view->currentIndex());
    CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    auto changePending = [this, token](int delta) {
        if (token)
            changeTokenPending(delta);
        else
            changeExternalPending(delta);
    };
    // Read now, because removeGroupRow() deletes an added group before the projection is changed.
    const int keys = group->keyCount();
    if (group->is(Added)) {
        removeGroupRow(model, item);
        changePending(-1);
        if (token)
            changeProjection(-1, -keys);
    } else if (group->is(Removed)) {
        group->clear(Removed);
        // A renamed group was pending before its removal and still is after the restore, so its
        // count stays. Rename, remove and restore give +1, 0 and 0.
        if (!group->is(Updated))
            changePending(-1);
        refreshStatus(item);
        if (token)
            changeProjection(+1, +keys);
    } else {
        if (!group->is(Updated))
            changePending(+1);
        group->set(Removed);
        refreshStatus(item);
        if (token)
            changeProjection(-1, -keys);
    }
    // The row may be gone and another one current, or the flags may have changed, so the buttons
    // are worked out anew.
    if (token)
        idbTreeViewItemSelectionChanged(view->currentIndex());
    else
        edbTreeViewItemSelectionChanged(view->currentIndex());
}

// Copies the current group of the file's tree into the token's tree as a pending addition. It
// looks for the same digest first and for the same name second, and in either case selects the row
// found instead of adding a second one. Nothing reaches the token before applyChanges().
void CorporateKeyManaging::edbAddToSlot()
{
    ui->edbAddToToolButton->setEnabled(false);
    QStandardItem* item = topLevelItem(m_edbModel, ui->edbTreeView->currentIndex());
    const ExternalCorporateKeyGroup* source = static_cast<ExternalCorporateKeyGroup*>(groupOf(item));
    // Guarded here as well as by the button: never more than the token holds.
    if (source && source->hasRecords() && !source->is(Removed) && m_projectedGroupCount < MaxGroups
        && source->keyCount() <= MaxKeys - m_projectedKeyCount) {
        // The group's record begins with its digest. Comparing digests finds a group that is
        // already there even if it has another name.
        const uint8_t* digest = source->groupRecord().data();
        QStandardItem* sameDigest = nullptr;
        for (int row = 0; row < m_idbModel->rowCount() && !sameDigest; ++row) {
            const InternalCorporateKeyGroup* group =
                static_cast<InternalCorporateKeyGroup*>(groupOf(m_idbModel->item(row)));
            if (group->hasDigest() && std::memcmp(group->digest(), digest, InternalCorporateKeyGroup::DigestSize) == 0)
                sameDigest = m_idbModel->item(row);
        }
        if (sameDigest) {
            selectRow(ui->idbTreeView, sameDigest);
            idbTreeViewItemSelectionChanged(sameDigest->index());
        } else if (QStandardItem* sameName = findGroup(m_idbModel, source->name())) {
            showInformation(tr("Another group \"%1\" already exists.").arg(source->name()));
            selectRow(ui->idbTreeView, sameName);
            idbTreeViewItemSelectionChanged(sameName->index());
        } else {
            InternalCorporateKeyGroup* copy = new InternalCorporateKeyGroup(source->name());
            copy->setDigest(digest);
            const std::vector<uint8_t>& records = source->keyRecords();
            for (int k = 0; k < source->keyCount(); ++k) {
                // Record k starts at k * KeyRecordSize, with the value at its start and the digest
                // at KeyDigestAt. The cast makes the multiplication run in size_t rather than int.
                const uint8_t* record = records.data() + size_t(k) * ExternalCorporateKeyGroup::KeyRecordSize;
                CorporateKeyEntry entry(-1, record + ExternalCorporateKeyGroup::KeyDigestAt);
                entry.setValue(record);
                copy->keys().push_back(std::move(entry));
            }
            QStandardItem* row = appendGroupRow(m_idbModel, copy);
            changeTokenPending(+1);
            changeProjection(+1, copy->keyCount());
            selectRow(ui->idbTreeView, row);
            idbTreeViewItemSelectionChanged(row->index());
        }
    }
    // Sets the "Add to" button again, which was switched off on entry, now against the new
    // projected totals.
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
}

// ---- the token's tree ----

void CorporateKeyManaging::idbAddSlot()
{
    // The limits are checked before the dialog opens, so that its spin box gets a valid range:
    // with 3 free keys it ends at 3, or at MaxGroupKeys if that is smaller.
    const int freeKeys = MaxKeys - m_projectedKeyCount;
    if (m_projectedGroupCount >= MaxGroups || freeKeys < 1)
        return;
    CorporateKeyGroupAddingDialog dialog(this, std::min(int(MaxGroupKeys), freeKeys));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (QStandardItem* existing = findGroup(m_idbModel, dialog.name())) {
        showInformation(tr("Group \"%1\" already exists.").arg(dialog.name()));
        selectRow(ui->idbTreeView, existing);
        idbTreeViewItemSelectionChanged(existing->index());
        return;
    }
    InternalCorporateKeyGroup* group = new InternalCorporateKeyGroup(dialog.name());
    // The entries are default-constructed, without the digest and value that edbAddToSlot() gives
    // its copies.
    for (int k = 0; k < dialog.keyCount(); ++k)
        group->keys().emplace_back();
    QStandardItem* item = appendGroupRow(m_idbModel, group);
    changeTokenPending(+1);
    changeProjection(+1, group->keyCount());
    selectRow(ui->idbTreeView, item);
    idbTreeViewItemSelectionChanged(item->index());
}

void CorporateKeyManaging::idbApplySlot()
{
    applyChanges();
    // Both panes are refreshed, since applying changes flags and rows of the token's tree and can
    // change the totals that the file pane's "Add to" depends on.
    idbTreeViewItemSelectionChanged(ui->idbTreeView->currentIndex());
    edbTreeViewItemSelectionChanged(ui->edbTreeView->currentIndex());
}

// Writes the pending changes to the token in three rounds: renames, removals, additions. It stops
// at the first error and returns false; groups finished by then have left the pending counter, and
// the rest stay pending for another try.
bool CorporateKeyManaging::applyChanges()
{
    PinBuffer pin;
    if (!m_device->checkAdminPin(pin.bytes)) {
        if (m_device->hasError())
            showError(m_device->errorString());
        return false;
    }
    // The items are collected before anything is written, because removals shift row numbers while
    // the pointers to the other items stay valid. Removed is tested first, so a group that is both
    // renamed and removed is only removed.
    QList<QStandardItem*> removed, updated, added;
    for (int row = 0; row < m_idbModel->rowCount(); ++row) {
        QStandardItem* item = m_idbModel->item(row);
        const CorporateKeyGroup* group = groupOf(item);
        if (group->is(Removed))
            removed.append(item);
        else if (group->is(Updated))
            updated.append(item);
        else if (group->is(Added))
            added.append(item);
    }
    const int slot = m_device->slot();

    for (QStandardItem* item : updated) {
        InternalCorporateKeyGroup* group = static_cast<InternalCorporateKeyGroup*>(groupOf(item));
        const int code = CorporateKeyTokenDatabase::rename(slot, pin.bytes, group);
        if (code != TAVRIX_OK) {
            showError(tr("Failed to change corporate key group name: %1").arg(errorText(code)));
            return false;
        }
        changeTokenPending(-1);
        refreshStatus(item);
    }

    // Removals come before additions because the projection counts their room as free: on a full
    // token an addition may fit only once a marked group is gone.
    for (QStandardItem* item : removed) {
        InternalCorporateKeyGroup* group = static_cast<InternalCorporateKeyGroup*>(groupOf(item));
        int failedKey = -1;
        const int code = CorporateKeyTokenDatabase::remove(slot, pin.bytes, group, &failedKey);
        if (code != TAVRIX_OK) {
            // The group stays in the tree, so its line has to show the count it has after the
            // failed call. The projection needs no change, as the whole group was subtracted when
            // it was marked.
            setKeyCountLine(item, group->keyCount());
            if (failedKey >= 0)
                showError(tr("Failed to remove %1 corporate key from group \"%2\": %3")
                              .arg(failedKey)
                              .arg(group->name(), errorText(code)));
            else
                showError(tr("Failed to remove corporate key group: %1").arg(errorText(code)));
            return false;
        }
        removeGroupRow(m_idbModel, item);
        changeTokenPending(-1);
    }

    for (QStandardItem* item : added) {
        InternalCorporateKeyGroup* group = static_cast<InternalCorporateKeyGroup*>(groupOf(item));
        // Kept for comparison, as add() gets the group itself and may leave it with fewer keys.
        const int keysBefore = group->keyCount();
        int failedKey = -1;
        const int code = CorporateKeyTokenDatabase::add(slot, pin.bytes, group, &failedKey);
        // No failed key means that the group itself was not added, so it remains pending as a
        // whole.
        if (code != TAVRIX_OK && failedKey < 0) {
            showError(tr("Failed to add corporate key group: %1").arg(errorText(code)));
            return false;
        }
        changeTokenPending(-1);
        if (code != TAVRIX_OK) {
            // With a failed key the group counts as added, and only the missing keys leave the
            // projection: 5 planned and 2 left give a change of -3. The group total was already
            // raised when the row was added.
            changeProjection(0, group->keyCount() - keysBefore);
            setKeyCountLine(item, group->keyCount());
            refreshStatus(item);
            showError(tr("Failed to add %1 corporate key for group \"%2\": %3")
                          .arg(failedKey)
                          .arg(group->name(), errorText(code)));
            return false;
        }
        refreshStatus(item);
    }
    return true;
}

// ---- closing ----

bool CorporateKeyManaging::pendingQuestion(int pending, const QString& text, bool (CorporateKeyManaging::*keep)())
{
    if (pending == 0)
        return true;
    switch (QMessageBox::question(this, tr("Question"), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return (this->*keep)();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

bool CorporateKeyManaging::saveQuestion()
{
    return pendingQuestion(m_edbPending,
                           tr("Corporate key database was changed. Would you like to save changes?"),
                           &CorporateKeyManaging::saveAction);
}

bool CorporateKeyManaging::applyQuestion()
{
    return pendingQuestion(m_idbPending,
                           tr("Corporate key database Tavrix was changed. Would you like to apply changes?"),
                           &CorporateKeyManaging::applyChanges);
}

bool CorporateKeyManaging::closingConfirmed()
{
    // Remembers a yes, because QDialog::closeEvent() calls reject() on a visible dialog and would
    // bring the questions up twice. After an answer of No the counters are still above zero, so
    // they cannot tell that the user was asked. A refusal is not kept, and the next attempt asks
    // again.
    if (!m_closeConfirmed)
        m_closeConfirmed = saveQuestion() && applyQuestion();
    return m_closeConfirmed;
}

void CorporateKeyManaging::closeEvent(QCloseEvent* event)
{
    if (!closingConfirmed()) {
        // Without this the window would close although the user chose Cancel or the save failed.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape comes here without a close event, so the same check is needed on this path.
void CorporateKeyManaging::reject()
{
    if (!closingConfirmed())
        return;
    QDialog::reject();
}

} // namespace NS_CorporateKeyManager
