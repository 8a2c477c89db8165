#ifndef TAVRIX_INITIALIZE_DEVICE_DIALOG_H
#define TAVRIX_INITIALIZE_DEVICE_DIALOG_H

#include "device/Device.h"

#include <QWizard>

#include <memory>

namespace NS_InitializeDeviceDialog {

struct InitializationParameters;

// The wizard that makes a token ready: key source, administrator, user and
// alarm PINs, label, a summary, the initialization itself and its outcome.
class InitializeDeviceDialog : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        Intro = 0,
        KeySource = 1,
        AdminPin = 2,
        UserPin = 3,
        AlarmPin = 4,
        Label = 5,
        Confirmation = 6,
        Initialization = 7,
        Conclusion = 8
    };

    InitializeDeviceDialog(const SPDevice& device, QWidget* parent = nullptr);
    ~InitializeDeviceDialog() override;

    int nextId() const override;
    const InitializationParameters& parameters() const { return *m_parameters; }

public slots:
    void jumpToConclusionPage(const QString& text);
    void currentPageChanged(int id);
    // Asks first; ignored while Cancel is hidden (the token is being written).
    void reject() override;

private:
    std::unique_ptr<InitializationParameters> m_parameters;
    bool m_finished = false;
};

} // namespace NS_InitializeDeviceDialog

#endif
