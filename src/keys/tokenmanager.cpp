/*
 * Caches unlocked keys with a deadline in milliseconds and drops them with one single-shot timer
 * aimed at the earliest deadline. put, remove and clock changes re-aim it through scheduleRelease,
 * while get and hasToken compare the deadline themselves and so do not depend on the timer being
 * punctual.
 */
#include "keys/tokenmanager.h"

#include "dao/tokendao.h"

#include <QDebug>
#include <QElapsedTimer>
#include <limits>
#ifdef Q_OS_LINUX
#include <time.h>
#endif

namespace {

// Milliseconds since an arbitrary start that neither the wall clock nor
// daylight-saving time moves; on Linux the time asleep counts too, so a key
// does not outlive its minutes by a suspend.
qint64 monotonicMs()
{
#ifdef Q_OS_LINUX
    timespec now{};
    // Joins seconds and nanoseconds: 5 s and 250000000 ns give 5250. If the call fails, the timer
    // below is used.
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

TokenManager *TokenManager::instance()
{
    // Lives until the process ends.
    static TokenManager *manager = new TokenManager;
    return manager;
}

TokenManager::TokenManager() : QObject(nullptr)
{
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &TokenManager::releaseExpired);
}

void TokenManager::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The running wait was worked out on the previous clock; the entries keep their expiry values.
    scheduleRelease();
}

qint64 TokenManager::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

void TokenManager::put(const QString &serial, std::shared_ptr<UnlockedKey> key, int minutes)
{
    if (minutes <= 0 || !key) {
        m_entries.remove(serial);
        scheduleRelease();
        return;
    }
    // Widening before the multiplication avoids int overflow; 15 minutes add 900000 ms.
    m_entries.insert(serial, Entry{std::move(key), now() + qint64(minutes) * 60 * 1000});
    scheduleRelease();
}

std::shared_ptr<UnlockedKey> TokenManager::get(const QString &serial)
{
    auto it = m_entries.find(serial);
    if (it == m_entries.end())
        return nullptr;
    // The deadline itself is already too late: with expiry 900000, a call at 899999 gets the key
    // and one at 900000 erases it.
    if (now() < it->expiry)
        return it->key;
    m_entries.erase(it);
    scheduleRelease();
    return nullptr;
}

void TokenManager::remove(const QString &serial)
{
    m_entries.remove(serial);
    scheduleRelease();
}

void TokenManager::clearTokens()
{
    m_entries.clear();
    scheduleRelease();
    TokenDAO::removeAll();
}

bool TokenManager::hasToken()
{
    const qint64 current = now();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Stops at the first valid entry; expired ones behind it wait for the timer.
        if (current < it->expiry)
            return true;
        it = m_entries.erase(it);
    }
    scheduleRelease();
    return false;
}

bool TokenManager::hasPscToken()
{
    return TokenDAO::hasValidToken();
}

void TokenManager::releaseExpired()
{
    const qint64 current = now();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (current < it->expiry)
            ++it;
        else
            it = m_entries.erase(it);
    }
    scheduleRelease();
}

void TokenManager::scheduleRelease()
{
    // The maximum stands for an empty cache, which needs no timer.
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Entry &entry : qAsConst(m_entries))
        next = qMin(next, entry.expiry);
    if (next == std::numeric_limits<qint64>::max()) {
        m_releaseTimer.stop();
        return;
    }
    // A deadline already past gives 0. A wait beyond 2147483647 ms, about 24.8 days, is cut to
    // that; releaseExpired then leaves valid entries alone and schedules the rest.
    const qint64 wait = qBound<qint64>(0, next - now(), std::numeric_limits<int>::max());
    m_releaseTimer.start(static_cast<int>(wait));
}
