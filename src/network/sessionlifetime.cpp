/*
 * Caps a session's expiry at an end that the authorisation or the first token answer fixes,
 * reading the time from one replaceable clock.
 */
#include "network/sessionlifetime.h"

namespace {

std::function<QDateTime()> &sessionClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

void SessionLifetime::setClock(std::function<QDateTime()> clock)
{
    sessionClock() = std::move(clock);
}

QDateTime SessionLifetime::now()
{
    return sessionClock() ? sessionClock()().toUTC() : QDateTime::currentDateTimeUtc();
}

void SessionLifetime::setExpiry(const QDateTime &expiry)
{
    m_expiry = expiry.toUTC();
    // The cut happens only in this call, so an expiry set before m_end exists keeps its full
    // length.
    if (m_end.isValid() && m_expiry > m_end)
        m_expiry = m_end;
}

bool SessionLifetime::isExpired() const
{
    return !m_expiry.isValid() || now() >= m_expiry;
}

void SessionLifetime::authorised(qint32 seconds)
{
    if (!m_end.isValid())
        m_end = now().addSecs(seconds);
}

QDateTime SessionLifetime::tokenAnswered(qint32 seconds)
{
    // The first answer starts the lifetime; a later one cannot extend it.
    const QDateTime answered = now();
    // With 60 seconds, an answer at 10:00:00 sets the end to 10:01:00; one at 10:00:40 returns
    // 10:01:40, which setExpiry cuts to 10:01:00.
    if (!m_tokenAnswered) {
        m_tokenAnswered = true;
        m_end = answered.addSecs(seconds);
    }
    return answered.addSecs(seconds);
}
