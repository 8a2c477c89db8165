/*
 * Shows the synchro keys of the token in a table and adds or deletes them there. loadKeys fills
 * the table, and addKey and deleteRow change it only after the token command has succeeded, so the
 * rows follow what the token reported. Each row's item carries the key number, which stays with it
 * when the table is sorted. Every command fetches a PIN copy through pinCopy and has it wiped
 * right after the call, before any message is shown.
 */
#include "SynchrKeyManager.h"

#include "ui_SynchrKeyManager.h"

#include "SynchrKeyAddingDialog.h"
#include "SynchroKeyList.h"

#include "device/ByteHelpers.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>

#include <cstring>

namespace NS_SynchroKeyManager {

namespace {

QString errorText(int code)
{
    return QString::fromLatin1(error_text(code));
}

} // namespace

SynchrKeyManager::SynchrKeyManager(const SPDevice& device, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::SynchrKeyManager)
    , m_device(device)
{
    ui->setupUi(this);
    ui->keyTableWidget->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(ui->keyTableWidget, &QTableWidget::itemSelectionChanged, this,
            &SynchrKeyManager::setKeyEditDeleteButtonsEnabled);
    connect(ui->addPushButton, &QPushButton::clicked, this, &SynchrKeyManager::addKey);
    connect(ui->deletePushButton, &QPushButton::clicked, this, &SynchrKeyManager::deleteKey);
    connect(ui->deleteAllPushButton, &QPushButton::clicked, this, &SynchrKeyManager::deleteAllKey);
}

SynchrKeyManager::~SynchrKeyManager()
{
    delete ui;
}

int SynchrKeyManager::exec()
{
    if (!m_device)
        return Rejected;
    // loadKeys appends, so without this a second exec would list the keys twice.
    ui->keyTableWidget->setRowCount(0);
    if (!loadKeys())
        return Rejected;
    updateButtons();
    return QDialog::exec();
}

// The copy is held by the device, and each caller ends its use with wipeUserPinCopy. Null without
// a device error gives no message; the callers just stop.
uint8_t* SynchrKeyManager::pinCopy(bool critical)
{
    uint8_t* pin = m_device->userPinCopy();
    if (!pin && m_device->hasError()) {
        if (critical)
            QMessageBox::critical(this, tr("Error"), m_device->errorString());
        else
            QMessageBox::information(this, tr("Error"), m_device->errorString());
    }
    return pin;
}

bool SynchrKeyManager::loadKeys()
{
    uint8_t* pin = pinCopy(true);
    if (!pin)
        return false;
    QList<SynchroKeyEntry> keys;
    const int code = SynchroKeyList::read(m_device->slot(), pin, &keys);
    m_device->wipeUserPinCopy();
    if (code != TAVRIX_OK) {
        QMessageBox::critical(this, tr("Error"), tr("Failed to get synchro key list: %1.").arg(errorText(code)));
        return false;
    }
    QTableWidget* table = ui->keyTableWidget;
    // Off while filling: with sorting on, setting an item can move its row, and row would then
    // point at another key.
    table->setSortingEnabled(false);
    for (const SynchroKeyEntry& key : keys) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* item = new QTableWidgetItem(key.label);
        item->setData(Qt::UserRole, key.number);
        table->setItem(row, 0, item);
    }
    table->setSortingEnabled(true);
    updateButtons();
    return true;
}

// The row count stands for the slots in use, so a full table stops adding. The delete slots also
// call this to undo their disabling of the buttons.
void SynchrKeyManager::updateButtons()
{
    const int rows = ui->keyTableWidget->rowCount();
    ui->addPushButton->setEnabled(rows < TAVRIX_SLOTS_SYNCHRO_KEYS);
    ui->deleteAllPushButton->setEnabled(rows > 0);
    setKeyEditDeleteButtonsEnabled();
}

void SynchrKeyManager::setKeyEditDeleteButtonsEnabled()
{
    ui->deletePushButton->setEnabled(!ui->keyTableWidget->selectedItems().isEmpty());
}

void SynchrKeyManager::addKey()
{
    SynchrKeyAddingDialog dialog(this);
    if (dialog.exec() != Accepted)
        return;
    const QString label = dialog.label();
    // Compares exactly, case included, and with the table only. On a match the typed sentence is
    // gone with the dialog.
    for (int row = 0; row < ui->keyTableWidget->rowCount(); ++row) {
        if (ui->keyTableWidget->item(row, 0)->text() == label) {
            QMessageBox::information(this, tr("Synchro key adding"), tr("Synchro key \"%1\" already exists.").arg(label));
            return;
        }
    }
    uint8_t* pin = pinCopy(false);
    if (!pin)
        return;
    // Label and sentence, each zero-filled into its half of the record.
    uint8_t record[TAVRIX_ADD_SIZE_SYNCHRO_KEY] = {};
    const QByteArray labelBytes = label.toUtf8();
    // One byte less than the field is the most copied, so a zero from the initializer ends the
    // label; "Work" fills bytes 0 to 3. The sentence starts at TAVRIX_NAME_FIELD_SIZE whatever the
    // label's length, and may fill its part without a closing zero.
    std::memcpy(record, labelBytes.constData(), size_t(qMin(labelBytes.size(), int(TAVRIX_NAME_FIELD_SIZE) - 1)));
    const QByteArray& sentence = dialog.sentence();
    std::memcpy(record + TAVRIX_NAME_FIELD_SIZE, sentence.constData(),
                size_t(qMin(sentence.size(), int(TAVRIX_SYNCHRO_KEY_MATERIAL_SIZE))));
    uint32_t number = 0;
    const int code = synchro_key_add(m_device->slot(), pin, uint8_t(dialog.algorithm()), record, &number);
    m_device->wipeUserPinCopy();
    // record holds the sentence, so it is overwritten before the result is checked, which covers
    // both outcomes.
    scrubBytes(record, sizeof(record));
    if (code != TAVRIX_OK) {
        QMessageBox::critical(this, tr("Error"), tr("Failed to add synchro key: %1.").arg(errorText(code)));
        return;
    }
    QTableWidget* table = ui->keyTableWidget;
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    auto* item = new QTableWidgetItem(label);
    // The number that synchro_key_add returned; deleteRow needs it later, and the list is not read
    // again.
    item->setData(Qt::UserRole, int(number));
    table->setItem(row, 0, item);
    table->setSortingEnabled(true);
    updateButtons();
}

// Deletes on the token first and drops the row only on success. False ends the callers' loops, so
// a failure gives one message, not one for each key left.
bool SynchrKeyManager::deleteRow(int row)
{
    QTableWidgetItem* item = ui->keyTableWidget->item(row, 0);
    if (!item || !item->data(Qt::UserRole).isValid())
        return false;
    uint8_t* pin = pinCopy(false);
    if (!pin)
        return false;
    const int code = synchro_key_delete(m_device->slot(), pin, uint32_t(item->data(Qt::UserRole).toInt()));
    m_device->wipeUserPinCopy();
    if (code != TAVRIX_OK) {
        QMessageBox::critical(this, tr("Error"), tr("Failed to delete synchro key: %1.").arg(errorText(code)));
        return false;
    }
    ui->keyTableWidget->removeRow(row);
    return true;
}

void SynchrKeyManager::deleteKey()
{
    ui->deletePushButton->setEnabled(false);
    ui->deleteAllPushButton->setEnabled(false);
    if (QMessageBox::question(this, tr("Deletion confirmation"),
                              tr("Are you sure you want to delete selected synchro keys?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        QTableWidget* table = ui->keyTableWidget;
        // The selection is read anew each time because removing a row shifts those below: with
        // rows 1 and 3 selected, once 1 is gone the other is row 2.
        while (!table->selectedRanges().isEmpty()) {
            if (!deleteRow(table->selectedRanges().first().topRow()))
                break;
        }
    }
    updateButtons();
}

void SynchrKeyManager::deleteAllKey()
{
    ui->deletePushButton->setEnabled(false);
    ui->deleteAllPushButton->setEnabled(false);
    if (QMessageBox::question(this, tr("Deletion confirmation"), tr("Are you sure you want to delete all synchro keys?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        // Row 0 is the next key each time, as the rest move up. Keys deleted before a failure stay
        // deleted.
        while (ui->keyTableWidget->rowCount() > 0) {
            if (!deleteRow(0))
                break;
        }
    }
    updateButtons();
}

} // namespace NS_SynchroKeyManager
