#ifndef TAVRIX_TRANSACTION_H
#define TAVRIX_TRANSACTION_H

#include "device/Device.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

// One long operation on a token, run by the token's TransactionThread.
//
// A transaction is created on the GUI thread (which stays its home thread),
// handed to TransactionThread::enqueue and from then on owned by that worker:
// it must not be deleted by anyone else and it has no parent. Its signals are
// emitted on the worker thread while execute() runs and therefore reach GUI
// receivers through queued connections. The worker hands a finished
// transaction back to the GUI thread for deletion only after everything it
// emitted has been posted there, so receivers see all of its signals while it
// still exists; pages that keep showing it afterwards hold a QPointer.
class Transaction : public QObject
{
    Q_OBJECT
public:
    Transaction();
    ~Transaction() override;

    // Runs the whole operation on the worker thread. Returns true when it
    // completed or was canceled, false when it failed (errorString() says why).
    virtual bool execute(SPDevice spDevice) = 0;
    // Short name, shown as page title and used in the worker's final message.
    virtual QString title() const = 0;
    // Announces the start (the worker's transactionStarted message).
    virtual QString startMessage() const = 0;
    // Requests cancellation; callable from any thread, in any state.
    virtual void cancel();
    virtual bool isCanceled() const;

    QString errorString() const;
    bool hasError() const;

signals:
    void executionStarted(const QString& msg);
    void readyForExecution(qint64 sumMaximum);
    void actionStarted(const QString& msg, qint64 maximum);
    void actionProgress(qint64 value);
    void executionFinished(const QString& msg, bool isOk);
    void messageUpdated(const QString& msg);

protected:
    // For execute(): written on the worker thread, read by the GUI thread.
    void setErrorString(const QString& message);
    void clearErrorString();

    // The canceled flag without the mutex, for the data loops of execute()
    // that check it once per block. cancel() still writes it under the mutex,
    // so cancel()/isCanceled() keep their lock order for subclasses that add
    // their own state to cancellation.
    bool cancelRequested() const noexcept { return m_canceled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_canceled{false};
    QString m_errorMessage;
    // Standard primitives rather than Qt's: their locking is visible to the
    // thread sanitizer, Qt's happens inside an uninstrumented library.
    mutable std::mutex m_mutex; // guards m_errorMessage and writes of m_canceled
};

#endif
