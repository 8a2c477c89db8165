// libFuzzer target: the information replies of a token (device information,
// last disconnection, name, security, StorageInfo, read-only mode) through
// the protocol library into the device model, then the same replies into
// tavrixctl's report and its text. Input: see fuzz/support/ReplyTransport.h.
#include "TokenReport.h"
#include "device/Device.h"
#include "fuzz/support/ReplyTransport.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_constants.h"

#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every text of the spread record ends in a zero byte, and the padding
// between the fields is zero, whatever the token sent.
void checkStorage(const StorageInfo& s)
{
    if (s.zero3 != 0 || s.zero44 != 0 || s.zero194[0] != 0 || s.zero194[1] != 0
        || s.usbFlashName[TAVRIX_USB_FLASH_NAME_SIZE] != 0 || s.usbPublicLabel[TAVRIX_DISK_LABEL_SIZE] != 0
        || s.usbPrivateLabel[TAVRIX_DISK_LABEL_SIZE] != 0 || s.sdPublicLabel[TAVRIX_DISK_LABEL_SIZE] != 0
        || s.sdPrivateLabel[TAVRIX_DISK_LABEL_SIZE] != 0)
        std::abort();
    const bool present = Device::hasStorage(s);
    if ((Device::canMount(s) || Device::canUnmount(s)) && !present)
        std::abort();
}

void checkLabel(const QJsonObject& storage, const char* key, int width)
{
    if (storage.value(key).toString().size() > width)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ReplyTransport::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplyTransport::start(data, size);
    {
        Device device(0);
        const bool read = device.isOk() && device.refresh();
        checkStorage(*device.storageInfo());
        // A failure leaves the object unusable and says what failed.
        if (read != device.isOk() || (!read && !device.hasError()))
            std::abort();
    }

    ReplyTransport::start(data, size);
    ScannedToken token;
    token.slotNumbers = {0};
    if (get_device_info(0, &token.info) != TAVRIX_OK)
        return 0;
    const QJsonObject report = TokenReport::details(token);
    const QJsonObject storage = report.value("storage").toObject();
    for (const char* medium : {"usb", "sd"}) {
        const QJsonObject section = storage.value(medium).toObject();
        checkLabel(section, "publicLabel", TAVRIX_DISK_LABEL_SIZE);
        checkLabel(section, "privateLabel", TAVRIX_DISK_LABEL_SIZE);
        checkLabel(section, "flashName", TAVRIX_USB_FLASH_NAME_SIZE);
    }
    TokenReport::hasFailure(report);
    const QString text = TokenReport::detailsText(report);
    if (!text.startsWith(QStringLiteral("Token ")) || !text.endsWith(QLatin1Char('\n')))
        std::abort();
    return 0;
}
