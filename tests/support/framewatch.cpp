#include "framewatch.h"

#include <QQuickWindow>
#include <QTest>

FrameWatch::FrameWatch(QQuickWindow *window) : QObject(window), m_window(window)
{
    // Both on the render thread. The scene is synchronised while the GUI
    // thread waits, so a synchronisation holds every change made before.
    connect(
        window, &QQuickWindow::afterSynchronizing, this, [this]() { m_synced.storeRelease(m_asked.loadAcquire()); },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this, [this]() { m_shown.storeRelease(m_synced.loadAcquire()); },
        Qt::DirectConnection);
}

bool FrameWatch::waitForFrame(int timeoutMs)
{
    const int asked = m_asked.fetchAndAddOrdered(1) + 1;
    m_window->update();
    return QTest::qWaitFor([&]() { return m_shown.loadAcquire() >= asked; }, timeoutMs);
}
