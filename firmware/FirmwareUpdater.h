#ifndef TAVRIX_FIRMWARE_UPDATER_H
#define TAVRIX_FIRMWARE_UPDATER_H

#include "device/Device.h"
#include "firmware/FirmwareImage.h"

#include <QObject>
#include <QString>

// The steps of a firmware update, shared by the update wizard and tavrixctl:
// restart the token in loader mode, erase, write the image in 64 KiB pieces,
// validate, restart in firmware mode and compare the version the token now
// reports with the image's. Runs on the GUI (main) thread; the restarts wait
// in nested event loops, so DeviceList must be fed device events meanwhile.
class FirmwareUpdater : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        int status;      // 0: the token came back with the image's version; -1 otherwise
        QString message; // what to tell the user
    };

    explicit FirmwareUpdater(QObject* parent = nullptr);

    Result run(const SPDevice& device, const FirmwareImage& image);

    // Progress values run from 0 to this.
    static constexpr int progressMaximum = 100;

signals:
    void statusChanged(const QString& text);
    void progressChanged(int value);

private:
    void setStatus(const QString& text);
    void setProgress(int value);

    int m_progress = 0;
};

#endif
