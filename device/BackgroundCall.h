#ifndef TAVRIX_BACKGROUND_CALL_H
#define TAVRIX_BACKGROUND_CALL_H

#include <QEventLoop>
#include <QObject>

#include <functional>

class QThread;

// Runs token commands on a thread of their own, so that a token that does
// not answer costs the GUI thread nothing but time in its event loop: each
// transfer may wait its whole deadline.
class BackgroundCall : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundCall(QObject* parent = nullptr);
    // Waits for work still running (at most one transfer deadline per
    // command in it); its `done` is not called any more.
    ~BackgroundCall() override;

    // Runs `work` on a new thread and returns at once; `done` runs afterwards
    // on this object's thread. False, and nothing runs, while earlier work is
    // not done yet.
    bool start(std::function<void()> work, std::function<void()> done);
    bool isRunning() const;

    // Runs `work` on a new thread and keeps handling the calling thread's
    // events (those `flags` let through) until it has returned: timers fire,
    // queued calls run and the window repaints meanwhile. Where there is no
    // event loop to keep (no application object, or a thread other than the
    // application's) `work` runs in place.
    static void runAndWait(const std::function<void()>& work,
                           QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

private:
    void finish();

    QThread* m_thread;
    std::function<void()> m_done;
};

#endif
