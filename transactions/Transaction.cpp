/*
 * Keeps the cancel flag and error text that the worker and other threads share, taking the mutex
 * for each access in this file.
 */
#include "transactions/Transaction.h"


Transaction::Transaction()
    : QObject(nullptr)
{
}

Transaction::~Transaction() = default;

// Nothing clears the flag again, so a canceled transaction stays canceled. The release store pairs
// with the acquire load in cancelRequested(), which takes no mutex.
void Transaction::cancel()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_canceled.store(true, std::memory_order_release);
}

bool Transaction::isCanceled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_canceled.load(std::memory_order_acquire);
}

QString Transaction::errorString() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_errorMessage;
}

bool Transaction::hasError() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return !m_errorMessage.isEmpty();
}

void Transaction::setErrorString(const QString& message)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_errorMessage = message;
}

void Transaction::clearErrorString()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_errorMessage.clear();
}
