#ifndef TAVRIXCTL_CORPORATE_DATABASE_REPORT_H
#define TAVRIXCTL_CORPORATE_DATABASE_REPORT_H

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

// What `corpdb show` prints about a corporate key database file: each
// group's name, key count, group digest and key digests in hex. Key values
// are never part of it.
class CorporateDatabaseReport
{
    Q_DECLARE_TR_FUNCTIONS(CorporateDatabaseReport)

public:
    // Reads the file with the application's reader; false with its error
    // sentence when the file cannot be used.
    bool read(const QString& path, QString* error);

    QJsonObject json() const { return m_report; }
    QString text() const;

private:
    QJsonObject m_report;
};

#endif
