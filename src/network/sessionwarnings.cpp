/*
 * Decides whether a connection's warning may open a window and routes the user's answer back. The
 * three public calls differ only in the arguments they give open, which records the warning and
 * shows it through Utils. The window answers to this object, and answered then frees the
 * connection for the next warning and passes the answer on if there is a receiver.
 */
#include "network/sessionwarnings.h"

#include "core/utils.h"

#include <QDebug>

SessionWarnings::SessionWarnings(QObject *parent) : QObject(parent) {}

bool SessionWarnings::show(const QString &message, bool error, const QString &title)
{
    return open(message, error, title, nullptr, nullptr, nullptr, false);
}

bool SessionWarnings::showAgain(const QString &message, bool error, const QString &title)
{
    return open(message, error, title, nullptr, nullptr, nullptr, true);
}

bool SessionWarnings::ask(const QString &message, bool error, const QString &title, QObject *receiver,
                          const char *confirmSlot, const char *rejectSlot)
{
    return open(message, error, title, receiver, confirmSlot, rejectSlot, false);
}

bool SessionWarnings::mayShow(const QString &message, bool again)
{
    // An open warning holds back every other one, even with again set; again only lifts the check
    // for a repeated text.
    const char *reason = m_open                                  ? "another warning of the connection is open"
                         : (!again && m_shown.contains(message)) ? "shown already"
                                                                 : nullptr;
    if (!reason)
        return true;
    const int shown = 120;
    qInfo() << "Warning not shown," << reason << ":"
            << (message.size() > shown ? message.left(shown) + QStringLiteral("...") : message);
    return false;
}

bool SessionWarnings::open(const QString &message, bool error, const QString &title, QObject *receiver,
                           const char *confirmSlot, const char *rejectSlot, bool again)
{
    if (!mayShow(message, again))
        return false;
    // Recorded before the window call, so that an answer given during that call finds the warning
    // open and its slots stored.
    m_open = true;
    m_shown.insert(message);
    m_receiver = receiver;
    m_confirmSlot = confirmSlot ? QByteArray(confirmSlot) : QByteArray();
    m_rejectSlot = rejectSlot ? QByteArray(rejectSlot) : QByteArray();
    // Answered here, whichever way the window goes, so that it is known
    // closed; a question's own answer goes on to its receiver. Without a
    // question the window keeps its single "Ok".
    Utils::instance()->showWarning(message, error, title, this, SLOT(onConfirm()), SLOT(onReject()),
                                   receiver != nullptr);
    return true;
}

void SessionWarnings::answered(const QByteArray &slot)
{
    // A second answer for the same window ends here, so the receiver is called once at most.
    if (!m_open)
        return;
    // Cleared before the receiver runs, so that a warning opened from its slot is not held back
    // and keeps its own receiver. The QPointer is null if the receiver was destroyed while the
    // window was open.
    m_open = false;
    const QPointer<QObject> receiver = m_receiver;
    m_receiver = nullptr;
    if (receiver && !slot.isEmpty())
        invokeSlotText(receiver, slot.constData());
}

void SessionWarnings::onConfirm()
{
    answered(m_confirmSlot);
}

void SessionWarnings::onReject()
{
    answered(m_rejectSlot);
}
