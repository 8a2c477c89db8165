#ifndef TAVRIX_STARTUP_PROBE_H
#define TAVRIX_STARTUP_PROBE_H

#include "protocol/transport.h"

// Test builds of the program only. The probe reports on stdout, one line per
// event, what a person would see during start-up, and answers message boxes:
//   box|<title>|<text>|<button texts joined by ",">
//   window|<title>|<frame x>,<frame y>,<w>,<h>|<screen w>,<screen h>|fixed=<0|1>|maximize=<0|1>|quit=<0|1>|frametop=<n>|token=<XDG_ACTIVATION_TOKEN>
//   restored|token at show=<t>|token now=<t>   (TAVRIX_PROBE_HIDE: window came back after being
//                             hidden and minimized; XDG_ACTIVATION_TOKEN as it was shown, and now)
//   hygiene|dumpable=<n>|core=<soft>,<hard>   (TAVRIX_PROBE_HYGIENE: as the protocol library starts)
// TAVRIX_PROBE_CLOSE=1 closes the window once shown.
// TAVRIX_PROBE_ANSWER_MS=<ms> waits that long before answering a box.
// TAVRIX_PROBE_INIT_ERROR=<code> makes the protocol library's start fail with <code>.
int startupProbeProtocolInit(const DeviceCallbacks* callbacks);

#endif
