#include "ui/quickview.h"

#include <QEvent>

PopupView::PopupView(bool hideOnClose) : QQuickView(), m_hideOnClose(hideOnClose) {}

void PopupView::closeFromQml()
{
    m_closingFromQml = true;
    close();
    m_closingFromQml = false;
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
