/*
 * Carries out the initialization in one blocking run on the GUI thread. pageEntered() starts
 * runSequence() once, wipes the key block and emits finish() with the text that runSequence()
 * returned, whether success or error. The sequence first completes the key block, then sends the
 * token its commands in a fixed order, because later commands are given PINs set by earlier ones.
 * Since the event loop does not run meanwhile, status and progress are repainted by hand.
 */
#include "dialogs/init/DeviceInitializationPage.h"

#include "device/ByteHelpers.h"
#include "dialogs/init/InitializationParameters.h"
#include "dialogs/init/KeyBackupFile.h"
#include "dialogs/init/KeyBlock.h"
#include "protocol/tavrix_commands.h"
#include "protocol/tavrix_protocol.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

namespace {

// Progress of the token steps: erase, keys, administrator PIN, user PIN,
// alarm PIN, label, refresh; ten each.
constexpr int stepWeight = 10;
// Must equal the number of advance(stepWeight) calls in runSequence(), or the bar would not end
// exactly at its maximum.
constexpr int tokenSteps = 7;

} // namespace

DeviceInitializationPage::DeviceInitializationPage(InitializationParameters* parameters, QWidget* parent)
    : BasePage(parameters, parent)
    , m_status(new QLabel(this))
    , m_progress(new QProgressBar(this))
{
    setTitle(tr("Tavrix initialization"));
    m_status->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addSpacing(5);
    layout->addWidget(m_progress);
    layout->addStretch();
    addBanner(layout);
}

void DeviceInitializationPage::pageEntered()
{
    // The sequence erases the token: never twice for one wizard.
    if (m_started)
        return;
    // Set before the work and never reset, so a failed run is not repeated either.
    m_started = true;
    // The commands block the event loop: put the page on the screen first.
    if (window())
        window()->repaint();
    const QString outcome = runSequence();
    // The key block has done its work; it is not kept until the wizard goes.
    KeyBlock::wipe(parameters->keyBlock);
    emit finish(outcome);
}

void DeviceInitializationPage::showStatus(const QString& text)
{
    m_status->setText(text);
    // setText() alone only schedules a repaint, which would wait until the whole sequence is over.
    m_status->repaint();
}

void DeviceInitializationPage::advance(int steps)
{
    m_progress->setValue(m_progress->value() + steps);
    m_progress->repaint();
}

// `message` needs a %1 for the text of `code`. Going through the device's error makes the same
// text available to others that ask the device.
QString DeviceInitializationPage::fail(const QString& message, int code)
{
    parameters->device->setError(message.arg(QString::fromLatin1(error_text(code))));
    return parameters->device->errorString();
}

// The first failing step ends the sequence at once and its text becomes the result; steps already
// done on the token are not undone. parameters->device must be set, as it is used unchecked.
QString DeviceInitializationPage::runSequence()
{
    Device& device = *parameters->device;
    const int slot = device.slot();
    m_progress->setValue(0);

    // Loaded keys are already in the key block, put there by
    // CryptographicKeySourcePage::validatePage(), so only the token steps count: 7 * 10 = 70.
    if (!parameters->keyFileName.isEmpty()) {
        m_progress->setMaximum(tokenSteps * stepWeight);
        showStatus(tr("Cryptographic keys loading from file \"%1\" ...").arg(parameters->keyFileName));
    } else {
        // Generation adds one unit per record, so the bar stands at recordCount when the token
        // steps begin and has 70 left to go.
        m_progress->setMaximum(KeyBlock::recordCount + tokenSteps * stepWeight);
        showStatus(tr("Cryptographic keys generation ..."));
        for (int i = 0; i < KeyBlock::recordCount; ++i) {
            KeyBlock::generateRecord(parameters->keyBlock, i);
            advance(1);
        }
        if (!parameters->backupFileName.isEmpty()) {
            showStatus(tr("Cryptographic keys backup into file \"%1\" ...").arg(parameters->backupFileName));
            QString error;
            // The token is not touched when the backup cannot be written.
            if (!KeyBackupFile::write(parameters->backupFileName, parameters->keyBlock, &error))
                return error;
        }
    }

    // Each token step advances the bar as it begins, not when it is done: from zero, it shows 10
    // while erasing and 20 while the keys load.
    advance(stepWeight);
    showStatus(tr("Current user data erasing ..."));
    int code = reset_security_info(slot, nullptr, nullptr);
    if (code != TAVRIX_OK)
        return fail(tr("Tavrix firmware or internal error: failed to reset security information: %1."), code);

    advance(stepWeight);
    showStatus(tr("Cryptographic keys loading into Tavrix ..."));
    code = load_keys(slot, parameters->keyBlock, uint32_t(sizeof parameters->keyBlock));
    if (code != TAVRIX_OK)
        return fail(tr("Tavrix firmware or internal error: failed to load cryptographic keys: %1."), code);

    advance(stepWeight);
    showStatus(tr("Administrator PIN setting ..."));
    // The first administrator PIN after the keys is proved by itself.
    code = set_admin_pin(slot, parameters->adminPin, parameters->adminPin);
    if (code != TAVRIX_OK)
        return fail(tr("Tavrix firmware or internal error: failed to set administartor PIN: %1."), code);

    advance(stepWeight);
    showStatus(tr("User PIN setting ..."));
    // Backed by the administrator PIN, which therefore has to be set first.
    code = set_user_pin(slot, parameters->userPin, TAVRIX_PIN_KIND_ADMIN, parameters->adminPin);
    if (code != TAVRIX_OK)
        return fail(tr("Tavrix firmware or internal error: failed to set user PIN: %1."), code);

    // Counted even without an alarm PIN, so the bar still reaches its maximum.
    advance(stepWeight);
    if (parameters->alarmPinSet) {
        showStatus(tr("Alarm PIN setting ..."));
        // Takes the user PIN as its proof, not the administrator's, so it must follow the user PIN
        // step.
        code = set_alarm_pin(slot, parameters->alarmPin, parameters->userPin);
        if (code != TAVRIX_OK)
            return fail(tr("Tavrix firmware or internal error: failed to set alarm PIN: %1."), code);
    }

    advance(stepWeight);
    showStatus(tr("Tavrix label setting ..."));
    code = set_device_name(slot, parameters->label, parameters->adminPin);
    if (code != TAVRIX_OK)
        return fail(tr("Tavrix firmware or internal error: failed to set Tavrix label: %1."), code);

    advance(stepWeight);
    // Reads the new state back into the device object. The chain stops at the first read that
    // fails, and the device's error text is then the outcome.
    if (device.readName() && device.readSecurityInfo() && device.readReadOnlyInfo())
        return tr("Tavrix was successfully initialized.");
    return device.errorString();
}

} // namespace NS_InitializeDeviceDialogPages
