/*
 * Answers questions about the running system from QSysInfo and brings windows forward through
 * QWindow, keeping no state of its own.
 */
#include "systeminfo.h"

#include <QSysInfo>
#include <QWindow>

namespace platform {

QString systemEdition()
{
    // Without os-release Qt reports only the kernel; that is no edition.
    if (QSysInfo::productType() == QLatin1String("unknown"))
        return QString::fromUtf8(unknownEditionText);
    const QString pretty = QSysInfo::prettyProductName().trimmed();
    return pretty.isEmpty() ? QString::fromUtf8(unknownEditionText) : pretty;
}

QString kernelVersion()
{
    return QSysInfo::kernelVersion();
}

QString cpuArchitecture()
{
    return QSysInfo::currentCpuArchitecture();
}

bool allowSetForegroundWindow(qint64 pid)
{
    Q_UNUSED(pid);
    return true;
}

bool bringWindowToFront(QWindow *window)
{
    if (!window)
        return false;
    window->show();
    window->raise();
    // Activation is only a request that the window system may decline, so true means it was asked
    // for, not that the window has focus.
    window->requestActivate();
    return true;
}

} // namespace platform
