/*
 * Delivers the outcome of one password window, with send() and cancel() both passing through
 * take() first.
 */
#include "ui/passwordanswer.h"

#include "core/utils.h"
#include "ui/quickview.h"

#include <QDebug>

// The window is the parent, so both end together. The slot text is copied, and null becomes empty.
PasswordAnswer::PasswordAnswer(PopupView *view, QObject *receiver, const char *slot)
    : QObject(view), m_view(view), m_receiver(receiver), m_slot(slot ? slot : "")
{
}

// The mark sits on the window and is set before the receiver is called, so a repeated signal finds
// it.
bool PasswordAnswer::take()
{
    if (!m_view || m_view->answered())
        return false;
    m_view->setAnswered();
    return true;
}

void PasswordAnswer::send(const QString &password, bool)
{
    if (!take())
        return;
    invokeSlotText(m_receiver, m_slot.constData(), password);
    // Released once answered: a hidden window must reach no receiver again.
    if (m_view)
        m_view->deleteLater();
}

void PasswordAnswer::cancel()
{
    if (!take())
        return;
    if (m_receiver && m_receiver->metaObject()->indexOfMethod("closeConnection()") >= 0)
        QMetaObject::invokeMethod(m_receiver, "closeConnection", Qt::DirectConnection);
    else
        invokeSlotText(m_receiver, m_slot.constData(), QStringLiteral("rejectedButton"));
    if (m_view)
        m_view->deleteLater();
}
