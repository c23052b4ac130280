// The certificate record and the certificate table's own data access.
#include "testhome.h"
#include "core/config.h"
#include "core/logging.h"
#include "crypto/keypair.h"
#include "crypto/x509manager.h"
#include "dao/certificatedao.h"
#include "dao/database.h"
#include "recordingutils.h"
#include "certmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimer>

namespace {

int rowCount(const QString &where = QStringLiteral("1"))
{
    QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM certificate WHERE ") + where);
    query.next();
    return query.value(0).toInt();
}

QList<CertificateDAO> storedRows()
{
    QList<CertificateDAO> rows;
    QSqlQuery query(QStringLiteral("SELECT * FROM certificate ORDER BY id"));
    const QSqlRecord layout = query.record();
    while (query.next())
        rows.append(CertificateDAO::fromQuery(query, layout));
    return rows;
}

QString storedText(const QString &column, const QString &serial)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT %1, typeof(%1) FROM certificate WHERE serial = ?").arg(column));
    query.addBindValue(serial);
    query.exec();
    if (!query.next())
        return QStringLiteral("<no row>");
    return query.value(1).toString() + QLatin1Char(':') + query.value(0).toString();
}

CertificateDAO sampleRecord(const QString &serial)
{
    CertificateDAO record;
    record.serial = serial;
    record.certificate = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    record.common_name = QStringLiteral("Maria de Souza");
    record.identifier = QStringLiteral("12345678901");
    record.subject = QStringLiteral("CN=MARIA DE SOUZA:12345678901, O=ICP-Brasil");
    record.issuer = QStringLiteral("AC TESTE");
    record.type = QStringLiteral("A1");
    record.pkey = QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    record.validity = QDateTime(QDate(2030, 5, 1), QTime(10, 0, 0), Qt::UTC);
    return record;
}

} // namespace

class CertificateDAOTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

    void emptyTable()
    {
        QSqlQuery(QStringLiteral("DELETE FROM certificate"));
        popups().takeWarnings();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestHome::open(m_handle));
        popups().takeWarnings();
    }

    void formatName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("accents and da") << "JOÃO DA SILVA"
                                        << "João da Silva";
        QTest::newRow("de and do stay") << "PEDRO DE OLIVEIRA DO CARMO"
                                        << "Pedro de Oliveira do Carmo";
        QTest::newRow("dos is a name") << "MARIA DOS SANTOS"
                                       << "Maria Dos Santos";
        QTest::newRow("two blanks kept") << "ANA  MARIA"
                                         << "Ana  Maria";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("one letter") << "x"
                                    << "X";
        QTest::newRow("leading blank") << " ANA"
                                       << " Ana";
        QTest::newRow("first letter accented") << "ÉRICA ÁVILA"
                                               << "Érica Ávila";
        QTest::newRow("mixed case in") << "mArIa"
                                       << "Maria";
    }

    void formatName()
    {
        QFETCH(QString, name);
        QFETCH(QString, formatted);
        CertificateDAO::formatName(name);
        QCOMPARE(name, formatted);
    }

    void fromProviderListing_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("issuerDn");
        QTest::addColumn<QString>("notAfter");
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QDateTime>("validity");
        const QDateTime expected(QDate(2027, 3, 1), QTime(14, 5, 9), Qt::UTC);
        QTest::newRow("icp subject") << "CN=MARIA DE SOUZA:12345678901, OU=Pessoa Fisica A1, O=ICP-Brasil, C=BR"
                                     << "CN=AC EXEMPLO, O=ICP-Brasil, C=BR"
                                     << "2027-03-01T14:05:09Z"
                                     << "Maria de Souza"
                                     << "AC EXEMPLO, O=ICP-Brasil, C=BR" << expected;
        QTest::newRow("no colon keeps the rest") << "CN=JOSE LIMA, O=ICP-Brasil"
                                                 << "O=X, CN=AC: RAIZ"
                                                 << "2027-03-01T14:05:09Z"
                                                 << "Jose Lima, O=icp-brasil"
                                                 << "AC" << expected;
        QTest::newRow("second CN ends the piece") << "CN=ANA:1, CN=OUTRA"
                                                  << "CN=AC UM CN=AC DOIS"
                                                  << "2027-03-01T14:05:09Z"
                                                  << "Ana"
                                                  << "AC UM " << expected;
        QTest::newRow("no CN, other date form") << "O=ICP-Brasil"
                                                << ""
                                                << "2027-03-01 14:05:09"
                                                << ""
                                                << "" << QDateTime();
    }

    void fromProviderListing()
    {
        QFETCH(QString, subject);
        QFETCH(QString, issuerDn);
        QFETCH(QString, notAfter);
        PSCCertificate listing;
        listing.serial_number = QStringLiteral("prov-serial-1");
        listing.subject_dn = subject;
        listing.issuer_dn = issuerDn;
        listing.not_after = notAfter;
        listing.certificate = QStringLiteral("MIIcloud");
        const CertificateDAO record(listing, QStringLiteral("12345678901"), QStringLiteral("BIRDID"));
        QTEST(record.common_name, "commonName");
        QTEST(record.issuer, "issuer");
        QFETCH(QDateTime, validity);
        QCOMPARE(record.validity, validity);
        if (validity.isValid())
            QCOMPARE(record.validity.timeSpec(), Qt::UTC);
        QCOMPARE(record.type, QString("HSM"));
        QCOMPARE(record.psc, QString("BIRDID"));
        QCOMPARE(record.identifier, QString("12345678901"));
        QCOMPARE(record.serial, QString("prov-serial-1"));
        QCOMPARE(record.subject, subject);
        QCOMPARE(record.certificate, QString("MIIcloud"));
        QVERIFY(record.pkey.isEmpty());
        QVERIFY(!record.privateKey);
    }

    void fromSoftwareCertificate()
    {
        auto key = certmaker::makeRsaKey();
        auto profile = certmaker::icpCertificate(QStringLiteral("JOÃO DA SILVA"), QStringLiteral("98765432100"));
        profile.serialHex = "0A1B2C";
        profile.notAfter = QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59), Qt::UTC);
        auto cert = certmaker::makeCertificate(key.get(), profile);
        QVERIFY(cert);

        CertificateDAO record;
        {
            const KeyPair pair(openssl::newReference(key.get()), openssl::newReference(cert.get()));
            record = CertificateDAO(pair, QStringLiteral("frase"));
        }
        QCOMPARE(record.common_name, QString("João da Silva"));
        QCOMPARE(record.identifier, QString("98765432100"));
        QCOMPARE(record.serial, QString("0A1B2C"));
        QCOMPARE(record.issuer, QString("AC TESTE"));
        QCOMPARE(record.type, QString("A1"));
        QCOMPARE(record.validity, profile.notAfter);
        QCOMPARE(record.certificate.toUtf8(), certmaker::certificatePem(cert.get()));
        QVERIFY(record.subject.contains("DA SILVA:98765432100"));
        QVERIFY(record.pkey.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        // The stored key opens with the pass phrase it was written under.
        auto reloaded = X509Manager::instance()->loadKeyPair(record.certificate, record.pkey, QStringLiteral("frase"));
        QVERIFY(reloaded && reloaded->privateKey);
        QCOMPARE(EVP_PKEY_eq(reloaded->privateKey.get(), key.get()), 1);
        QCOMPARE(record.key(), key.get());
    }

    // Copies share the key; neither the pair going away nor any copy going
    // away frees it under another copy (run under AddressSanitizer).
    void privateKeyOwnership()
    {
        auto key = certmaker::makeRsaKey();
        auto cert = certmaker::makeCertificate(key.get(), certmaker::icpCertificate("ANA", "11122233344"));
        EVP_PKEY *raw = key.get();
        CertificateDAO outer;
        {
            auto pair = std::make_unique<KeyPair>(std::move(key), std::move(cert));
            CertificateDAO first(*pair, QStringLiteral("p"));
            pair.reset();
            CertificateDAO second = first;
            {
                CertificateDAO third(second);
                third = first;
            }
            outer = second;
            first = CertificateDAO();
            QVERIFY(!first.key());
        }
        QCOMPARE(outer.key(), raw);
        QCOMPARE(EVP_PKEY_get_bits(outer.key()), 2048);
        QCOMPARE(outer.privateKey.use_count(), 1L);

        CertificateDAO::setConnectionCertificate(outer);
        outer = CertificateDAO();
        QCOMPARE(EVP_PKEY_get_bits(CertificateDAO::getConnectionCertificate().key()), 2048);
        CertificateDAO::clearConnectionCertificate();

        CertificateDAO nullKey;
        nullKey.setPrivateKey(nullptr);
        QVERIFY(!nullKey.privateKey);
    }

    void validityStoredAsUtc_data()
    {
        QTest::addColumn<QDateTime>("validity");
        QTest::addColumn<QString>("stored");
        QTest::newRow("three hours behind")
            << QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::OffsetFromUTC, -3 * 3600) << "2026-03-01T17:05:09Z";
        QTest::newRow("local, TZ three hours behind")
            << QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::LocalTime) << "2026-03-01T17:05:09Z";
        QTest::newRow("crosses the year")
            << QDateTime(QDate(2026, 12, 31), QTime(22, 30, 0), Qt::LocalTime) << "2027-01-01T01:30:00Z";
        QTest::newRow("utc") << QDateTime(QDate(2026, 3, 1), QTime(0, 0, 1), Qt::UTC) << "2026-03-01T00:00:01Z";
        QTest::newRow("null validity") << QDateTime() << "";
    }

    void validityStoredAsUtc()
    {
        QFETCH(QDateTime, validity);
        QFETCH(QString, stored);
        emptyTable();
        CertificateDAO record = sampleRecord(QStringLiteral("AA01"));
        record.validity = validity;
        QVERIFY(CertificateDAO::insert(record));
        QCOMPARE(storedText(QStringLiteral("validity"), QStringLiteral("AA01")), QString("text:") + stored);
        const CertificateDAO back = storedRows().value(0);
        QCOMPARE(back.validity, validity);
        if (validity.isValid()) {
            QCOMPARE(back.validity.timeSpec(), Qt::UTC);
            QCOMPARE(back.validityText(), validity.toUTC().toString("dd/MM/yyyy hh:mm:ss"));
        }
        QVERIFY(popups().takeWarnings().isEmpty());
    }

    void roundTripThroughTable()
    {
        emptyTable();
        CertificateDAO record = sampleRecord(QStringLiteral("0A1B2C"));
        record.psc = QStringLiteral("VIDAAS");
        record.token_serial = QStringLiteral("tk");
        record.token_driver = QStringLiteral("lib.so");
        record.statusDescription = QStringLiteral("Expirado");
        record.certificateConnection = true;
        QVERIFY(CertificateDAO::insert(record));
        const QList<CertificateDAO> rows = storedRows();
        QCOMPARE(rows.size(), 1);
        const CertificateDAO &back = rows.first();
        QVERIFY(back.id > 0);
        for (const auto &pair : QList<QPair<QString, QString>>{{back.serial, record.serial},
                                                               {back.certificate, record.certificate},
                                                               {back.common_name, record.common_name},
                                                               {back.identifier, record.identifier},
                                                               {back.subject, record.subject},
                                                               {back.issuer, record.issuer},
                                                               {back.type, record.type},
                                                               {back.pkey, record.pkey},
                                                               {back.psc, record.psc},
                                                               {back.token_serial, record.token_serial},
                                                               {back.token_driver, record.token_driver}})
            QCOMPARE(pair.first, pair.second);
        QCOMPARE(back.validity, record.validity);
        // Memory-only fields are not stored.
        QVERIFY(back.statusDescription.isEmpty());
        QVERIFY(!back.certificateConnection);
        QCOMPARE(storedText(QStringLiteral("warnexpiring"), record.serial), QString("integer:1"));
    }

    // Empty or null texts are bound as empty texts, so the NOT NULL columns
    // take them and nothing is mistaken for a duplicate.
    void emptyTextFieldsInsert()
    {
        emptyTable();
        CertificateDAO cloud;
        cloud.serial = QStringLiteral("cloud-1");
        cloud.type = QStringLiteral("HSM");
        QVERIFY(CertificateDAO::insert(cloud));
        CertificateDAO withEmpty = cloud;
        withEmpty.serial = QStringLiteral("cloud-2");
        withEmpty.certificate = QStringLiteral("");
        QVERIFY(CertificateDAO::insert(withEmpty));
        QCOMPARE(rowCount(), 2);
        QVERIFY(popups().takeWarnings().isEmpty());
        for (const char *column : {"certificate", "identifier", "common_name", "validity", "subject", "issuer",
                                   "token_serial", "token_driver", "psc", "pkey"})
            QCOMPARE(storedText(QLatin1String(column), QStringLiteral("cloud-1")), QString("text:"));
    }

    void duplicateSerial()
    {
        emptyTable();
        QVERIFY(CertificateDAO::insert(sampleRecord(QStringLiteral("D0D0"))));
        QVERIFY(popups().takeWarnings().isEmpty());
        CertificateDAO again = sampleRecord(QStringLiteral("D0D0"));
        again.common_name = QStringLiteral("Outra Pessoa");
        QVERIFY(!CertificateDAO::insert(again));
        const QList<RecordingUtils::Popup> shown = popups().takeWarnings();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, QString("Importação"));
        QCOMPARE(shown.first().message, QString("Certificado já importado"));
        QCOMPARE(rowCount(), 1);
        QCOMPARE(storedRows().first().common_name, QString("Maria de Souza"));
    }

    void removeAndDisableWarning()
    {
        emptyTable();
        QVERIFY(CertificateDAO::insert(sampleRecord(QStringLiteral("AB"))));
        QVERIFY(CertificateDAO::insert(sampleRecord(QStringLiteral("ab"))));
        QVERIFY(CertificateDAO::insert(sampleRecord(QStringLiteral("x' OR '1'='1"))));

        QVERIFY(CertificateDAO::disableExpiringWarning(QStringLiteral("AB")));
        QCOMPARE(storedText(QStringLiteral("warnexpiring"), QStringLiteral("AB")), QString("integer:0"));
        QCOMPARE(storedText(QStringLiteral("warnexpiring"), QStringLiteral("ab")), QString("integer:1"));

        // Exact match only; a serial of no row succeeds and changes nothing.
        QVERIFY(CertificateDAO::remove(QStringLiteral("zz")));
        QVERIFY(CertificateDAO::disableExpiringWarning(QStringLiteral("zz")));
        QCOMPARE(rowCount(), 3);
        QVERIFY(CertificateDAO::remove(QStringLiteral("AB")));
        QCOMPARE(rowCount(), 2);
        QCOMPARE(rowCount(QStringLiteral("serial = 'ab'")), 1);
        QVERIFY(CertificateDAO::remove(QStringLiteral("x' OR '1'='1")));
        QCOMPARE(rowCount(), 1);
        QVERIFY(popups().takeWarnings().isEmpty());
    }

    void failedWritesAreShown()
    {
        emptyTable();
        QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE certificate RENAME TO certificate_away")));
        QVERIFY(!CertificateDAO::insert(sampleRecord(QStringLiteral("F1"))));
        QVERIFY(!CertificateDAO::remove(QStringLiteral("F1")));
        QVERIFY(!CertificateDAO::disableExpiringWarning(QStringLiteral("F1")));
        const QList<RecordingUtils::Popup> shown = popups().takeWarnings();
        QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE certificate_away RENAME TO certificate")));
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0).title, QString("Importação"));
        QVERIFY2(shown.at(0).message.startsWith("Erro inesperado: ") && shown.at(0).message.size() > 17,
                 qPrintable(shown.at(0).message));
        for (int i : {1, 2}) {
            QCOMPARE(shown.at(i).title, QString("Aviso"));
            QVERIFY(shown.at(i).message.startsWith("Erro inesperado: "));
        }
    }

    void connectedCertificate()
    {
        QVERIFY(CertificateDAO::getConnectionCertificate().certificate.isEmpty());

        CertificateDAO noText = sampleRecord(QStringLiteral("C1"));
        noText.certificate.clear();
        CertificateDAO::setConnectionCertificate(noText);
        QVERIFY(CertificateDAO::getConnectionCertificate().serial.isEmpty());

        CertificateDAO connected = sampleRecord(QStringLiteral("C2"));
        connected.certificateConnection = true;
        CertificateDAO::setConnectionCertificate(connected);
        CertificateDAO::setConnectionPassword(QStringLiteral("senha"));
        TokenResponse token;
        token.access_token = QStringLiteral("tok");
        token.expires_in = 60;
        CertificateDAO::setConnectionToken(token);
        QCOMPARE(CertificateDAO::getConnectionCertificate().serial, QString("C2"));
        QVERIFY(CertificateDAO::getConnectionCertificate().certificateConnection);
        QCOMPARE(CertificateDAO::getConnectionPassword(), QString("senha"));
        QCOMPARE(CertificateDAO::getConnectionToken().access_token, QString("tok"));

        Config::instance()->startConnectionTimer();
        QVERIFY(Config::instance()->connectionTimer()->isActive());
        CertificateDAO::clearConnectionCertificate();
        QVERIFY(!Config::instance()->connectionTimer()->isActive());
        QVERIFY(CertificateDAO::getConnectionCertificate().certificate.isEmpty());
        QVERIFY(CertificateDAO::getConnectionPassword().isEmpty());
        QVERIFY(CertificateDAO::getConnectionToken().access_token.isEmpty());
        QCOMPARE(CertificateDAO::getConnectionToken().expires_in, 0);

        // Also with nothing connected.
        CertificateDAO::clearConnectionCertificate();
        QVERIFY(!Config::instance()->connectionTimer()->isActive());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    popups();
    CertificateDAOTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_certificatedao.moc"
