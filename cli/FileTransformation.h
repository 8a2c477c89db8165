#ifndef TAVRIXCTL_FILE_TRANSFORMATION_H
#define TAVRIXCTL_FILE_TRANSFORMATION_H

#include "TokenScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>

class CommandLine;
class Transaction;

// encrypt and decrypt: one file transaction of the application, run on the
// token's worker thread as the window runs it, with a one-line progress bar
// on a terminal and Ctrl-C as its cancel.
class FileTransformation : public QObject
{
    Q_OBJECT
public:
    explicit FileTransformation(const CommandLine& args);
    ~FileTransformation() override;

    // Runs the job on `token` with the user PIN (16-byte buffer); the exit
    // status of the program. Messages go to `errors`.
    int run(const ScannedToken& token, const uint8_t pin[16]);

    QString errors() const { return m_errors; }

private slots:
    void onSignal();
    void onReady(qint64 total);
    void onActionStarted(const QString& file, qint64 size);
    void onActionProgress(qint64 value);
    void onFinished(const QString& msg, bool isOk);

private:
    Transaction* makeTransaction(const uint8_t pin[16]) const;
    void drawProgress(bool force);
    void clearProgressLine();

    const CommandLine& m_args;
    QString m_errors;
    bool m_terminal = false;
    bool m_lineShown = false;
    bool m_ok = false;
    bool m_canceled = false;
    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_fileValue = 0;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1;
    Transaction* m_transaction = nullptr;
};

#endif
