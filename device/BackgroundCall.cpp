#include "device/BackgroundCall.h"

#include <QCoreApplication>
#include <QThread>

BackgroundCall::BackgroundCall(QObject* parent)
    : QObject(parent)
    , m_thread(nullptr)
{
}

BackgroundCall::~BackgroundCall()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool BackgroundCall::start(std::function<void()> work, std::function<void()> done)
{
    if (m_thread)
        return false;
    m_done = std::move(done);
    m_thread = QThread::create(std::move(work));
    // Queued to this object: it runs on this object's thread, and not at all
    // once the object is gone.
    connect(m_thread, &QThread::finished, this, &BackgroundCall::finish, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

bool BackgroundCall::isRunning() const
{
    return m_thread != nullptr;
}

void BackgroundCall::finish()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Taken first: `done` may start the next work.
    const std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done();
}

void BackgroundCall::runAndWait(const std::function<void()>& work, QEventLoop::ProcessEventsFlags flags)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    QEventLoop loop;
    QThread* thread = QThread::create(work);
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(flags);
    // The loop also ends when the application quits; the work is waited for
    // all the same, since the caller's data is in use until it returns.
    thread->wait();
    delete thread;
}
