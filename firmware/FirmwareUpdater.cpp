#include "FirmwareUpdater.h"

#include "device/DeviceList.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

FirmwareUpdater::FirmwareUpdater(QObject* parent) : QObject(parent) {}

void FirmwareUpdater::setStatus(const QString& text)
{
    emit statusChanged(text);
}

void FirmwareUpdater::setProgress(int value)
{
    m_progress = value;
    emit progressChanged(value);
}

FirmwareUpdater::Result FirmwareUpdater::run(const SPDevice& device, const FirmwareImage& image)
{
    DeviceList* list = DeviceList::instance();
    const int m = progressMaximum;
    auto failed = [](const QString& text) { return Result{-1, text}; };
    auto tokenError = [](int code) { return QString::fromUtf8(error_text(code)); };

    // A token that is gone was not updated: that is a failure, not a success.
    if (!device || !list->contains(device))
        return failed(tr("Tavrix was removed."));
    if (!image.isValid())
        return failed(tr("Tavrix firmware error: %1. Please select another firmware file.").arg(image.errorText()));

    QString error;
    setStatus(tr("Tavrix reloading in loader mode."));
    if (!list->reload(device, TAVRIX_MODE_LOADER, &error))
        return failed(error);

    // From here on the token's firmware is being replaced: after a failure
    // read its state again, so what is shown is the erased loader, not the
    // firmware it had.
    auto failedInLoader = [&](const QString& text) {
        if (list->contains(device))
            device->readDeviceInfo();
        return failed(text);
    };

    setProgress(0);
    setProgress(m_progress + 10);
    setStatus(tr("Current Tavrix firmware erasing."));
    int rc = firmware_erase(device->slot());
    if (rc != TAVRIX_OK)
        return failedInLoader(tr("Failed to erase current Tavrix firmware: %1.").arg(tokenError(rc)));

    setProgress(m_progress + 10);
    setStatus(tr("Tavrix firmware loading."));
    const QByteArray& data = image.data();
    const int pieces = image.pieceCount();
    const int start = m_progress;
    const double step = double(m - start - 10) / double(pieces);
    for (int i = 0; i < pieces; ++i) {
        const int offset = i * FirmwareImage::PieceSize;
        const int length = qMin(int(FirmwareImage::PieceSize), data.size() - offset);
        rc = firmware_write(device->slot(), data.constData() + offset, uint32_t(length));
        if (rc != TAVRIX_OK)
            return failedInLoader(tr("Failed to load Tavrix firmware: %1.").arg(tokenError(rc)));
        setProgress(int(start + (i + 1) * step));
    }

    setProgress(m - 10);
    setStatus(tr("Tavrix firmware validation."));
    rc = firmware_finish(device->slot());
    if (rc != TAVRIX_OK)
        return failedInLoader(tr("Failed to validate Tavrix firmware: %1.").arg(tokenError(rc)));
    setProgress(m - 5);

    setStatus(tr("Tavrix reloading in firmware mode."));
    if (!list->reload(device, TAVRIX_MODE_FIRMWARE, &error))
        return failed(error);

    setProgress(m);
    // Firmware that comes back with another version than its image is not
    // the update that was asked for.
    if (device->firmwareVersion() != image.version())
        return failed(tr("Failed to update Tavrix firmware: unknown error"));
    return Result{0, tr("Tavrix firmware was successfully updated")};
}
