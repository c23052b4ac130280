#pragma once

#include <QDateTime>
#include <functional>

// How long a browser connection may serve its page: the expiry that each
// connection and token answer sets, never past the end of the lifetime the
// page asked for, judged by one clock for every session. A reconnection or
// a repeated token answer does not move that end.
class SessionLifetime
{
public:
    // The time (UTC) every session is judged by; tests set another clock,
    // null goes back to the system's.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

    // Kept in UTC, whether given in local time or in UTC, and cut at the
    // lifetime's end.
    void setExpiry(const QDateTime &expiry);
    QDateTime expiry() const { return m_expiry; }
    // An expiry never set counts as past.
    bool isExpired() const;

    // The authorisation starts the lifetime, unless it has started before.
    void authorised(qint32 seconds);
    // The first token answer starts it anew; every answer gives the session
    // seconds from now (within the lifetime). Answers the expiry to set.
    QDateTime tokenAnswered(qint32 seconds);

private:
    QDateTime m_expiry;
    QDateTime m_end;
    bool m_tokenAnswered = false;
};
