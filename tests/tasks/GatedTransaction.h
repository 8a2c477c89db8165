#ifndef TAVRIX_TESTS_GATED_TRANSACTION_H
#define TAVRIX_TESTS_GATED_TRANSACTION_H

// A transaction that reports itself running and then holds its worker until
// it is canceled or let go, so a test sees the window in a running state as
// long as it likes.

#include "transactions/Transaction.h"

#include <QSemaphore>
#include <QString>

#include <atomic>

class GatedTransaction : public Transaction
{
public:
    explicit GatedTransaction(const QString& name, std::atomic<int>* executed = nullptr)
        : m_name(name), m_executed(executed)
    {
    }

    bool execute(SPDevice) override
    {
        if (m_executed)
            ++*m_executed;
        emit executionStarted(m_name + " runs");
        emit readyForExecution(3000);
        emit actionStarted(m_name + " step", 3000);
        emit actionProgress(1000);
        while (!cancelRequested() && !m_gate.tryAcquire(1, 20)) {
        }
        emit executionFinished(cancelRequested() ? QStringLiteral("Canceled by user")
                                                 : QStringLiteral("Completed successfully"),
                               true);
        return true;
    }
    QString title() const override { return m_name; }
    QString startMessage() const override { return "Start " + m_name; }
    // Lets a running transaction end without a cancel.
    void release() { m_gate.release(); }

private:
    QString m_name;
    std::atomic<int>* m_executed;
    QSemaphore m_gate;
};

#endif
