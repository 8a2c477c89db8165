/*
 * Lets a test drive modal dialogs without a user and check what the token really holds.
 * ModalDriver polls from a timer, so it also runs inside the nested event loop of a dialog's
 * exec() and answers what appears there, using the handlers in the order they were queued.
 * TokenStore calls the token's protocol functions directly with one slot and one PIN, so records
 * can be prepared before a window opens and compared afterwards. Both need an initialised
 * protocol, and ModalDriver needs a running event loop.
 */
#ifndef TAVRIX_AUTH_TEST_SUPPORT_H
#define TAVRIX_AUTH_TEST_SUPPORT_H

#include "device/AuthenticationStore.h"
#include "device/ByteHelpers.h"
#include "protocol/tavrix_commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstring>
#include <functional>

namespace AuthTest {

// Watches for modal windows other than `base` and deals with each new one:
// message boxes are noted and answered with `boxAnswer` (or their first
// button); any other dialog goes to the next queued handler, or is rejected
// when none is queued.
class ModalDriver : public QObject
{
public:
    QStringList titles;
    QStringList texts;
    QList<std::function<void(QDialog*)>> handlers;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Yes;
    int unexpectedDialogs = 0;

    explicit ModalDriver(QWidget* base)
        : m_base(base)
    {
        // The timer fires only while an event loop runs, which a blocking exec() provides.
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    void onDialog(const std::function<void(QDialog*)>& handler) { handlers.append(handler); }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_base || modal == m_last || !modal->isVisible())
            return;
        // Remembered before answering: the answer is queued, so the same window may still be
        // active at the next poll 10 ms later and would be answered twice.
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            titles << box->windowTitle();
            texts << box->text();
            // button() gives null when the box lacks that standard button, for example Yes on a
            // box with only OK; the first button is used then.
            QAbstractButton* button = box->button(boxAnswer);
            if (!button)
                button = box->buttons().value(0);
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return;
        if (handlers.isEmpty()) {
            ++unexpectedDialogs;
            QTimer::singleShot(0, dialog, &QDialog::reject);
            return;
        }
        // Taken off the queue before it runs, so a dialog opened by the handler itself meets the
        // next handler.
        const std::function<void(QDialog*)> handler = handlers.takeFirst();
        QPointer<QDialog> target(dialog);
        // The dialog is the timer's context, so the call is dropped if it is destroyed first;
        // target covers a handler that destroys it.
        QTimer::singleShot(0, dialog, [handler, target] {
            if (target)
                handler(target);
            // A handler that stopped early (a failed check) must not leave
            // the dialog open: the test would never get control back.
            if (target && target->isVisible())
                target->reject();
        });
    }

    QWidget* m_base;
    // A QPointer turns null when its window is destroyed, so a later window at the same address
    // still counts as new.
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// The protocol functions take a PIN as a buffer of fixed size without a length, so the text is
// written into TAVRIX_PIN_SIZE zeroed bytes.
inline QByteArray pinBuffer(const char* pin)
{
    QByteArray b(TAVRIX_PIN_SIZE, '\0');
    toPinBuffer(QByteArray(pin), reinterpret_cast<uint8_t*>(b.data()), TAVRIX_PIN_SIZE);
    return b;
}

// Direct access to the token's store, bypassing the window.
class TokenStore
{
public:
    TokenStore(int slot, const char* userPin)
        : m_slot(slot)
        , m_pin(pinBuffer(userPin))
    {
    }

    // Points into m_pin, so it is valid only as long as this object.
    const uint8_t* pin() const { return reinterpret_cast<const uint8_t*>(m_pin.constData()); }

    // Returns -1 without asking the token when the record cannot be built, and leaves number
    // untouched then. Otherwise it returns the token's code, 0 for success.
    int addEntry(const QString& label, const QString& login, const QByteArray& password, const QString& website,
                 uint32_t* number = nullptr)
    {
        uint8_t record[TAVRIX_ADD_SIZE_AUTH_ENTRY];
        if (!AuthenticationStore::makeEntryRecord(label, login, reinterpret_cast<const uint8_t*>(password.constData()),
                                                  password.size(), website, record))
            return -1;
        uint32_t n = 0;
        const int code = auth_entry_add(m_slot, pin(), record, &n);
        if (number)
            *number = n;
        return code;
    }

    int addGroup(const QString& name, const QList<uint32_t>& members = {}, uint32_t* number = nullptr)
    {
        uint8_t record[TAVRIX_ADD_SIZE_AUTH_GROUP];
        if (!AuthenticationStore::makeGroupRecord(name, record))
            return -1;
        uint32_t n = 0;
        int code = auth_group_add(m_slot, pin(), record, &n);
        // Members need a second command, because the add takes only the name record. If that
        // command fails its code is returned, although the group already exists.
        if (code == 0 && !members.isEmpty()) {
            QByteArray bitmap = AuthenticationStore::emptyMembers();
            for (uint32_t m : members)
                AuthenticationStore::setMember(bitmap, m, true);
            code = auth_group_set_members(m_slot, pin(), n, reinterpret_cast<const uint8_t*>(bitmap.constData()));
        }
        if (number)
            *number = n;
        return code;
    }

    QList<AuthenticationEntry> entries() const
    {
        QList<AuthenticationEntry> list;
        AuthenticationStore::readEntries(m_slot, pin(), &list);
        return list;
    }

    QList<AuthenticationGroupRecord> groups() const
    {
        QList<AuthenticationGroupRecord> list;
        AuthenticationStore::readGroups(m_slot, pin(), &list);
        return list;
    }

    // Reads the groups from the token again on each call. An unknown name gives a default record,
    // which callers recognise by its empty name.
    AuthenticationGroupRecord group(const QString& name) const
    {
        for (const AuthenticationGroupRecord& g : groups())
            if (g.name == name)
                return g;
        return AuthenticationGroupRecord();
    }

    // Entry numbers the group holds.
    QList<uint32_t> members(const QString& name) const
    {
        // Numbers are tried in ascending order, so a test must list the numbers it expects in that
        // order too.
        QList<uint32_t> list;
        const AuthenticationGroupRecord g = group(name);
        for (uint32_t n = 0; n < uint32_t(AuthenticationStore::EntryCount); ++n)
            if (AuthenticationStore::isMember(g.members, n))
                list << n;
        return list;
    }

    // The bytes the token returns for an entry's password.
    QByteArray password(uint32_t number) const
    {
        // The buffer has no room for a terminator, so passwordLength() decides how many bytes
        // count. An empty result stands for an empty password as well as for a failed read.
        uint8_t buffer[AuthenticationStore::PasswordSize];
        if (auth_password_read(m_slot, pin(), number, 1, buffer) != 0)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(buffer), AuthenticationStore::passwordLength(buffer));
    }

    // The first match wins when several entries share a label; no match gives a default entry with
    // an empty label.
    AuthenticationEntry entryByLabel(const QString& label) const
    {
        for (const AuthenticationEntry& e : entries())
            if (e.label == label)
                return e;
        return AuthenticationEntry();
    }

private:
    int m_slot;
    QByteArray m_pin;
};

} // namespace AuthTest

#endif
