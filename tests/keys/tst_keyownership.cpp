// Who owns an unlocked key: it signs from the cache after the manager that
// unlocked it is gone, a flow's copy outlives the cache entry, and the token
// is logged out only when the last holder lets go. Also built with
// AddressSanitizer, which catches a key used after it was freed.

#include "flowfixtures.h"

#include "keys/a1manager.h"
#include "keys/a3manager.h"
#include "keys/tokenlogin.h"
#include "keys/tokenmanager.h"
#include "smartcard/p11core.h"
#include "smartcard/p11module.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QtTest>

using namespace flowfixtures;

namespace {
const QString kModule = QStringLiteral("libsofthsm2.so");
const QString kMaster = QStringLiteral("mestra çã");
} // namespace

class KeyOwnershipTest : public QObject
{
    Q_OBJECT

    TokenManager *cache() { return TokenManager::instance(); }

    bool signsFor(const std::shared_ptr<UnlockedKey> &key, EVP_PKEY *publicKey)
    {
        QString signature;
        return key && key->signHash(QString::fromLatin1(digestOf("owner")), signature) == 0
               && verifies(publicKey, digestOf("owner"), signature);
    }

    // Whether the test token is logged in, asked through a core of its own
    // (which keeps the module loaded while it asks).
    bool tokenLoggedIn(P11Core &watcher)
    {
        SmartCardReader *reader = watcher.readerBySerial(m_token.serial);
        return reader && watcher.module()->tokenLoggedIn(reader->slotId(), false);
    }

    std::shared_ptr<UnlockedKey> unlockToken()
    {
        auto *manager = new A3Manager(tokenRecord(m_token, kModule, kTokenCertSerial), QStringLiteral("Conexão"));
        std::shared_ptr<UnlockedKey> key = manager->getPrivateKey(QString::fromLatin1(kPin));
        delete manager;
        return key;
    }

private slots:
    void initTestCase()
    {
        m_token = makeToken();
        QVERIFY2(m_token.error.isEmpty(), qPrintable(m_token.error));
        cache()->setClock([this] { return m_now; });
    }

    void cleanup()
    {
        for (const QString &serial : cache()->serials())
            cache()->remove(serial);
        QCOMPARE(P11Module::loadedPaths(), QStringList());
    }

    void softwareKeyOutlivesItsManager()
    {
        certmaker::PkeyPtr publicKey;
        auto *manager = new A1Manager(softwareRecord(kMaster, &publicKey), QStringLiteral("Conexão"));
        cache()->put(QStringLiteral("A1"), manager->getPrivateKey(kMaster), 10);
        delete manager;

        std::shared_ptr<UnlockedKey> flowCopy = cache()->get(QStringLiteral("A1"));
        QVERIFY(signsFor(flowCopy, publicKey.get()));
        std::weak_ptr<UnlockedKey> watch = flowCopy;
        cache()->remove(QStringLiteral("A1"));
        QVERIFY(signsFor(flowCopy, publicKey.get()));
        flowCopy.reset();
        QVERIFY(watch.expired());
    }

    void tokenKeyOutlivesItsManager()
    {
        P11Core watcher;
        QVERIFY(!watcher.findModule({kModule}).isEmpty());
        cache()->put(QStringLiteral("A3"), unlockToken(), 10);
        QVERIFY(tokenLoggedIn(watcher));
        QVERIFY(signsFor(cache()->get(QStringLiteral("A3")), m_token.key.get()));

        // A second unlock of the same token, gone again, leaves the login to the cache.
        std::shared_ptr<UnlockedKey> second = unlockToken();
        QVERIFY(second);
        QCOMPARE(second->login(), cache()->get(QStringLiteral("A3"))->login());
        second.reset();
        QVERIFY(tokenLoggedIn(watcher));
        QVERIFY(signsFor(cache()->get(QStringLiteral("A3")), m_token.key.get()));

        cache()->remove(QStringLiteral("A3"));
        QVERIFY(!tokenLoggedIn(watcher));
    }

    void releasedWhenLastHolderGoes_data()
    {
        // How the cache lets go: "expire", "remove" or "replace"; whether a
        // flow still holds a copy at that moment.
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("flowHolds");

        for (const char *release : {"expire", "remove", "replace"}) {
            QTest::newRow(QByteArray(release).append(", no flow").constData()) << release << false;
            QTest::newRow(QByteArray(release).append(", flow holds").constData()) << release << true;
        }
    }

    void releasedWhenLastHolderGoes()
    {
        QFETCH(QString, release);
        QFETCH(bool, flowHolds);

        P11Core watcher;
        QVERIFY(!watcher.findModule({kModule}).isEmpty());
        m_now = 0;
        cache()->put(QStringLiteral("A3"), unlockToken(), 1);
        std::shared_ptr<UnlockedKey> flowCopy;
        if (flowHolds)
            flowCopy = cache()->get(QStringLiteral("A3"));

        if (release == QLatin1String("expire")) {
            m_now += 60000;
            cache()->releaseExpired();
        } else if (release == QLatin1String("remove")) {
            cache()->remove(QStringLiteral("A3"));
        } else {
            certmaker::PkeyPtr other = certmaker::makeRsaKey(1024);
            cache()->put(QStringLiteral("A3"), UnlockedKey::software(other.get()), 1);
        }
        QCOMPARE(tokenLoggedIn(watcher), flowHolds);
        if (flowHolds) {
            QVERIFY(signsFor(flowCopy, m_token.key.get()));
            flowCopy.reset();
            QVERIFY(!tokenLoggedIn(watcher));
        }
    }

    void moduleUnloadsWithTheLastKey()
    {
        cache()->put(QStringLiteral("A3"), unlockToken(), 10);
        QCOMPARE(P11Module::loadedPaths().size(), 1);
        QVERIFY(signsFor(cache()->get(QStringLiteral("A3")), m_token.key.get()));
        cache()->remove(QStringLiteral("A3"));
        QCOMPARE(P11Module::loadedPaths(), QStringList());
    }

private:
    Token m_token;
    qint64 m_now = 0;
};

QTEST_GUILESS_MAIN(KeyOwnershipTest)
#include "tst_keyownership.moc"
