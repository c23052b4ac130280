#pragma once

#include <QAtomicInt>
#include <QObject>

class QQuickWindow;

// Tells when the X server holds a frame drawn from the scene as it stands:
// a grab reads the last frame swapped, while the render thread may still be
// drawing the latest changes. Lives as long as its window.
class FrameWatch : public QObject
{
public:
    explicit FrameWatch(QQuickWindow *window);

    // Whether a frame drawn after this call reached the screen in time.
    bool waitForFrame(int timeoutMs = 10000);

private:
    QQuickWindow *m_window;
    QAtomicInt m_asked;
    QAtomicInt m_synced;
    QAtomicInt m_shown;
};
