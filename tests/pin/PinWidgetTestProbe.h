#ifndef TAVRIX_PIN_WIDGET_TEST_PROBE_H
#define TAVRIX_PIN_WIDGET_TEST_PROBE_H

#include "dialogs/pin/PinWidget.h"

namespace NS_PinDialog {

// Test-only view of PinWidget's raw buffers (PinWidget names it a friend).
class PinWidgetTestProbe
{
public:
    static const QByteArray& current(const PinWidget& w) { return w.m_currentPin; }
    static const QByteArray& fresh(const PinWidget& w) { return w.m_newPin; }
    static const QByteArray& confirmation(const PinWidget& w) { return w.m_confirmation; }
};

} // namespace NS_PinDialog

#endif
