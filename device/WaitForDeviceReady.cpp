/*
 * Compares raw pointers to end the nested loop, so a null or different Device object leaves it
 * running.
 */
#include "device/WaitForDeviceReady.h"

WaitForDeviceReady::WaitForDeviceReady(const SPDevice& device, QObject* parent)
    : QEventLoop(parent)
    , m_device(device)
{
}

SPDevice WaitForDeviceReady::device() const
{
    return m_device;
}

void WaitForDeviceReady::quit(SPDevice spDevice)
{
    if (spDevice && spDevice.data() == m_device.data())
        QEventLoop::quit();
}
