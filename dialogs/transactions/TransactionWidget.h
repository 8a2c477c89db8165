#ifndef TAVRIX_TRANSACTION_WIDGET_H
#define TAVRIX_TRANSACTION_WIDGET_H

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class Transaction;

// One page of a token's box in the background-tasks window: the caption of
// the step running, a bar for the current file, a bar for the whole job and
// a status line with speed and remaining time, then the result.
//
// The transaction is not owned: its worker deletes it once it ran (or was
// skipped), while the page keeps showing the result; the pointer clears
// itself then.
class TransactionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TransactionWidget(Transaction* transaction, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // Finished, or its transaction was asked to stop.
    bool isDone() const;
    bool isRunning() const { return running; }
    // Asks the transaction to stop: a waiting one ends here at once (its
    // worker will skip it), a running one when it notices.
    void cancel();

    // "%1 Kb/s (remaining time: %2)" for `done` of `total` bytes after
    // `elapsedMs`; "0 Kb/s" while nothing was counted or no time passed.
    static QString progressText(qint64 done, qint64 total, qint64 elapsedMs);
    // "1 h. 2 m. 5 s.", "59 s."
    static QString timeText(qint64 seconds);

    QLabel* captionLabel() const { return caption; }
    QLabel* statusLabel() const { return status; }
    QProgressBar* actionBar() const { return actionProgressBar; }
    QProgressBar* summaryBar() const { return summaryProgressBar; }

signals:
    void finished();

public slots:
    void onTransactionExecutionStarted(QString msg);
    void onTransactionExecutionFinished(QString msg, bool isOk);
    void summaryProgressInitialization(qint64 size);
    void actionStart(QString action, qint64 size);
    void actionProgress(qint64 value);
    void onTransactionMessageUpdated(QString msg);

private:
    void showResult(const QString& msg, const char* colour);

    QLabel* caption;
    QProgressBar* actionProgressBar;
    QProgressBar* summaryProgressBar;
    QLabel* status;
    qint64 startTime = 0;
    qint64 actionMaximum = 0;
    qint64 actionValue = 0;
    qint64 sumMaximum = 0;
    qint64 sumValue = 0;
    QString m_title;
    QPointer<Transaction> transaction;
    bool running = false;
    bool m_finished = false;
};

#endif
