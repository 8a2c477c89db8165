#include "transactions/TransactionThread.h"

#include "transactions/Transaction.h"

#include <QMetaObject>
#include <QMetaType>

TransactionThread::TransactionThread(SPDevice spDevice)
    : m_device(std::move(spDevice))
{
    // The device travels in queued signals, whose argument types are looked
    // up by the name in the signature.
    qRegisterMetaType<SPDevice>("SPDevice");
    start(QThread::InheritPriority);
}

TransactionThread::~TransactionThread()
{
    QList<Transaction*> dropped;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        dropped.swap(m_queue);
        m_queue.append(nullptr);
        m_idle = false;
        m_wakeUp.notify_all();
    }
    // Deleted outside the lock: a destructor or a destroyed() receiver may
    // ask this worker for its state.
    qDeleteAll(dropped);

    // A running transaction is not canceled; it ends on its own.
    wait();

    // Handed back to this thread, but the deletion call did not come round
    // before the destruction.
    QList<Transaction*> finished;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        finished.swap(m_finished);
    }
    qDeleteAll(finished);
}

void TransactionThread::enqueue(Transaction* transaction)
{
    if (!transaction)
        return;
    std::unique_lock<std::mutex> locker(m_mutex);
    m_queue.append(transaction);
    m_idle = false;
    m_wakeUp.notify_one();
}

bool TransactionThread::isIdle() const
{
    std::unique_lock<std::mutex> locker(m_mutex);
    return m_idle;
}

void TransactionThread::run()
{
    for (;;) {
        Transaction* transaction = nullptr;
        {
            std::unique_lock<std::mutex> locker(m_mutex);
            m_wakeUp.wait(locker, [this] { return !m_queue.isEmpty(); });
            transaction = m_queue.takeFirst();
            if (!transaction) {
                m_idle = true;
                return;
            }
        }

        // Canceled while queued: skipped without a signal.
        if (!transaction->isCanceled()) {
            emit transactionStarted(m_device, transaction->startMessage());
            const bool ok = transaction->execute(SPDevice(m_device));
            QString msg;
            if (ok) {
                msg = transaction->isCanceled() ? tr("%1: canceled by user") : tr("%1: completed successfully");
                msg = msg.arg(transaction->title());
            } else {
                msg = transaction->errorString();
            }
            emit transactionFinished(m_device, msg, ok);
        }

        std::unique_lock<std::mutex> locker(m_mutex);
        // Posted after every signal of this transaction, so the GUI thread
        // delivers those first and deletes the transaction afterwards.
        m_finished.append(transaction);
        // One call per transaction, each deleting only the oldest one handed
        // over: by the time a call is delivered, later transactions may be
        // finished with their signals still pending.
        QMetaObject::invokeMethod(this, "deleteOldestFinished", Qt::QueuedConnection);
        if (m_queue.isEmpty()) {
            m_idle = true;
            // Under the mutex: a receiver that finds the worker idle knows
            // nothing was enqueued after this report.
            emit allTransactionsDone(m_device);
        }
    }
}

void TransactionThread::deleteOldestFinished()
{
    Transaction* transaction = nullptr;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        if (m_finished.isEmpty())
            return;
        transaction = m_finished.takeFirst();
    }
    delete transaction;
}
