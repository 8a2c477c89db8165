/*
 * Turns the signals of one transaction into a caption, two progress bars and a status line. A page
 * starts out waiting, is marked running by the start report and ends with the finish report, or
 * directly in cancel() if it never ran. In between, the total size arrives first, then each step
 * announces its own size and reports progress, which is also added up for the whole job.
 */
#include "dialogs/transactions/TransactionWidget.h"

#include "transactions/Transaction.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// Bar position for `value` of `maximum`, truncated; an empty step is complete.
int barValue(const QProgressBar* bar, qint64 value, qint64 maximum)
{
    const int span = bar->maximum() - bar->minimum();
    if (maximum <= 0)
        return bar->maximum();
    // Clamping keeps the bar in range when more is reported than announced. Truncation means 999
    // of 1000 gives 99 on a 0 to 100 bar, so it is full only at the maximum.
    const double part = double(qBound<qint64>(0, value, maximum)) / double(maximum);
    return bar->minimum() + int(span * part);
}

} // namespace

// The title is copied because the page outlives the transaction and must still show it.
TransactionWidget::TransactionWidget(Transaction* t, QWidget* parent)
    : QWidget(parent)
    , caption(new QLabel(tr("Waiting for execution"), this))
    , actionProgressBar(new QProgressBar(this))
    , summaryProgressBar(new QProgressBar(this))
    , status(new QLabel(this))
    , m_title(t->title())
    , transaction(t)
{
    caption->setWordWrap(true);
    // File names are shown as they are.
    caption->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    // Rich text is needed for the coloured result, so plain texts set here have to be HTML-escaped
    // first.
    status->setTextFormat(Qt::RichText);
    // An empty range makes Qt draw a busy bar until actionStart sets a real one.
    actionProgressBar->setRange(0, 0);
    summaryProgressBar->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addWidget(actionProgressBar);
    layout->addSpacing(5);
    layout->addWidget(summaryProgressBar);
    layout->addSpacing(5);
    layout->addWidget(status);

    // These are automatic connections: a signal emitted in another thread is queued and handled in
    // the page's own thread, where widgets may be touched.
    connect(t, &Transaction::executionStarted, this, &TransactionWidget::onTransactionExecutionStarted);
    connect(t, &Transaction::executionFinished, this, &TransactionWidget::onTransactionExecutionFinished);
    connect(t, &Transaction::readyForExecution, this, &TransactionWidget::summaryProgressInitialization);
    connect(t, &Transaction::actionStarted, this, &TransactionWidget::actionStart);
    connect(t, &Transaction::actionProgress, this, &TransactionWidget::actionProgress);
    connect(t, &Transaction::messageUpdated, this, &TransactionWidget::onTransactionExecutionStarted);
}

bool TransactionWidget::isDone() const
{
    // Once the transaction is deleted the pointer is null and m_finished alone gives the answer.
    return m_finished || (transaction && transaction->isCanceled());
}

void TransactionWidget::cancel()
{
    if (!m_finished && transaction)
        transaction->cancel();
    // A running transaction stops in its own time, so the page is finished later by
    // onTransactionExecutionFinished.
    if (running) {
        status->setText(tr("Waiting for transaction execution canceled ...").toHtmlEscaped());
        return;
    }
    m_finished = true;
    showResult(tr("Canceled by user"), "green");
    emit finished();
}

void TransactionWidget::onTransactionExecutionStarted(QString msg)
{
    // From here on cancel() waits for the finish report instead of ending the page itself.
    running = true;
    caption->setText(msg);
}

void TransactionWidget::onTransactionMessageUpdated(QString msg)
{
    caption->setText(msg);
}

void TransactionWidget::summaryProgressInitialization(qint64 size)
{
    sumValue = 0;
    sumMaximum = size;
    // A total of 0 means no overall progress: the second bar stays hidden and actionProgress skips
    // the sum.
    if (size != 0) {
        startTime = QDateTime::currentMSecsSinceEpoch();
        summaryProgressBar->setRange(0, 100);
        summaryProgressBar->setValue(0);
        summaryProgressBar->show();
        status->setText(progressText(0, size, 0).toHtmlEscaped());
    } else {
        summaryProgressBar->hide();
    }
}

void TransactionWidget::actionStart(QString action, qint64 size)
{
    // Progress counts from 0 again in each step; a leftover value would make the first difference
    // wrong.
    actionValue = 0;
    actionMaximum = size;
    caption->setText(action);
    actionProgressBar->setRange(0, 100);
    actionProgressBar->setValue(0);
}

void TransactionWidget::actionProgress(qint64 value)
{
    if (sumMaximum != 0) {
        // `value` is the position within the step, so only the increase is added. After a step of
        // 1000, a report of 500 in the next one makes the sum 1500, or 75 on the bar if the total
        // is 2000.
        sumValue += value - actionValue;
        summaryProgressBar->setValue(barValue(summaryProgressBar, sumValue, sumMaximum));
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - startTime;
        status->setText(progressText(sumValue, sumMaximum, elapsed).toHtmlEscaped());
    }
    actionValue = value;
    actionProgressBar->setValue(barValue(actionProgressBar, value, actionMaximum));
}

void TransactionWidget::onTransactionExecutionFinished(QString msg, bool isOk)
{
    running = false;
    m_finished = true;
    if (isOk) {
        showResult(msg, "green");
        // A busy bar (no file seen) becomes a full one too.
        actionProgressBar->setRange(0, 100);
        // Reads the maximum after setRange; for a busy bar it would have been 0 before.
        actionProgressBar->setValue(actionProgressBar->maximum());
        summaryProgressBar->setValue(summaryProgressBar->maximum());
    } else {
        showResult(msg, "red");
    }
    emit finished();
}

// Both values go into one arg() call, so a "%1" inside a file name is not taken for a placeholder.
void TransactionWidget::showResult(const QString& msg, const char* colour)
{
    // The message may carry file names: escaped, they show as they are.
    status->setText(QStringLiteral("<font color='%1'>%2</font>").arg(QLatin1String(colour), msg.toHtmlEscaped()));
}

QString TransactionWidget::progressText(qint64 done, qint64 total, qint64 elapsedMs)
{
    // Before the first byte or the first millisecond there is no rate to
    // speak of, and no meaningful time left.
    if (done <= 0 || elapsedMs <= 0)
        return tr("0 Kb/s");
    const double rate = double(done) / double(elapsedMs); // bytes per millisecond
    // Assumes the average rate so far continues: 1000000 of 3000000 bytes in 2000 ms is 500 bytes
    // per ms, which leaves 4 seconds.
    const auto seconds = qint64(double(total - done) / rate / 1000.0);
    return tr("%1 Kb/s (remaining time: %2)").arg(QString::number(rate / 0.9765625, 'f', 0), timeText(seconds));
}

QString TransactionWidget::timeText(qint64 seconds)
{
    if (seconds < 0)
        return tr("%1 s.").arg(seconds);
    QString text;
    // Zero hours or minutes are left out but seconds are not: 3605 gives "1 h. 5 s." and 3600
    // gives "1 h. 0 s."
    if (seconds >= 3600) {
        text += tr("%1 h. ").arg(seconds / 3600);
        seconds %= 3600;
    }
    if (seconds >= 60) {
        text += tr("%1 m. ").arg(seconds / 60);
        seconds %= 60;
    }
    return text + tr("%1 s.").arg(seconds);
}
