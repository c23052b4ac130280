#pragma once

#include <QString>
#include <QtGlobal>

class QWindow;

namespace platform {

// Text shown when the operating system's edition cannot be told.
inline constexpr const char *unknownEditionText = "Versão desconhecida do Windows";

// The operating system's edition as users know it: the distribution's pretty
// name on Linux (for example "Debian GNU/Linux 12 (bookworm)").
QString systemEdition();
QString kernelVersion();
QString cpuArchitecture();

// Lets another process bring its window to the front. Linux needs no grant:
// always true.
bool allowSetForegroundWindow(qint64 pid);

// Shows the window, raises it and asks for activation; false for no window.
bool bringWindowToFront(QWindow *window);

} // namespace platform
