#pragma once

#include "keys/unlockedkey.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

// The unlocked-key cache: certificate serial -> unlocked key and the moment
// until which it may be used. The cache shares its keys with the flows that
// use them; a key (and its token's login) is released when neither the cache
// nor any flow holds it any more. Times are taken on a monotonic clock, so a
// change of the wall clock or of daylight-saving time neither shortens nor
// lengthens an entry.
class TokenManager : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on a clock that never jumps.
    using Clock = std::function<qint64()>;

    static TokenManager *instance();

    // Keeps key for minutes; 0 minutes (or fewer) keeps nothing and forgets
    // an entry of that serial.
    void put(const QString &serial, std::shared_ptr<UnlockedKey> key, int minutes);
    // The key while its entry is valid; an expired entry is erased.
    std::shared_ptr<UnlockedKey> get(const QString &serial);
    void remove(const QString &serial);

    Q_INVOKABLE void clearTokens();
    Q_INVOKABLE bool hasToken();
    Q_INVOKABLE bool hasPscToken();

    // Erases every expired entry; runs by itself when the next entry expires.
    void releaseExpired();
    // Serials of the entries held, expired ones included.
    QStringList serials() const { return m_entries.keys(); }

    // Tests only: another clock (null restores the monotonic one).
    void setClock(Clock clock);

private:
    TokenManager();
    qint64 now() const;
    void scheduleRelease();

    struct Entry
    {
        std::shared_ptr<UnlockedKey> key;
        qint64 expiry = 0;
    };

    QMap<QString, Entry> m_entries;
    Clock m_clock;
    QTimer m_releaseTimer;
};
