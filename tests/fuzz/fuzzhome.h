#pragma once

#include <QString>

class RecordingUtils;

// What the fuzz targets that need the application's state run in: one
// application object, a home of their own (database, logs, certificate
// store) in a temporary folder, no smart-card service, no log output and a
// popup bridge that records the popups and shows nothing. Made on the first
// call, kept for the process.
namespace FuzzHome {

RecordingUtils &setUp();
// No log output: thousands of inputs a second would only be slowed down.
void silence();
QString path();

// Deferred deletions and posted events, as the event loop would deliver
// them between two frames; timers and sockets are left alone.
void settle();

} // namespace FuzzHome
