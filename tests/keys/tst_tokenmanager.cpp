// The unlocked-key cache: duration, expiry on its own clock, the walk of
// hasToken, and the cloud-provider tokens it clears.

#include "testhome.h"
#include "certmaker.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"
#include "dao/tokendao.h"
#include "keys/tokenmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaMethod>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Tests the TokenManager singleton with software keys and a clock moved by hand. initTestCase()
// hands the cache a lambda that returns m_now, so a test ages an entry by adding milliseconds and
// does not sleep; init() sets that time back and empties the cache before each row, because the
// singleton outlives the rows. Whether a key was really let go is read from a weak_ptr taken
// before the key is moved into put(): it expires once no shared_ptr is left.
std::shared_ptr<UnlockedKey> someKey()
{
    // 1024 bits keep key generation short, and no test here signs. The local handle ends with this
    // function, so the UnlockedKey has to hold the key by itself.
    certmaker::PkeyPtr key = certmaker::makeRsaKey(1024);
    return UnlockedKey::software(key.get());
}
} // namespace

class TokenManagerTest : public QObject
{
    Q_OBJECT

    TokenManager *cache() { return TokenManager::instance(); }

private slots:
    void initTestCase()
    {
        // The database is needed even for a cache in memory, because clearTokens() also empties
        // the token table.
        QVERIFY(TestHome::open(m_db));
        // The clock counts in milliseconds, so 60000 is one minute. The lambda reads m_now through
        // this and is valid as long as the test object lives.
        cache()->setClock([this] { return m_now; });
    }

    void init()
    {
        m_now = 1000000;
        cache()->clearTokens();
    }

    void duration_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<qint64>("after");
        // Stands for three things at once: get() returns the key, the serial is still listed, and
        // the key is still alive.
        QTest::addColumn<bool>("found");

        QTest::newRow("0 minutes keeps nothing") << 0 << qint64(0) << false;
        QTest::newRow("negative keeps nothing") << -5 << qint64(0) << false;
        // The end itself counts as expired: a one-minute entry is found at 59999 ms and gone at
        // 60000.
        QTest::newRow("1 minute, just before") << 1 << qint64(59999) << true;
        QTest::newRow("1 minute, at the end") << 1 << qint64(60000) << false;
        QTest::newRow("30 minutes, after 29") << 30 << qint64(29 * 60000) << true;
        QTest::newRow("30 minutes, after 31") << 30 << qint64(31 * 60000) << false;
    }

    void duration()
    {
        QFETCH(int, minutes);
        QFETCH(qint64, after);
        QFETCH(bool, found);

        std::shared_ptr<UnlockedKey> key = someKey();
        std::weak_ptr<UnlockedKey> watch = key;
        // Moved and not copied: a reference kept here would hold the key alive and hide a cache
        // that failed to release it.
        cache()->put(QStringLiteral("AA"), std::move(key), minutes);
        m_now += after;
        // The lookup has to come before the next two checks, as nothing else in this test asks the
        // cache to drop what has expired.
        QCOMPARE(cache()->get(QStringLiteral("AA")) != nullptr, found);
        // What is not returned is not kept either: the key has been released.
        QCOMPARE(cache()->serials().contains(QStringLiteral("AA")), found);
        QCOMPARE(!watch.expired(), found);
    }

    void zeroMinutesForgetsEarlierEntry()
    {
        cache()->put(QStringLiteral("AA"), someKey(), 10);
        // A duration of 0 is more than a put that does nothing: it also takes away the ten-minute
        // entry.
        cache()->put(QStringLiteral("AA"), someKey(), 0);
        QVERIFY(!cache()->get(QStringLiteral("AA")));
        QVERIFY(cache()->serials().isEmpty());
    }

    void replacingReleasesTheOldKey()
    {
        std::shared_ptr<UnlockedKey> first = someKey();
        std::weak_ptr<UnlockedKey> watchFirst = first;
        std::shared_ptr<UnlockedKey> second = someKey();
        // second is empty after the move, so the raw pointer is kept to identify the object. It is
        // compared and not dereferenced.
        UnlockedKey *secondRaw = second.get();
        cache()->put(QStringLiteral("AA"), std::move(first), 10);
        cache()->put(QStringLiteral("AA"), std::move(second), 10);
        QVERIFY(watchFirst.expired());
        QCOMPARE(cache()->get(QStringLiteral("AA")).get(), secondRaw);
    }

    void expiryReleasesWithoutLookup()
    {
        std::shared_ptr<UnlockedKey> key = someKey();
        std::weak_ptr<UnlockedKey> watch = key;
        cache()->put(QStringLiteral("AA"), std::move(key), 1);
        cache()->put(QStringLiteral("BB"), someKey(), 5);
        // Two minutes are past AA's one but within BB's five. No get() touches AA, so
        // releaseExpired() alone has to free it.
        m_now += 2 * 60000;
        cache()->releaseExpired();
        QVERIFY(watch.expired());
        QCOMPARE(cache()->serials(), QStringList{"BB"});
    }

    void hasToken_data()
    {
        // Entries as serial=minutes (0 stands for an entry already expired);
        // left: the serials kept after the walk.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("empty") << QStringList() << false << QStringList();
        QTest::newRow("one valid") << QStringList{"AA=5"} << true << QStringList{"AA"};
        QTest::newRow("expired before valid is erased") << QStringList{"AA=0", "BB=5"} << true << QStringList{"BB"};
        // The walk stops at the first valid entry, so BB is not reached and stays listed although
        // it has expired.
        QTest::newRow("expired after valid stays") << QStringList{"AA=5", "BB=0"} << true << QStringList{"AA", "BB"};
        QTest::newRow("only expired") << QStringList{"AA=0", "BB=0"} << false << QStringList();
    }

    void hasToken()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, answer);
        QFETCH(QStringList, left);

        for (const QString &entry : entries) {
            // "BB=5" is put for 6 minutes and has 5 left once the clock moves on by one; "AA=0" is
            // put for 1 and has just reached its end.
            const int minutes = entry.section(QLatin1Char('='), 1).toInt();
            // An expired entry: kept one minute, then the clock moves past it.
            cache()->put(entry.section(QLatin1Char('='), 0, 0), someKey(), minutes ? minutes + 1 : 1);
        }
        m_now += 60000;
        QCOMPARE(cache()->hasToken(), answer);
        QCOMPARE(cache()->serials(), left);
    }

    void clearTokensAlsoEmptiesProviderTokens()
    {
        // The expiry of a provider token is a date taken from the system time, so moving m_now
        // does not age it.
        QVERIFY(TokenDAO::insert(
            TokenDAO(QStringLiteral("CC"), QStringLiteral("access"), QDateTime::currentDateTimeUtc().addSecs(3600))));
        QVERIFY(cache()->hasPscToken());
        std::shared_ptr<UnlockedKey> key = someKey();
        std::weak_ptr<UnlockedKey> watch = key;
        cache()->put(QStringLiteral("AA"), std::move(key), 10);
        QVERIFY(cache()->hasToken());

        cache()->clearTokens();
        QVERIFY(!cache()->hasToken());
        QVERIFY(!cache()->hasPscToken());
        QVERIFY(watch.expired());
        // Counting the rows shows that they were deleted and not merely reported as absent.
        QSqlQuery rows(QStringLiteral("SELECT COUNT(*) FROM token"));
        QVERIFY(rows.next());
        QCOMPARE(rows.value(0).toInt(), 0);
    }

    void ownClockKeepsAFreshEntry()
    {
        // A null function brings back the cache's own clock, so the entry is stamped and looked up
        // in real time here.
        cache()->setClock(nullptr);
        cache()->put(QStringLiteral("AA"), someKey(), 1);
        QVERIFY(cache()->get(QStringLiteral("AA")));
        QVERIFY(cache()->hasToken());
        // The cache is shared by all the tests, so the ones that follow need the hand-moved clock
        // again.
        cache()->setClock([this] { return m_now; });
    }

    void qmlSeesItsThreeFunctions()
    {
        const QMetaObject *meta = cache()->metaObject();
        QStringList own;
        // Starting at methodOffset() skips what is inherited. The comparison is exact and ordered,
        // so a new signal, slot or invokable method in TokenManager fails it until it is listed
        // here.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            own << QString::fromLatin1(meta->method(i).methodSignature());
        QCOMPARE(own, (QStringList{"clearTokens()", "hasToken()", "hasPscToken()"}));
    }

private:
    QSqlDatabase m_db;
    qint64 m_now = 0;
};

QTEST_GUILESS_MAIN(TokenManagerTest)
#include "tst_tokenmanager.moc"
