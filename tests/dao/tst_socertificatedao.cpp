/*
 * Exercises SOCertificateDAO and the functions that bind and remove store certificates, using a
 * store and a registry kept under a temporary directory. Certificates are made on the spot from
 * one shared RSA key, put into the store with or without that key, and then read back through the
 * DAO. initTestCase() must redirect the platform root before anything opens the store, and init()
 * empties the store before each test, so exact counts can be checked. The registry is not emptied
 * by init(); otpSecret() clears it itself.
 */
#include "certmaker.h"
#include "testhome.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"
#include "dao/socertificatedao.h"

#include "certstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/sha.h>

using namespace certmaker;

namespace {

// Bridges Qt's byte arrays to the vectors that the platform store takes.
std::vector<unsigned char> toBytes(const QByteArray &data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

} // namespace

class SOCertificateDAOTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;
    QSqlDatabase m_handle;
    // Made once, as generating RSA keys is slow; all certificates in these tests are built on it,
    // so they differ by content and serial, not by key.
    PkeyPtr m_key = makeRsaKey();

    // The next opening of the store finds no directory and so no entries; the registry beside it
    // stays.
    void clearStore() { QDir(m_root.path() + "/user/store").removeRecursively(); }

    // Adds a certificate to the store: with its key (through a PKCS#12
    // import) or without.
    X509Ptr addToStore(CertificateSpec profile, bool withKey)
    {
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        auto store = platform::CertStore::openCurrentUser();
        if (withKey) {
            // The same password must pack and unpack the key. This route brings the private key
            // into the store along with the certificate.
            store->importPkcs12(toBytes(makePkcs12(m_key.get(), cert.get(), "senha")), "senha");
        } else {
            // Only the DER form of the certificate goes in here, so the entry has no private key
            // and should be reported as "Chave Indisponível".
            store->add(*platform::CertContext::fromDer(toBytes(certificateDer(cert.get()))),
                       platform::AddDisposition::AddAlways);
        }
        return cert;
    }

private slots:
    void initTestCase()
    {
        // Both variables are set before the first use of the store or of the data directory.
        // Otherwise the tests could reach the real data of the user who runs them.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_root.path() + "/xdg").toUtf8());
        TestHome::remove();
        Database(m_handle).openDatabase();
        Config::instance();
    }

    void init() { clearStore(); }

    // Rows with listed false leave type and status empty, because listing() returns before
    // comparing them.
    void listing_data()
    {
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<QStringList>("policies");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("status");
        const QString icp = "ICP-Brasil";
        QTest::newRow("A1 policy") << icp << QStringList{"2.16.76.1.2.1.9"} << false << true << true << "A1"
                                   << "";
        QTest::newRow("A3 policy") << icp << QStringList{"2.16.76.1.2.3.5"} << false << true << true << "A3"
                                   << "";
        // The type is not simply the arc's digit: 2.16.76.1.2.4 is expected as "A1", like
        // 2.16.76.1.2.1, while 2.16.76.1.2.3 gives "A3".
        QTest::newRow("A4 policy") << icp << QStringList{"2.16.76.1.2.4.1"} << false << true << true << "A1"
                                   << "";
        // Differs from "ICP-Brasil" in letter case alone, so the organisation has to match
        // exactly.
        QTest::newRow("other organisation")
            << "ICP-BRASIL" << QStringList{"2.16.76.1.2.1.9"} << false << true << false << ""
            << "";
        // Both policies lie under arcs that are listed when they stand alone; having two of them
        // is what keeps the certificate out.
        QTest::newRow("two policies") << icp << QStringList{"2.16.76.1.2.1.9", "2.16.76.1.2.3.1"} << false << true
                                      << false << ""
                                      << "";
        QTest::newRow("no policy") << icp << QStringList{} << false << true << false << ""
                                   << "";
        QTest::newRow("other policy") << icp << QStringList{"2.16.76.1.9.1.1"} << false << true << false << ""
                                      << "";
        QTest::newRow("expired") << icp << QStringList{"2.16.76.1.2.1.9"} << true << true << true << "A1"
                                 << "Expirado";
        QTest::newRow("no key") << icp << QStringList{"2.16.76.1.2.1.9"} << false << false << true << "A1"
                                << "Chave Indisponível";
        // When both faults apply, the missing key wins over the expiry and is the only one shown.
        QTest::newRow("expired, no key") << icp << QStringList{"2.16.76.1.2.1.9"} << true << false << true << "A1"
                                         << "Chave Indisponível";
    }

    void listing()
    {
        QFETCH(QString, organisation);
        QFETCH(QStringList, policies);
        QFETCH(bool, expired);
        QFETCH(bool, withKey);
        QFETCH(bool, listed);
        QFETCH(QString, type);
        QFETCH(QString, status);
        CertificateSpec profile = icpCertificate("MARIA DE SOUZA", "12345678901");
        // Taken by reference, so the change reaches the profile itself; the other subject entries
        // keep their values.
        for (NameEntry &entry : profile.subject)
            if (entry.field == "O")
                entry.value = organisation;
        profile.policies = policies;
        // The leading zero matters: the record must give back "0A1B2C3D", not "A1B2C3D".
        profile.serialHex = "0A1B2C3D";
        if (expired) {
            // The start moves back as well, so that the period stays well formed: it began 30 days
            // ago and ended 5 seconds ago.
            profile.notBefore = QDateTime::currentDateTimeUtc().addDays(-30);
            profile.notAfter = QDateTime::currentDateTimeUtc().addSecs(-5);
        }
        addToStore(profile, withKey);
        const QList<CertificateDAO> records = SOCertificateDAO().findAll();
        // The store was emptied by init(), so the only candidate is the certificate just added.
        QCOMPARE(records.size(), listed ? 1 : 0);
        if (!listed)
            return;
        const CertificateDAO &record = records.first();
        QCOMPARE(record.type, type);
        QCOMPARE(record.statusDescription, status);
        QCOMPARE(record.serial, QString("0A1B2C3D"));
        QCOMPARE(record.common_name, QString("MARIA DE SOUZA"));
        QCOMPARE(record.identifier, QString("12345678901"));
        QCOMPARE(record.issuer, QString("AC TESTE"));
        QVERIFY(record.certificate.startsWith("-----BEGIN CERTIFICATE-----"));
    }

    void providerBoundIsNotListed()
    {
        CertificateSpec profile = icpCertificate("JOSE DA SILVA", "98765432100");
        profile.serialHex = "55AA";
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        const QString base64 = QString::fromLatin1(certificateDer(cert.get()).toBase64());
        // Only the certificate is passed, not its key; the entry gets provider data that names
        // where the key is to be found. That binding keeps it out of findAll().
        QVERIFY(importStoreCertificate(base64, "55AA"));
        QVERIFY(SOCertificateDAO().findAll().isEmpty());
        const auto stored = platform::CertStore::openCurrentUser()->certificates();
        QCOMPARE(stored.size(), size_t(1));
        const auto info = platform::CertStore::openCurrentUser()->keyProviderInfo(stored.front());
        QVERIFY(info);
        // The container name ends with the serial given to the import, here "55AA", so each serial
        // leads to its own container.
        QCOMPARE(QString::fromStdString(info->container), QString("va-zovov55AA"));
        QCOMPARE(QString::fromStdString(info->providerName), QString("Osmirandel AP Provider"));
        // The literals carry the u suffix because QCOMPARE wants both sides to be of the same
        // type.
        QCOMPARE(info->providerType, 1u);
        QCOMPARE(info->flags, 1u);
        QCOMPARE(info->keySpec, 3u);
        // Found by serial all the same: the signer flows ask the store first.
        QCOMPARE(SOCertificateDAO().findBySerial("55AA").serial, QString("55AA"));
    }

    // Importing does not look for an equal entry, and each removal takes one. The count goes 0, 1,
    // 2 with the imports and 1, 0 with the removals, so the third removal finds nothing and
    // answers false.
    void bindingTwiceThenRemoving()
    {
        X509Ptr cert = makeCertificate(m_key.get(), icpCertificate("ANA", "11122233344"));
        const QString base64 = QString::fromLatin1(certificateDer(cert.get()).toBase64());
        QVERIFY(importStoreCertificate(base64, "01"));
        QVERIFY(importStoreCertificate(base64, "01"));
        QCOMPARE(platform::CertStore::openCurrentUser()->certificates().size(), size_t(2));
        QVERIFY(removeStoreCertificate(base64));
        QCOMPARE(platform::CertStore::openCurrentUser()->certificates().size(), size_t(1));
        QVERIFY(removeStoreCertificate(base64));
        QVERIFY(!removeStoreCertificate(base64));
        // Input that yields no certificate must be refused with false.
        QVERIFY(!importStoreCertificate("not base64 of a certificate", "01"));
    }

    void importThenSign()
    {
        QTemporaryDir dir;
        CertificateSpec profile = icpCertificate("CARLA NUNES", "12312312312");
        profile.serialHex = "7F01";
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        const QString path = dir.filePath("carla.p12");
        // The password holds a non-ASCII letter on purpose of the check: PKCS#12 derives keys from
        // the password as UTF-16, so a wrong conversion from "ç" would make the right password
        // fail.
        QVERIFY(writeFile(path, makePkcs12(m_key.get(), cert.get(), "çenha", Pkcs12Encryption::Legacy)));
        // Tried while the store is still empty, so the failure can come only from the password and
        // not from an entry already present.
        QVERIFY(!SOCertificateDAO().importPkcs12(QUrl::fromLocalFile(path).toString(), "errada"));
        QVERIFY(SOCertificateDAO().importPkcs12(QUrl::fromLocalFile(path).toString(), "çenha"));
        QVERIFY(!SOCertificateDAO().importPkcs12(QUrl::fromLocalFile(dir.filePath("none.p12")).toString(), "x"));

        const QByteArray digest = QCryptographicHash::hash("documento", QCryptographicHash::Sha256);
        // signHash() takes the finished digest in base64, not the document, and finds the key by
        // the certificate's serial. The answer is base64 too and is decoded before the check
        // against the certificate.
        const QString signature = SOCertificateDAO().signHash(QString::fromLatin1(digest.toBase64()), "7F01");
        QVERIFY(!signature.isEmpty());
        QVERIFY(verifySignature(cert.get(), digest, QByteArray::fromBase64(signature.toLatin1())));

        // isNull() is used because Qt compares a null QString equal to an empty one, so QCOMPARE
        // could not show that an unknown serial gives null.
        QVERIFY(SOCertificateDAO().signHash(QString::fromLatin1(digest.toBase64()), "FFFF").isNull());
        // 20 bytes, where a SHA-256 digest has 32; the serial is known, so the length alone makes
        // signHash() give an empty result.
        const QString shortHash = QString::fromLatin1(QByteArray(20, 'x').toBase64());
        QCOMPARE(SOCertificateDAO().signHash(shortHash, "7F01"), QString(""));
    }

    void commonNameWithoutAlternativeNames()
    {
        CertificateSpec profile = icpCertificate("PEDRO ALVES", "55566677788");
        // With the alternative names gone, the name and the identifier must still be found in the
        // rest of the certificate.
        profile.otherNames.clear();
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        // These static functions read the certificate directly, so nothing has to be in the store.
        const CertificateDAO record = SOCertificateDAO::toCertificateDAO(cert.get());
        QCOMPARE(record.common_name, QString("PEDRO ALVES"));
        QCOMPARE(record.identifier, QString("55566677788"));
        QCOMPARE(SOCertificateDAO::policies(cert.get()), QString("2.16.76.1.2.1"));
        QCOMPARE(SOCertificateDAO::organization(cert.get()), QString("ICP-Brasil"));
    }

    void otpSecret()
    {
        // init() clears only the store, so a secret kept by an earlier call would otherwise answer
        // the first readSecret().
        QDir(m_root.path() + "/user/registry").removeRecursively();
        QCOMPARE(SOCertificateDAO().readSecret(), QString());
        QVERIFY(SOCertificateDAO().saveOtpSecret("segredo-otp-123"));
        QCOMPARE(SOCertificateDAO().readSecret(), QString("segredo-otp-123"));
        // Kept protected: the clear text is nowhere under the registry.
        QDirIterator it(m_root.path() + "/user/registry", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            file.open(QIODevice::ReadOnly);
            QVERIFY(!file.readAll().contains("segredo-otp-123"));
        }
    }
};

// The application object comes first, before the test object, whose members already create a
// directory and a key when it is constructed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SOCertificateDAOTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_socertificatedao.moc"
