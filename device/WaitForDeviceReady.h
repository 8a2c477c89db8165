#ifndef TAVRIX_WAIT_FOR_DEVICE_READY_H
#define TAVRIX_WAIT_FOR_DEVICE_READY_H

#include "device/Device.h"

#include <QEventLoop>

// Nested event loop that runs until one particular token is announced again.
class WaitForDeviceReady : public QEventLoop
{
    Q_OBJECT
public:
    explicit WaitForDeviceReady(const SPDevice& device, QObject* parent = nullptr);

    SPDevice device() const;

    using QEventLoop::quit;

public slots:
    // Quits when `spDevice` is the held token; other tokens are ignored.
    void quit(SPDevice spDevice);

private:
    SPDevice m_device;
};

#endif
