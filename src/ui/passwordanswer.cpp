#include "ui/passwordanswer.h"

#include "ui/quickview.h"

#include <QDebug>
#include <QMetaMethod>

void invokeSlotText(QObject *receiver, const char *slotText, const QString &text)
{
    if (!receiver || !slotText || !*slotText)
        return;
    const QByteArray signature = QMetaObject::normalizedSignature(slotText + 1);
    const int index = receiver->metaObject()->indexOfMethod(signature.constData());
    if (index < 0) {
        qWarning() << "No such slot" << signature << "on" << receiver->metaObject()->className();
        return;
    }
    const QMetaMethod method = receiver->metaObject()->method(index);
    if (method.parameterCount() == 0)
        method.invoke(receiver, Qt::DirectConnection);
    else if (method.parameterCount() == 1)
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(QString, text));
    else
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(bool, false));
}

PasswordAnswer::PasswordAnswer(PopupView *view, QObject *receiver, const char *slot)
    : QObject(view), m_view(view), m_receiver(receiver), m_slot(slot ? slot : "")
{
}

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
