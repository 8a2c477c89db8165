#ifndef TAVRIX_TRANSACTION_THREAD_H
#define TAVRIX_TRANSACTION_THREAD_H

#include "device/Device.h"

#include <QList>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

class Transaction;

// The worker of one token: runs the token's transactions one after the other
// in the order they were enqueued.
//
// The object is created and destroyed on the GUI thread; its signals are
// emitted on the worker thread, so GUI receivers get them queued, in emission
// order and interleaved correctly with the signals of the transactions.
// Receivers must not be connected directly: allTransactionsDone is emitted
// with the queue mutex held, and a direct receiver calling enqueue() or
// isIdle() would deadlock.
//
// Ownership: an enqueued transaction belongs to the worker. A transaction
// skipped or finished on the worker thread is deleted on the GUI thread (its
// home) by a queued call posted after everything it and the worker emitted
// for it, so no queued signal from or to it outlives it. Transactions still
// queued when the worker is destroyed are deleted by the destructor without
// any signal; a running one is waited for.
class TransactionThread : public QThread
{
    Q_OBJECT
public:
    // Starts the thread at once with the priority of the creating thread.
    explicit TransactionThread(SPDevice spDevice);
    ~TransactionThread() override;

    // Appends a transaction (ownership passes to the worker); callable from
    // any thread. A null pointer is ignored.
    void enqueue(Transaction* transaction);
    // True when the queue ran empty and nothing was enqueued since.
    bool isIdle() const;
    SPDevice device() const { return m_device; }

signals:
    void transactionStarted(const SPDevice& spDevice, const QString& msg);
    void transactionFinished(const SPDevice& spDevice, const QString& msg, bool isOk);
    void allTransactionsDone(const SPDevice& spDevice);

protected:
    void run() override;

private slots:
    // Queued from the worker thread, once per transaction it is done with.
    void deleteOldestFinished();

private:

    const SPDevice m_device;
    QList<Transaction*> m_queue; // a null entry asks the thread to end
    // Standard primitives (see Transaction) so the thread sanitizer sees the
    // hand-over of queue entries.
    std::condition_variable m_wakeUp;
    mutable std::mutex m_mutex; // guards m_queue, m_idle and m_finished
    bool m_idle = true;
    // Done on the worker thread, waiting for deletion on the GUI thread.
    QList<Transaction*> m_finished;
};

#endif
