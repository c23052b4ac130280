#include "ui/quickview.h"

#include "ui/qmlloaderwait.h"

#include <QEvent>

PopupView::PopupView(bool hideOnClose) : QQuickView(), m_hideOnClose(hideOnClose)
{
    // The window keeps the size the bridge gives it; a root item of another
    // size (the password window's is 1 wide) must not shrink it.
    setResizeMode(QQuickView::SizeRootObjectToView);
}

PopupView::~PopupView()
{
    // Each popup has an engine of its own, often released a moment after
    // its load.
    waitForQmlLoader(*engine());
}

void PopupView::closeFromQml()
{
    m_closingFromQml = true;
    close();
    m_closingFromQml = false;
    // Qt refuses a close while another modal window is over this one, as
    // when the answer itself opened the next popup: the window goes anyway.
    if (isVisible())
        hide();
}

bool PopupView::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        const bool byUser = !m_closingFromQml;
        if (m_hideOnClose) {
            event->ignore();
            hide();
        }
        if (byUser)
            emit dismissed();
        if (m_hideOnClose)
            return true;
    }
    return QQuickView::event(event);
}
