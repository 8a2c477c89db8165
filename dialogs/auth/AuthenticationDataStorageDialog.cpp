/*
 * Manages the login records and groups stored on a token. exec() reads the groups into m_groups,
 * keyed by name; selecting one reads the entries again and shows its members, while "General" has
 * no record of its own and shows every entry read. Operations put their token calls between
 * login() and logout(), which set and clear m_pin for the helpers. Membership is a bitmap over
 * entry numbers, so adding, replacing or deleting an entry also sends changed bitmaps through
 * sendMembers(). A double click copies a cell to the clipboard for a limited time.
 */
#include "dialogs/auth/AuthenticationDataStorageDialog.h"

#include "ui_AuthenticationDataStorageDialog.h"

#include "device/ByteHelpers.h"
#include "dialogs/auth/AuthenticationDataEditingDialog.h"
#include "dialogs/auth/AuthenticationGroupEditingDialog.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTimer>

namespace NS_AuthenticationDataStorageDialog {

namespace {

// Counted in ticks of the timer below: 30 ticks of 1000 ms make the thirty seconds.
constexpr int clipboardSeconds = 30;
constexpr int clipboardTickMs = 1000;
// Every password shows as the same number of asterisks, whatever its length.
const char* const passwordMask = "****************";
// Clipboard managers that honour this entry keep the text out of their history.
const char* const secretHintFormat = "x-kde-passwordManagerHint";

// The order must match the header labels set in selectGroup(). ColumnCount stays last, as its
// value, 4, is the table's column count.
enum Column { LabelColumn = 0, LoginColumn, PasswordColumn, WebsiteColumn, ColumnCount };

QString errorText(int code)
{
    return QString::fromUtf8(error_text(code));
}

// Returns an object without a parent. QClipboard::setMimeData() takes ownership of it, so each
// clipboard mode needs an object of its own.
QMimeData* secretText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
    return data;
}

} // namespace

AuthenticationDataStorageDialog::AuthenticationDataStorageDialog(const SPDevice& device, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui_AuthenticationDataStorageDialog)
    , m_groupModel(new QStandardItemModel(this))
    , m_clipboardTimer(new QTimer(this))
    , m_device(device)
{
    ui->setupUi(this);
    ui->splitter->setChildrenCollapsible(false);
    ui->splitter->setStretchFactor(1, 1);
    // The panes take the height; the countdown line keeps its own.
    ui->verticalLayout->setStretch(0, 1);

    ui->groupTreeView->setModel(m_groupModel);
    ui->groupTreeView->setRootIsDecorated(false);
    ui->groupTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->groupTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->groupTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->groupTreeView->setSortingEnabled(true);
    ui->groupTreeView->sortByColumn(0, Qt::AscendingOrder);

    QTableWidget* table = ui->entryTableWidget;
    table->setColumnCount(ColumnCount);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSortingEnabled(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);

    m_clipboardTimer->setInterval(clipboardTickMs);
    connect(m_clipboardTimer, &QTimer::timeout, this, &AuthenticationDataStorageDialog::clipboardTimerTimeout);

    connect(ui->addGroupToolButton, &QToolButton::clicked, this, &AuthenticationDataStorageDialog::addGroup);
    connect(ui->editGroupToolButton, &QToolButton::clicked, this, &AuthenticationDataStorageDialog::editGroup);
    connect(ui->deleteGroupToolButton, &QToolButton::clicked, this, &AuthenticationDataStorageDialog::deleteGroup);
    connect(ui->groupTreeView, &TreeView::itemSelectionChanged, this, &AuthenticationDataStorageDialog::selectGroup);
    connect(table, &QTableWidget::itemSelectionChanged, this,
            &AuthenticationDataStorageDialog::setEntryEditDeleteButtonsEnabled);
    connect(ui->addEntryPushButton, &QPushButton::clicked, this, &AuthenticationDataStorageDialog::addEntry);
    connect(ui->editEntryPushButton, &QPushButton::clicked, this, &AuthenticationDataStorageDialog::editEntry);
    connect(ui->deleteEntryPushButton, &QPushButton::clicked, this, &AuthenticationDataStorageDialog::deleteEntry);
    connect(ui->deleteAllEntryPushButton, &QPushButton::clicked, this,
            &AuthenticationDataStorageDialog::deleteAllEntry);
    connect(table, &QTableWidget::doubleClicked, this, &AuthenticationDataStorageDialog::entryItemClick);
}

AuthenticationDataStorageDialog::~AuthenticationDataStorageDialog()
{
    // A window torn down without being closed still takes its copy along.
    if (m_clipboardTimer->isActive())
        clearClipboard();
    delete ui;
}

// Fetches the user PIN and keeps the pointer in m_pin for the helpers that talk to the token. The
// buffer belongs to the device, and a successful call must be followed by logout() on each path.
// Null means there is no PIN to work with; a message appears only if the device recorded an error,
// as a critical one while the dialog is opening.
const uint8_t* AuthenticationDataStorageDialog::login(bool opening)
{
    m_pin = m_device ? m_device->userPinCopy() : nullptr;
    if (!m_pin && m_device && m_device->hasError()) {
        if (opening)
            QMessageBox::critical(this, tr("Error"), m_device->errorString());
        else
            QMessageBox::information(this, tr("Error"), m_device->errorString());
    }
    return m_pin;
}

// Harmless when called twice, since the second call finds m_pin null. editGroup() depends on this:
// renameGroup() may already have logged out through selectGroup().
void AuthenticationDataStorageDialog::logout()
{
    if (m_pin && m_device)
        m_device->wipeUserPinCopy();
    m_pin = nullptr;
}

void AuthenticationDataStorageDialog::showError(const QString& text)
{
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok);
}

// Builds the group list anew on each opening. Returns 0, the same as a rejected dialog, without
// showing the window when there is no device or the groups cannot be read.
int AuthenticationDataStorageDialog::exec()
{
    if (!m_device)
        return 0;
    m_groupModel->clear();
    m_groupModel->setColumnCount(1);
    m_groupModel->setHorizontalHeaderLabels({tr("Groups")});
    m_groupModel->appendRow(new QStandardItem(tr("General")));
    if (!readGroups())
        return 0;
    // Taken after readGroups() has sorted the model, so this is the first name in order and need
    // not be "General": a group called "Alpha" would be selected instead.
    const QModelIndex first = m_groupModel->index(0, 0);
    ui->groupTreeView->setCurrentIndex(first);
    selectGroup(first);
    setEntryEditDeleteButtonsEnabled();
    return QDialog::exec();
}

bool AuthenticationDataStorageDialog::readGroups()
{
    const uint8_t* pin = login(true);
    if (!pin)
        return false;
    QList<AuthenticationGroupRecord> records;
    const int code = AuthenticationStore::readGroups(m_device->slot(), pin, &records);
    // The PIN copy is wiped before the result is examined, so it does not stay in memory while an
    // error box is open.
    logout();
    if (code != 0) {
        showError(tr("Failed to get group list: %1.").arg(errorText(code)));
        return false;
    }
    // Replaced only after a successful read. "General" is a row in the model but has no entry
    // here, which is how the rest of the code recognises it.
    m_groups.clear();
    for (const AuthenticationGroupRecord& group : records) {
        m_groups.insert(group.name, group);
        m_groupModel->appendRow(new QStandardItem(group.name));
    }
    m_groupModel->sort(0, Qt::AscendingOrder);
    ui->groupTreeView->sortByColumn(0, Qt::AscendingOrder);
    updateGroupAddButton();
    return true;
}

QModelIndex AuthenticationDataStorageDialog::currentGroupIndex() const
{
    return ui->groupTreeView->currentIndex();
}

// Returns null both for "General" and for no selection. Otherwise the pointer leads into m_groups
// and does not survive the removal of that group.
const AuthenticationGroupRecord* AuthenticationDataStorageDialog::currentGroup() const
{
    const QModelIndex index = currentGroupIndex();
    if (!index.isValid())
        return nullptr;
    auto it = m_groups.constFind(index.data().toString());
    return it == m_groups.constEnd() ? nullptr : &it.value();
}

// A linear search, because the hash is keyed by name. An empty result means no such group, and
// callers then treat the entry as belonging to "General" alone.
QString AuthenticationDataStorageDialog::groupNameOf(uint32_t number) const
{
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        if (it->number == number)
            return it.key();
    }
    return QString();
}

// "General" takes no slot on the token and is not counted, as it is not in m_groups.
void AuthenticationDataStorageDialog::updateGroupAddButton()
{
    ui->addGroupToolButton->setEnabled(m_groups.size() < AuthenticationStore::GroupCount);
}

// Both buttons stay off for "General" and for an invalid index: there is no group record on the
// token to rename or delete.
void AuthenticationDataStorageDialog::updateGroupButtons(const QModelIndex& index)
{
    const bool known = index.isValid() && m_groups.contains(index.data().toString());
    ui->editGroupToolButton->setEnabled(known);
    ui->deleteGroupToolButton->setEnabled(known);
}

// Adding depends on the slots used on the whole token, deleting all on the rows in view. With 10
// entries stored and 2 of them in the selected group, m_usedEntries is 10 and the row count is 2.
void AuthenticationDataStorageDialog::updateEntryButtons()
{
    ui->addEntryPushButton->setEnabled(m_usedEntries < AuthenticationStore::EntryCount);
    ui->deleteAllEntryPushButton->setEnabled(ui->entryTableWidget->rowCount() > 0);
}

void AuthenticationDataStorageDialog::finishTableChange()
{
    ui->entryTableWidget->resizeColumnsToContents();
}

// Empties the table and fills it again from the token. It logs in and out by itself, so a caller
// that holds m_pin must be done with it before calling.
void AuthenticationDataStorageDialog::selectGroup(const QModelIndex& index)
{
    QTableWidget* table = ui->entryTableWidget;
    table->setRowCount(0);
    table->setHorizontalHeaderLabels({tr("Label"), tr("Login"), tr("Password"), tr("Website")});
    ui->deleteAllEntryPushButton->setEnabled(false);
    updateGroupButtons(index);
    if (!index.isValid())
        return;
    auto it = m_groups.constFind(index.data().toString());
    if (it != m_groups.constEnd()) {
        const AuthenticationGroupRecord group = it.value();
        readEntries(&group);
    } else {
        readEntries(nullptr);
    }
}

// A null group stands for "General" and lets every entry through. Entries outside the group are
// still counted, because the add button needs the number of used slots: if the token returns
// entries 3, 4 and 9 and the group holds only 4, one row appears and m_usedEntries becomes 3.
void AuthenticationDataStorageDialog::readEntries(const AuthenticationGroupRecord* group)
{
    m_usedEntries = 0;
    if (const uint8_t* pin = login()) {
        QList<AuthenticationEntry> entries;
        const int code = AuthenticationStore::readEntries(m_device->slot(), pin, &entries);
        logout();
        QTableWidget* table = ui->entryTableWidget;
        // Switched off for the whole loop. appendEntryRow() restores the state it finds, so the
        // table is sorted once at the end rather than after each row.
        table->setSortingEnabled(false);
        for (const AuthenticationEntry& entry : entries) {
            ++m_usedEntries;
            if (!group || AuthenticationStore::isMember(group->members, entry.number))
                appendEntryRow(entry);
        }
        table->setSortingEnabled(true);
        // Reported after the loop, so entries that did arrive before the failure are still shown.
        if (code != 0)
            showError(tr("Failed to get group entries: %1.").arg(errorText(code)));
    }
    updateEntryButtons();
    finishTableChange();
}

// Stores the entry number under Qt::UserRole in the label cell. That is the row's only link to the
// record on the token, and it stays right when sorting moves the row; editing, deleting and
// copying a password read it back from there.
void AuthenticationDataStorageDialog::appendEntryRow(const AuthenticationEntry& entry)
{
    QTableWidget* table = ui->entryTableWidget;
    // A sorted table would move the row while its cells are being set.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    auto* label = new QTableWidgetItem(entry.label);
    label->setData(Qt::UserRole, QVariant::fromValue(uint(entry.number)));
    table->setItem(row, LabelColumn, label);
    table->setItem(row, LoginColumn, new QTableWidgetItem(entry.login));
    table->setItem(row, PasswordColumn, new QTableWidgetItem(QString::fromLatin1(passwordMask)));
    table->setItem(row, WebsiteColumn, new QTableWidgetItem(entry.website));
    table->setSortingEnabled(sorting);
}

void AuthenticationDataStorageDialog::setEntryEditDeleteButtonsEnabled()
{
    const bool selected = !ui->entryTableWidget->selectedItems().isEmpty();
    ui->editEntryPushButton->setEnabled(selected);
    ui->deleteEntryPushButton->setEnabled(selected);
}

// Needs m_pin from a successful login(). A name that cannot be made into a record gives an error
// code without anything being sent to the token.
int AuthenticationDataStorageDialog::addGroupRecord(const QString& name, uint32_t* number)
{
    uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP];
    if (!AuthenticationStore::makeGroupRecord(name, record))
        return TAVRIX_E_WRONG_ARGUMENTS;
    return auth_group_add(m_device->slot(), m_pin, record, number);
}

void AuthenticationDataStorageDialog::addGroup()
{
    AuthenticationGroupAddingDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.groupName();
    // Checked before login(), so a duplicate name costs no PIN request. Names must be unique
    // because they are the keys of m_groups.
    if (m_groups.contains(name)) {
        QMessageBox::information(this, tr("Group adding"), tr("Group \"%1\" already exists.").arg(name));
        return;
    }
    if (!login())
        return;
    uint32_t number = 0;
    const int code = addGroupRecord(name, &number);
    logout();
    if (code != 0) {
        showError(tr("Failed to add group: %1.").arg(errorText(code)));
        return;
    }
    // The local record is made only once the token has accepted the group, with the number the
    // token assigned and no members.
    AuthenticationGroupRecord group;
    group.number = number;
    group.name = name;
    group.members = AuthenticationStore::emptyMembers();
    m_groups.insert(name, group);
    m_groupModel->appendRow(new QStandardItem(name));
    updateGroupAddButton();
}

void AuthenticationDataStorageDialog::editGroup()
{
    const QModelIndex index = currentGroupIndex();
    if (!index.isValid() || !m_groups.contains(index.data().toString()))
        return;
    const QString oldName = index.data().toString();
    AuthenticationGroupEditingDialog dialog(oldName, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString newName = dialog.groupName();
    // This also catches an unchanged name, since the old one is itself in m_groups.
    if (m_groups.contains(newName)) {
        QMessageBox::information(this, tr("Group editing"), tr("Group \"%1\" already exists.").arg(newName));
        return;
    }
    if (!login())
        return;
    renameGroup(oldName, newName);
    logout();
}

// The token cannot rename a group: the group is added again under the new
// name with the old members, and the old one removed. Where a slot is free
// the new group comes first, so a failure leaves the old group as it was;
// with every slot taken the old group goes first and is put back should the
// new one fail.
void AuthenticationDataStorageDialog::renameGroup(const QString& oldName, const QString& newName)
{
    // A copy, because the old group leaves m_groups below while its number and members are still
    // needed.
    const AuthenticationGroupRecord old = m_groups.value(oldName);
    const int slot = m_device->slot();
    QStandardItem* item = m_groupModel->itemFromIndex(currentGroupIndex());

    if (m_groups.size() < AuthenticationStore::GroupCount) {
        uint32_t number = 0;
        int code = addGroupRecord(newName, &number);
        if (code != 0) {
            showError(tr("Failed to add group \"%1\": %2.").arg(newName, errorText(code)));
            return;
        }
        // The members are written before the old group is deleted, so at no time is the only copy
        // of the membership the one in memory.
        code = auth_group_set_members(slot, m_pin, number, reinterpret_cast<const uint8_t*>(old.members.constData()));
        if (code == 0) {
            code = auth_group_delete(slot, m_pin, old.number);
            if (code != 0)
                showError(tr("Failed to remove group \"%1\": %2.").arg(oldName, errorText(code)));
        } else {
            showError(tr("Failed to restore group entries: %1.").arg(errorText(code)));
        }
        if (code != 0) {
            // The old group stays; take the new one away again.
            if (auth_group_delete(slot, m_pin, number) != 0) {
                // Reached when the token would not give up the new group either. It now holds
                // both, so the list has to show both.
                AuthenticationGroupRecord added;
                added.number = number;
                added.name = newName;
                added.members = AuthenticationStore::emptyMembers();
                m_groups.insert(newName, added);
                m_groupModel->appendRow(new QStandardItem(newName));
                updateGroupAddButton();
            }
            return;
        }
        AuthenticationGroupRecord renamed = old;
        renamed.number = number;
        renamed.name = newName;
        // The name is the key, so a rename is a removal and an insertion. The number of groups
        // stays the same and the add button needs no update.
        m_groups.remove(oldName);
        m_groups.insert(newName, renamed);
        if (item)
            item->setText(newName);
        return;
    }

    int code = auth_group_delete(slot, m_pin, old.number);
    if (code != 0) {
        showError(tr("Failed to remove group \"%1\": %2.").arg(oldName, errorText(code)));
        return;
    }
    // Dropped as soon as the token has deleted it, so m_groups is right whichever of the attempts
    // below succeeds.
    m_groups.remove(oldName);
    uint32_t number = 0;
    code = addGroupRecord(newName, &number);
    if (code != 0) {
        // The token assigns a number anew, which may differ from the old one; the record put back
        // below therefore takes this number and not old.number.
        uint32_t restored = 0;
        const int restoreCode = addGroupRecord(oldName, &restored);
        int membersCode = 0;
        if (restoreCode == 0) {
            membersCode = auth_group_set_members(slot, m_pin, restored,
                                                 reinterpret_cast<const uint8_t*>(old.members.constData()));
            AuthenticationGroupRecord back = old;
            back.number = restored;
            // The members could not be written back, so the local record is emptied to match the
            // group just created.
            if (membersCode != 0)
                back.members = AuthenticationStore::emptyMembers();
            m_groups.insert(oldName, back);
        } else if (item) {
            // Neither the new nor the old group exists now, so the row goes as well.
            m_groupModel->removeRow(item->row());
        }
        updateGroupAddButton();
        if (restoreCode != 0)
            showError(tr("Failed to add group \"%1\": %2. The group \"%3\" could not be put back: %4.")
                          .arg(newName, errorText(code), oldName, errorText(restoreCode)));
        else if (membersCode != 0)
            showError(tr("Failed to add group \"%1\": %2. The group \"%3\" was put back without its entries: %4.")
                          .arg(newName, errorText(code), oldName, errorText(membersCode)));
        else
            showError(tr("Failed to add group \"%1\": %2. The group \"%3\" was put back as it was.")
                          .arg(newName, errorText(code), oldName));
        // The row is gone and another may be current, so its entries are read. This has to follow
        // the last use of m_pin, as selectGroup() logs out.
        if (restoreCode != 0)
            selectGroup(currentGroupIndex());
        return;
    }
    AuthenticationGroupRecord renamed = old;
    renamed.number = number;
    renamed.name = newName;
    code = auth_group_set_members(slot, m_pin, number, reinterpret_cast<const uint8_t*>(old.members.constData()));
    if (code != 0) {
        // The group is there under its new name, without its entries.
        renamed.members = AuthenticationStore::emptyMembers();
        showError(tr("Failed to restore group entries: %1.").arg(errorText(code)));
    }
    m_groups.insert(newName, renamed);
    if (item)
        item->setText(newName);
    // The group lost its members, and the table would otherwise go on showing them.
    if (code != 0)
        selectGroup(currentGroupIndex());
}

// The button is off while the work runs, and each exit sets it again through updateGroupButtons().
// Deleting a group leaves its entries on the token, where "General" still lists them.
void AuthenticationDataStorageDialog::deleteGroup()
{
    ui->deleteGroupToolButton->setEnabled(false);
    const QModelIndex index = currentGroupIndex();
    const QString name = index.data().toString();
    if (!index.isValid() || !m_groups.contains(name)) {
        updateGroupButtons(index);
        return;
    }
    const AuthenticationGroupRecord group = m_groups.value(name);
    // Only a group with entries needs the question; an empty one is deleted at once.
    if (AuthenticationStore::hasMembers(group.members)) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Question"),
            tr("The Group \"%1\" is not empty. After removal of this group all of its elements will be available in "
               "the \"General\" group. Would yuo like to continue?")
                .arg(name),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            updateGroupButtons(currentGroupIndex());
            return;
        }
    }
    if (!login()) {
        updateGroupButtons(currentGroupIndex());
        return;
    }
    const int code = auth_group_delete(m_device->slot(), m_pin, group.number);
    logout();
    if (code != 0) {
        showError(tr("Failed to remove group \"%1\": %2.").arg(name, errorText(code)));
    } else {
        m_groups.remove(name);
        m_groupModel->removeRow(index.row());
        updateGroupAddButton();
        // Removing the row moves the current index, so the table is filled for the group that is
        // current now.
        selectGroup(currentGroupIndex());
    }
    updateGroupButtons(currentGroupIndex());
}

// Writes a group's whole membership bitmap, and needs m_pin. The local copy changes only after the
// token has accepted the new one, so a failure leaves m_groups as it was. `failure` must hold a %1
// for the error text. An unknown group gives false without a message.
bool AuthenticationDataStorageDialog::sendMembers(const QString& group, const QByteArray& members,
                                                  const QString& failure)
{
    auto it = m_groups.find(group);
    if (it == m_groups.end())
        return false;
    const int code = auth_group_set_members(m_device->slot(), m_pin, it->number,
                                            reinterpret_cast<const uint8_t*>(members.constData()));
    if (code != 0) {
        showError(failure.arg(errorText(code)));
        return false;
    }
    it->members = members;
    return true;
}

// Carries group membership over when a record moves from number `from` to `to`; a negative `to`
// means the record is gone. For 4 to 9, leaving "Work" and joining "Home": "Work" loses bit 4,
// "Home" gains bit 9, and a third group that held 4 loses bit 4 and gains bit 9. With both names
// empty, each group that held the record keeps it.
void AuthenticationDataStorageDialog::followEntry(uint32_t from, int to, const QString& leaving,
                                                  const QString& joining)
{
    const QStringList names = m_groups.keys();
    for (const QString& name : names) {
        const QByteArray members = m_groups.value(name).members;
        const bool was = AuthenticationStore::isMember(members, from);
        const bool wanted = to >= 0 && (name == joining || (was && name != leaving));
        QByteArray changed = members;
        // Cleared before `to` is set, so a record that got its old number back, 4 to 4, still ends
        // up as a member.
        AuthenticationStore::setMember(changed, from, false);
        // A group that should not hold the record has this bit cleared too, so a stale bit cannot
        // pull the record in.
        if (to >= 0)
            AuthenticationStore::setMember(changed, uint32_t(to), wanted);
        // Groups whose bitmap stays the same cost no write to the token.
        if (changed == members)
            continue;
        sendMembers(name, changed,
                    wanted ? tr("Failed to add entry to new group: %1.")
                           : tr("Failed to remove entry from old group: %1."));
    }
}

// Offers the group in view, sends the record, then sets its bit in the chosen group. The PIN is
// fetched only after the user has confirmed, so it is not held while the dialog is open.
void AuthenticationDataStorageDialog::addEntry()
{
    const AuthenticationGroupRecord* current = currentGroup();
    const int offered = current ? int(current->number) : int(AuthenticationStore::GeneralGroup);
    AuthenticationDataAddingDialog dialog(m_groups, offered, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!login())
        return;
    uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
    uint32_t number = 0;
    int code = TAVRIX_E_WRONG_ARGUMENTS;
    if (AuthenticationStore::makeEntryRecord(dialog.description(), dialog.login(), dialog.password().data(),
                                             dialog.password().size(), dialog.website(), record))
        code = auth_entry_add(m_device->slot(), m_pin, record, &number);
    // The record contains the password, so it is wiped whether or not the token took it.
    scrubBytes(record, sizeof record);
    if (code != 0) {
        logout();
        showError(tr("Failed to add new entry: %1.").arg(errorText(code)));
        return;
    }
    // Counted at once, because the slot is taken even if joining the group fails below.
    ++m_usedEntries;
    updateEntryButtons();

    const int chosen = dialog.groupNumber();
    // "General" has no bitmap, so its empty name skips the group step.
    const QString chosenName = chosen == AuthenticationStore::GeneralGroup ? QString() : groupNameOf(uint32_t(chosen));
    if (!chosenName.isEmpty()) {
        QByteArray members = m_groups.value(chosenName).members;
        AuthenticationStore::setMember(members, number, true);
        sendMembers(chosenName, members, tr("Failed to add entry into group: %1."));
    }
    logout();

    // The new row belongs in the table only if the list in view contains the entry: "General"
    // shows everything, another group only its own. An entry put into "Home" while "Work" is shown
    // adds no row.
    if (!current || (current && current->number == uint32_t(chosen) && !chosenName.isEmpty())) {
        AuthenticationEntry entry;
        entry.number = number;
        entry.label = dialog.description();
        entry.login = dialog.login();
        entry.website = dialog.website();
        appendEntryRow(entry);
        updateEntryButtons();
        finishTableChange();
    }
}

// Replaces a record by adding a new one and deleting the old one, in an order that depends on
// whether a slot is free. The entry number can change on the way, so followEntry() repairs the
// group bitmaps and the table is read again. The PIN is fetched twice, once to read the password
// and once to write, and is not held while the dialog is open.
void AuthenticationDataStorageDialog::editEntry()
{
    QTableWidget* table = ui->entryTableWidget;
    const int row = table->currentRow();
    if (row < 0 || !table->item(row, LabelColumn))
        return;
    const uint32_t oldNumber = table->item(row, LabelColumn)->data(Qt::UserRole).toUInt();
    const QString oldLabel = table->item(row, LabelColumn)->text();
    const QString oldLogin = table->item(row, LoginColumn)->text();
    const QString oldWebsite = table->item(row, WebsiteColumn)->text();

    if (!login())
        return;
    uint8_t buffer[AuthenticationStore::PasswordSize];
    int code = auth_password_read(m_device->slot(), m_pin, oldNumber, 1, buffer);
    logout();
    if (code != 0) {
        scrubBytes(buffer, sizeof buffer);
        showError(tr("Failed to get entry password: %1.").arg(errorText(code)));
        return;
    }
    // Kept for putting the record back if the replacement fails. takeFrom() overwrites its source,
    // so it works on a copy and leaves `buffer` intact for the dialog.
    PasswordBytes oldPassword;
    {
        uint8_t copy[AuthenticationStore::PasswordSize];
        copyBytes(copy, buffer, sizeof copy);
        oldPassword.takeFrom(copy, sizeof copy);
        scrubBytes(copy, sizeof copy);
    }

    // The dialog offers a single group, so the first one found is used. Membership in further
    // groups is not lost, as followEntry() carries it over.
    QString oldGroup;
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        if (AuthenticationStore::isMember(it->members, oldNumber)) {
            oldGroup = it.key();
            break;
        }
    }
    const int oldGroupNumber = oldGroup.isEmpty() ? int(AuthenticationStore::GeneralGroup)
                                                  : int(m_groups.value(oldGroup).number);
    AuthenticationDataEditingDialog dialog(m_groups, oldGroupNumber, oldLabel, oldWebsite, oldLogin, buffer, this);
    // The dialog overwrites only the bytes it took; this clears the rest of the buffer.
    scrubBytes(buffer, sizeof buffer);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int chosen = dialog.groupNumber();
    const QString newGroup = chosen == AuthenticationStore::GeneralGroup ? QString() : groupNameOf(uint32_t(chosen));

    if (!login())
        return;
    const int slot = m_device->slot();
    uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
    const bool built = AuthenticationStore::makeEntryRecord(dialog.description(), dialog.login(),
                                                            dialog.password().data(), dialog.password().size(),
                                                            dialog.website(), record);
    uint32_t newNumber = 0;

    if (m_usedEntries < AuthenticationStore::EntryCount) {
        // A free slot: the new record goes in first, so a failure leaves the
        // old one as it was.
        code = built ? auth_entry_add(slot, m_pin, record, &newNumber) : int(TAVRIX_E_WRONG_ARGUMENTS);
        scrubBytes(record, sizeof record);
        if (code != 0) {
            logout();
            showError(tr("Failed to add new entry: %1.").arg(errorText(code)));
            return;
        }
        code = auth_entry_delete(slot, m_pin, oldNumber);
        if (code != 0) {
            // Both records are on the token now; the new one joins its group.
            ++m_usedEntries;
            showError(tr("Failed to remove current entry: %1.").arg(errorText(code)));
            if (!newGroup.isEmpty()) {
                QByteArray members = m_groups.value(newGroup).members;
                AuthenticationStore::setMember(members, newNumber, true);
                sendMembers(newGroup, members, tr("Failed to add entry to new group: %1."));
            }
        } else {
            // One record came and one went, so m_usedEntries stays as it is.
            followEntry(oldNumber, int(newNumber), oldGroup, newGroup);
        }
        logout();
        // Comes after logout(), as selectGroup() logs in for itself. The row has to be read again
        // because it still carries the old number.
        selectGroup(currentGroupIndex());
        return;
    }

    // Every slot is taken: the old record must go first, and comes back
    // should the new one fail.
    code = auth_entry_delete(slot, m_pin, oldNumber);
    if (code != 0) {
        scrubBytes(record, sizeof record);
        logout();
        showError(tr("Failed to remove current entry: %1.").arg(errorText(code)));
        return;
    }
    code = built ? auth_entry_add(slot, m_pin, record, &newNumber) : int(TAVRIX_E_WRONG_ARGUMENTS);
    scrubBytes(record, sizeof record);
    if (code == 0) {
        // The new record may land in the slot just freed, so newNumber can equal oldNumber;
        // followEntry() copes with that.
        followEntry(oldNumber, int(newNumber), oldGroup, newGroup);
        logout();
        selectGroup(currentGroupIndex());
        return;
    }
    // The old record is rebuilt from the texts saved from the table and from oldPassword. It may
    // come back under another number, which followEntry() then writes into the groups that held
    // it.
    uint32_t restored = 0;
    int restoreCode = TAVRIX_E_WRONG_ARGUMENTS;
    if (AuthenticationStore::makeEntryRecord(oldLabel, oldLogin, oldPassword.data(), oldPassword.size(), oldWebsite,
                                             record))
        restoreCode = auth_entry_add(slot, m_pin, record, &restored);
    scrubBytes(record, sizeof record);
    oldPassword.clear();
    if (restoreCode == 0) {
        followEntry(oldNumber, int(restored), QString(), QString());
        showError(tr("Failed to add new entry: %1. The entry was put back as it was.").arg(errorText(code)));
    } else {
        --m_usedEntries;
        // The record is lost, so its number is taken out of every group that held it.
        followEntry(oldNumber, -1, QString(), QString());
        showError(tr("Failed to add new entry: %1. The entry could not be put back: %2.")
                      .arg(errorText(code), errorText(restoreCode)));
    }
    logout();
    selectGroup(currentGroupIndex());
}

// Deletes one entry with its own login and logout. False means the row is still there, and the
// callers' loops stop on it instead of trying the same row for ever.
bool AuthenticationDataStorageDialog::deleteEntryRow(int row)
{
    QTableWidget* table = ui->entryTableWidget;
    QTableWidgetItem* item = table->item(row, LabelColumn);
    if (!item)
        return false;
    const uint32_t number = item->data(Qt::UserRole).toUInt();
    if (!login())
        return false;
    const int code = auth_entry_delete(m_device->slot(), m_pin, number);
    if (code != 0) {
        logout();
        showError(tr("Failed to remove entry: %1.").arg(errorText(code)));
        return false;
    }
    // Done only after the token has deleted the entry. The rows below move up by one, so callers
    // must not keep row numbers across calls.
    table->removeRow(row);
    --m_usedEntries;
    // The token leaves the groups' bitmaps alone; a freed slot must not
    // bring its old groups to the next entry that takes it.
    const QStringList names = m_groups.keys();
    for (const QString& name : names) {
        QByteArray members = m_groups.value(name).members;
        if (!AuthenticationStore::isMember(members, number))
            continue;
        AuthenticationStore::setMember(members, number, false);
        sendMembers(name, members, tr("Failed to remove entry from group: %1."));
    }
    logout();
    return true;
}

// The buttons are off during the work and are set from the table's state at the end, also when the
// user says no.
void AuthenticationDataStorageDialog::deleteEntry()
{
    ui->editEntryPushButton->setEnabled(false);
    ui->deleteEntryPushButton->setEnabled(false);
    ui->deleteAllEntryPushButton->setEnabled(false);
    QTableWidget* table = ui->entryTableWidget;
    if (QMessageBox::question(this, tr("Deletion confirmation"), tr("Are you sure you want to delete selected entries?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        // The selection is asked for anew each time because rows shift: with rows 2 and 5
        // selected, removing row 2 turns the other into row 4.
        while (!table->selectedRanges().isEmpty()) {
            if (!deleteEntryRow(table->selectedRanges().first().topRow()))
                break;
        }
    }
    finishTableChange();
    updateEntryButtons();
    setEntryEditDeleteButtonsEnabled();
}

// Removes the rows in view, so within a group only that group's entries go and the others stay on
// the token. Row 0 is taken each time, as the rest move up.
void AuthenticationDataStorageDialog::deleteAllEntry()
{
    ui->editEntryPushButton->setEnabled(false);
    ui->deleteEntryPushButton->setEnabled(false);
    ui->deleteAllEntryPushButton->setEnabled(false);
    QTableWidget* table = ui->entryTableWidget;
    if (QMessageBox::question(this, tr("Deletion confirmation"), tr("Are you sure you want to delete all entries?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        while (table->rowCount() > 0 && deleteEntryRow(0)) {
        }
    }
    finishTableChange();
    updateEntryButtons();
    setEntryEditDeleteButtonsEnabled();
}

// Copies the clicked cell and starts the countdown. The password cell holds only the mask, so the
// real one is read from the token by the entry number; other columns give their own text.
void AuthenticationDataStorageDialog::entryItemClick(const QModelIndex& index)
{
    // Comes first, so an earlier copy and its countdown end even if this read fails.
    clearClipboard();
    if (!index.isValid())
        return;
    QString text;
    if (index.column() == PasswordColumn) {
        QTableWidgetItem* item = ui->entryTableWidget->item(index.row(), LabelColumn);
        if (!item || !login())
            return;
        uint8_t buffer[AuthenticationStore::PasswordSize];
        const int code = auth_password_read(m_device->slot(), m_pin, item->data(Qt::UserRole).toUInt(), 1, buffer);
        logout();
        if (code != 0) {
            scrubBytes(buffer, sizeof buffer);
            showError(tr("Failed to get entry password: %1.").arg(errorText(code)));
            return;
        }
        // The one moment the password is text: each byte becomes one
        // Latin-1 character and is overwritten as soon as it is taken.
        const int length = AuthenticationStore::passwordLength(buffer);
        // Room for the whole text up front keeps append() from reallocating, which would leave
        // pieces of the password in freed memory.
        text.reserve(length);
        for (int i = 0; i < length; ++i) {
            text.append(QChar::fromLatin1(char(buffer[i])));
            scrubBytes(buffer + i, 1);
        }
        scrubBytes(buffer, sizeof buffer);
    } else {
        text = index.data().toString();
    }
    m_countdown = clipboardSeconds;
    ui->clipboardLabel->setText(tr("Clipboard will be cleared in %1 secs.").arg(m_countdown));
    copyToClipboard(text);
    m_clipboardTimer->start();
    // Our own copy goes; the clipboard keeps the only one.
    if (!text.isEmpty() && text.isDetached())
        scrubBytes(text.data(), int(text.size() * sizeof(QChar)));
    text.clear();
}

// setMimeData() takes over the object it gets, so the selection, where the platform has one, is
// given a second one.
void AuthenticationDataStorageDialog::copyToClipboard(const QString& text)
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setMimeData(secretText(text), QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->setMimeData(secretText(text), QClipboard::Selection);
}

// Ends the countdown as well as the copy, so a later tick cannot clear something copied
// afterwards. A stopped timer also tells the destructor that nothing is left to remove.
void AuthenticationDataStorageDialog::clearClipboard()
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->clear(QClipboard::Selection);
    m_clipboardTimer->stop();
    m_countdown = 0;
    ui->clipboardLabel->clear();
}

// The label starts at 30, the first tick shows 29, and the thirtieth brings the count to 0 and
// clears the clipboard.
void AuthenticationDataStorageDialog::clipboardTimerTimeout()
{
    --m_countdown;
    if (m_countdown <= 0) {
        clearClipboard();
        return;
    }
    ui->clipboardLabel->setText(tr("Clipboard will be cleared in %1 secs.").arg(m_countdown));
}

// Escape and the window's close button both come through here in QDialog, so closing the window
// does not wait for the countdown.
void AuthenticationDataStorageDialog::reject()
{
    clearClipboard();
    QDialog::reject();
}

} // namespace NS_AuthenticationDataStorageDialog
