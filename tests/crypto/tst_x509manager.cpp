// Certificate fields, PKCS#12 and stored key pairs, on certificates made here.
#include "certmaker.h"
#include "crypto/errors.h"
#include "crypto/x509manager.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

using namespace certmaker;

Q_DECLARE_METATYPE(QList<certmaker::OtherName>)
Q_DECLARE_METATYPE(QList<certmaker::NameEntry>)

namespace {

struct Warning
{
    QString message;
    QString title;
};

QString runOpenssl(const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

class TestX509Manager : public QObject
{
    Q_OBJECT

private:
    PkeyPtr m_key;
    QTemporaryDir m_dir;
    QList<Warning> m_warnings;

    X509Ptr certWith(const CertificateSpec &profile) { return makeCertificate(m_key.get(), profile); }

private slots:
    void initTestCase()
    {
        // The process starts without the legacy provider; the manager must load it.
        QVERIFY(!OSSL_PROVIDER_available(nullptr, "legacy"));
        X509Manager::instance();
        QVERIFY(OSSL_PROVIDER_available(nullptr, "legacy"));
        m_key = makeRsaKey();
        QVERIFY(m_key);
        QVERIFY(m_dir.isValid());
        X509Manager::setWarningHandler([this](const QString &message, const QString &title) {
            m_warnings.append({message, title});
        });
    }

    void init() { m_warnings.clear(); }

    void registersIcpBrasilObjects()
    {
        X509Manager *m = X509Manager::instance();
        QCOMPARE(m, X509Manager::instance());
        QCOMPARE(QString::fromLatin1(OBJ_nid2sn(m->cpfNid())), QStringLiteral("CPF"));
        QCOMPARE(QString::fromLatin1(OBJ_nid2ln(m->cnpjNid())), QStringLiteral("cnpjIdentifier"));
        QCOMPARE(OBJ_txt2nid("2.16.76.1.3.1"), m->cpfNid());
        QCOMPARE(OBJ_txt2nid("2.16.76.1.3.3"), m->cnpjNid());
    }

    void identifier_data()
    {
        QTest::addColumn<QList<OtherName>>("otherNames");
        QTest::addColumn<QString>("expected");
        const QString cpf = QStringLiteral("12345678901");
        const QString cnpj = QStringLiteral("12345678000199");
        QTest::newRow("CPF octet string") << QList<OtherName>{cpfOtherName(cpf)} << cpf;
        QTest::newRow("CPF UTF8String") << QList<OtherName>{cpfOtherName(cpf, "31121975", StringType::Utf8)} << cpf;
        QTest::newRow("CPF PrintableString")
            << QList<OtherName>{cpfOtherName(cpf, "31121975", StringType::Printable)} << cpf;
        QTest::newRow("CPF IA5String") << QList<OtherName>{cpfOtherName(cpf, "31121975", StringType::Ia5)} << cpf;
        QTest::newRow("CPF BMPString") << QList<OtherName>{cpfOtherName(cpf, "31121975", StringType::Bmp)} << cpf;
        QTest::newRow("CPF without further data")
            << QList<OtherName>{cpfOtherName(cpf, "01011980", StringType::Octet, QString())} << cpf;
        QTest::newRow("CNPJ only") << QList<OtherName>{cnpjOtherName(cnpj)} << cnpj;
        QTest::newRow("CNPJ then CPF") << QList<OtherName>{cnpjOtherName(cnpj), cpfOtherName(cpf)} << cpf;
        QTest::newRow("CPF then CNPJ") << QList<OtherName>{cpfOtherName(cpf), cnpjOtherName(cnpj)} << cpf;
        QTest::newRow("later CPF replaces earlier")
            << QList<OtherName>{cpfOtherName("11111111111"), cpfOtherName("22222222222")} << "22222222222";
        QTest::newRow("other identifiers only")
            << QList<OtherName>{{"2.16.76.1.3.6", "000000000000", StringType::Octet}} << QString();
        QTest::newRow("CPF value too short for a CPF")
            << QList<OtherName>{{"2.16.76.1.3.1", "0101198012345", StringType::Octet}} << QString();
        QTest::newRow("no subject alternative names") << QList<OtherName>{} << QString();
    }

    void identifier()
    {
        QFETCH(QList<OtherName>, otherNames);
        QFETCH(QString, expected);
        CertificateSpec profile = icpCertificate("FULANO", "99999999999");
        profile.otherNames = otherNames;
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        const QString id = X509Manager::instance()->identifier(cert.get());
        QCOMPARE(id, expected);
        QCOMPARE(id.isNull(), expected.isNull());
    }

    void nameEntries_data()
    {
        QTest::addColumn<QList<NameEntry>>("subject");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QList<NameEntry> icp = icpCertificate("MARIA DE SOUZA", "12345678901").subject;
        QTest::newRow("CN keeps the number") << icp << "CN"
                                             << "MARIA DE SOUZA:12345678901";
        QTest::newRow("O") << icp << "O"
                           << "ICP-Brasil";
        QTest::newRow("C printable") << icp << "C"
                                     << "BR";
        QTest::newRow("absent attribute") << icp << "L" << QString();
        QTest::newRow("second OU wins") << QList<NameEntry>{{"OU", "Primeira"}, {"OU", "Segunda"}, {"CN", "X"}} << "OU"
                                        << "Segunda";
        QTest::newRow("accented UTF8String") << QList<NameEntry>{{"CN", QStringLiteral("JOÃO DA CONCEIÇÃO:123")}}
                                             << "CN" << QStringLiteral("JOÃO DA CONCEIÇÃO:123");
        QTest::newRow("accented BMPString") << QList<NameEntry>{{"CN", QStringLiteral("JOSÉ ÁVILA"), StringType::Bmp}}
                                            << "CN" << QStringLiteral("JOSÉ ÁVILA");
        QTest::newRow("attribute without short name")
            << QList<NameEntry>{{"CN", "X"}, {"2.16.76.1.99.1", "abc"}} << "2.16.76.1.99.1"
            << "abc";
    }

    void nameEntries()
    {
        QFETCH(QList<NameEntry>, subject);
        QFETCH(QString, key);
        QFETCH(QString, value);
        CertificateSpec profile = icpCertificate("X", "1");
        profile.subject = subject;
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        const QMap<QString, QString> entries = X509Manager::instance()->subjectEntries(cert.get());
        QCOMPARE(entries.value(key), value);
        QCOMPARE(entries.contains(key), !value.isNull());
    }

    void issuerAndSubjectText()
    {
        PkeyPtr caKey = makeRsaKey();
        X509Ptr ca = makeCertificate(caKey.get(), caCertificate("AC EXEMPLO v5"));
        QVERIFY(ca);
        CertificateSpec profile = icpCertificate("MARIA DE SOUZA", "12345678901");
        profile.issuerCertificate = ca.get();
        profile.issuerKey = caKey.get();
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        X509Manager *m = X509Manager::instance();
        QCOMPARE(m->issuerEntries(cert.get()).value("CN"), QStringLiteral("AC EXEMPLO v5"));
        QCOMPARE(m->issuerEntries(cert.get()).value("O"), QStringLiteral("ICP-Brasil"));
        QCOMPARE(m->subjectText(cert.get()),
                 QStringLiteral("C=BR, O=ICP-Brasil, OU=Pessoa Fisica A1, CN=MARIA DE SOUZA:12345678901"));
        QCOMPARE(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1);
    }

    void serialHex_data()
    {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leading zero nibble") << QByteArray("0a1b2c") << "0A1B2C";
        QTest::newRow("top bit set") << QByteArray("ff01") << "FF01";
        QTest::newRow("one byte") << QByteArray("07") << "07";
        QTest::newRow("sixteen bytes") << QByteArray("5e3f0000000000000000000000c0ffee")
                                       << "5E3F0000000000000000000000C0FFEE";
    }

    void serialHex()
    {
        QFETCH(QByteArray, serial);
        QFETCH(QString, expected);
        CertificateSpec profile = icpCertificate("X", "1");
        profile.serialHex = serial;
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        QCOMPARE(X509Manager::instance()->serialHex(cert.get()), expected);
        // The same digits as OpenSSL prints.
        QVERIFY(runOpenssl({"x509", "-noout", "-serial", "-in", writePem(cert.get())}).contains("serial=" + expected));
    }

    void notAfter_data()
    {
        QTest::addColumn<QByteArray>("asn1");
        QTest::addColumn<qint64>("epoch");
        QTest::newRow("UTCTime 49 is 2049") << QByteArray("491231235959Z") << qint64(2524607999);
        QTest::newRow("UTCTime 70 is 1970") << QByteArray("700101000000Z") << qint64(0);
        QTest::newRow("UTCTime 69 is 2069") << QByteArray("690630120000Z") << qint64(3139819200);
        QTest::newRow("UTCTime 99 is 1999") << QByteArray("991231235959Z") << qint64(946684799);
        QTest::newRow("GeneralizedTime") << QByteArray("20500101000000Z") << qint64(2524608000);
        // A local time that did not exist in Sao Paulo (DST start); still a UTC time.
        QTest::newRow("local DST gap") << QByteArray("181104003000Z") << qint64(1541291400);
    }

    void notAfter()
    {
        QFETCH(QByteArray, asn1);
        QFETCH(qint64, epoch);
        CertificateSpec profile = icpCertificate("X", "1");
        profile.notBeforeText = "700101000000Z";
        profile.notAfterText = asn1;
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        const QDateTime end = X509Manager::instance()->notAfter(cert.get());
        QVERIFY(end.isValid());
        QCOMPARE(end.timeSpec(), Qt::UTC);
        QCOMPARE(end.toSecsSinceEpoch(), epoch);
        QCOMPARE(end.toString(Qt::ISODate), QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC).toString(Qt::ISODate));
    }

    void pkcs12_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("result"); // pair, none, password
        QTest::addColumn<QString>("warning");
        QTest::newRow("modern") << "modern"
                                << "s3nh@"
                                << "pair" << QString();
        QTest::newRow("legacy RC2/3DES") << "legacy"
                                         << "s3nh@"
                                         << "pair" << QString();
        QTest::newRow("empty password") << "modern-empty"
                                        << ""
                                        << "pair" << QString();
        QTest::newRow("modern wrong password") << "modern"
                                               << "errada"
                                               << "password" << QString();
        QTest::newRow("legacy wrong password") << "legacy"
                                               << "errada"
                                               << "password" << QString();
        QTest::newRow("no private key") << "nokey"
                                        << "s3nh@"
                                        << "none"
                                        << "O arquivo não contém a chave privada";
        QTest::newRow("no certificate") << "nocert"
                                        << "s3nh@"
                                        << "none"
                                        << "O arquivo não contém o certificado de usuário";
        QTest::newRow("PEM, not a PKCS#12") << "pem"
                                            << "s3nh@"
                                            << "none"
                                            << "O arquivo não é o pkcs12";
        QTest::newRow("empty file") << "empty"
                                    << "s3nh@"
                                    << "none"
                                    << "O arquivo não é o pkcs12";
        QTest::newRow("missing file") << "missing"
                                      << "s3nh@"
                                      << "none"
                                      << "Não foi possível abrir o arquivo do certificado";
    }

    void pkcs12()
    {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(QString, result);
        QFETCH(QString, warning);
        CertificateSpec profile = icpCertificate("MARIA DE SOUZA", "12345678901");
        profile.serialHex = "0C0FFEE1";
        X509Ptr cert = certWith(profile);
        QVERIFY(cert);
        QByteArray content;
        if (kind == "modern")
            content = makePkcs12(m_key.get(), cert.get(), "s3nh@");
        else if (kind == "modern-empty")
            content = makePkcs12(m_key.get(), cert.get(), "");
        else if (kind == "legacy")
            content = makePkcs12(m_key.get(), cert.get(), "s3nh@", Pkcs12Encryption::Legacy);
        else if (kind == "nokey")
            content = makePkcs12(nullptr, cert.get(), "s3nh@");
        else if (kind == "nocert")
            content = makePkcs12(m_key.get(), nullptr, "s3nh@");
        else if (kind == "pem")
            content = certificatePem(cert.get());
        if (kind != "empty" && kind != "missing")
            QVERIFY(!content.isEmpty());
        const QString path = m_dir.filePath(kind + ".p12");
        if (kind != "missing")
            QVERIFY(writeFile(path, content));
        if (kind == "legacy") // really an RC2 file
            QVERIFY(runOpenssl({"pkcs12", "-info", "-noout", "-legacy", "-passin", "pass:s3nh@", "-in", path})
                        .contains("RC2"));

        std::unique_ptr<KeyPair> pair;
        bool passwordError = false;
        try {
            pair = X509Manager::instance()->loadPkcs12(path, password);
        } catch (const PasswordError &e) {
            passwordError = true;
            QCOMPARE(e.code, 1);
            QCOMPARE(e.message, QStringLiteral("Senha do certificado inválida"));
        }
        QCOMPARE(passwordError, result == "password");
        QCOMPARE(bool(pair), result == "pair");
        if (pair) {
            QVERIFY(pair->privateKey && pair->certificate);
            QCOMPARE(X509Manager::instance()->serialHex(pair->certificate.get()), QStringLiteral("0C0FFEE1"));
            QCOMPARE(X509_check_private_key(pair->certificate.get(), pair->privateKey.get()), 1);
        }
        if (warning.isEmpty()) {
            QVERIFY(m_warnings.isEmpty());
        } else {
            QCOMPARE(m_warnings.size(), 1);
            QCOMPARE(m_warnings.first().message, warning);
            QCOMPARE(m_warnings.first().title, QStringLiteral("Importação"));
        }
    }

    void storedKeyPairRoundTrip()
    {
        X509Ptr cert = certWith(icpCertificate("ANA", "12345678901"));
        X509Manager *m = X509Manager::instance();
        const QString certPem = m->certificatePem(cert.get());
        const QString keyPem = m->privateKeyPem(m_key.get(), QStringLiteral("chave"));
        QVERIFY(certPem.startsWith("-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(keyPem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));

        // Other tools read it with the pass phrase, as PKCS#8 under AES-256-CBC.
        const QString keyPath = m_dir.filePath("stored.pem");
        QVERIFY(writeFile(keyPath, keyPem.toLatin1()));
        QVERIFY(runOpenssl({"asn1parse", "-in", keyPath}).contains("aes-256-cbc"));
        int exitCode = -1;
        runOpenssl({"pkey", "-noout", "-in", keyPath, "-passin", "pass:chave"}, &exitCode);
        QCOMPARE(exitCode, 0);

        std::unique_ptr<KeyPair> pair = m->loadKeyPair(certPem, keyPem, QStringLiteral("chave"));
        QVERIFY(pair);
        QCOMPARE(EVP_PKEY_eq(pair->privateKey.get(), m_key.get()), 1);
        QCOMPARE(X509_cmp(pair->certificate.get(), cert.get()), 0);
        QVERIFY(m_warnings.isEmpty());
    }

    void storedKeyPairFailures()
    {
        X509Ptr cert = certWith(icpCertificate("ANA", "12345678901"));
        X509Manager *m = X509Manager::instance();
        const QString certPem = m->certificatePem(cert.get());
        const QString keyPem = m->privateKeyPem(m_key.get(), QStringLiteral("chave"));
        for (const QString &pem : {keyPem, QString("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"), QString()}) {
            try {
                m->loadKeyPair(certPem, pem, QStringLiteral("outra"));
                QFAIL("a wrong pass phrase or a damaged key must throw");
            } catch (const PasswordError &e) {
                QCOMPARE(e.code, 1);
                QCOMPARE(e.message, QStringLiteral("Senha inválida"));
            }
        }
        QVERIFY(m_warnings.isEmpty());
        QVERIFY(!m->loadKeyPair(QStringLiteral("not a certificate"), keyPem, QStringLiteral("chave")));
        QCOMPARE(m_warnings.size(), 1);
        QCOMPARE(m_warnings.first().message,
                 QStringLiteral("Error ao ler o certificado de usuário, tente importa-lo novamente."));
        QCOMPARE(m_warnings.first().title, QStringLiteral("Aviso"));
    }

    // Later tests compare the ICP-Brasil policy without its last arc.
    void fixturePolicy()
    {
        X509Ptr cert = certWith(icpCertificate("ANA", "12345678901"));
        const openssl::PoliciesPtr policies(static_cast<CERTIFICATEPOLICIES *>(
            X509_get_ext_d2i(cert.get(), NID_certificate_policies, nullptr, nullptr)));
        QVERIFY(policies);
        QCOMPARE(sk_POLICYINFO_num(policies.get()), 1);
        char oid[64] = {};
        OBJ_obj2txt(oid, sizeof oid, sk_POLICYINFO_value(policies.get(), 0)->policyid, 1);
        QCOMPARE(QByteArray(oid), QByteArray(kPolicyA1) + ".9");
    }

    void nullCertificate()
    {
        X509Manager *m = X509Manager::instance();
        QVERIFY(m->identifier(nullptr).isNull());
        QVERIFY(m->subjectEntries(nullptr).isEmpty());
        QVERIFY(!m->notAfter(nullptr).isValid());
        QVERIFY(m->certificatePem(nullptr).isEmpty());
    }

private:
    QString writePem(X509 *cert)
    {
        const QString path = m_dir.filePath("cert.pem");
        writeFile(path, certificatePem(cert));
        return path;
    }
};

QTEST_GUILESS_MAIN(TestX509Manager)
#include "tst_x509manager.moc"
