#include "network/gatewayaddress.h"
#include "network/signaturescope.h"
#include "network/zepclient.h"
#include "logcapture.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

class TestZepUnits : public QObject
{
    Q_OBJECT
private slots:
    void gatewayAddress_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("https") << "https://signer.osmirandel.com.br"
                               << "wss://signerv.osmirandel.com.br:443";
        QTest::newRow("https with port") << "https://a.b.c:8443"
                                         << "wss://av.b.c:443";
        QTest::newRow("http with 8080") << "http://signer.test:8080"
                                        << "ws://signerv.test:443";
        QTest::newRow("http default port") << "http://api.example.org"
                                           << "ws://apiv.example.org:443";
        QTest::newRow("scheme case") << "HTTPS://a.b.c"
                                     << "wss://av.b.c:443";
        QTest::newRow("single label") << "http://localhost:9000"
                                      << "ws://localhostv:443";
        QTest::newRow("ip address") << "http://127.0.0.1:8080"
                                    << "ws://127v.0.0.1:443";
        QTest::newRow("login") << "https://ana:segredo@a.b.c"
                               << "wss://ana:segredo@av.b.c:443";
    }
    void gatewayAddress()
    {
        QFETCH(QString, service);
        QFETCH(QString, gateway);
        LogCapture::install();
        LogCapture::clear();
        QCOMPARE(webSocketUrl(service), gateway);
        QCOMPARE(LogCapture::lines(),
                 QStringList{"Set config value:  WS_HOST  - " + QUrl(gateway).toString(QUrl::RemoveUserInfo)});
        QVERIFY(!LogCapture::lines().first().contains(QLatin1String("segredo")));
    }

    // RFC 7636, Appendix B.
    void pkceRfcVector()
    {
        QCOMPARE(ZepClient::pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void pkceFreshPairs()
    {
        const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> verifiers;
        for (int i = 0; i < 64; ++i) {
            const PkceCodes codes = ZepClient::createPkceCodes();
            QVERIFY2(alphabet.match(codes.verifier).hasMatch(), qPrintable(codes.verifier));
            QVERIFY2(alphabet.match(codes.challenge).hasMatch(), qPrintable(codes.challenge));
            const QByteArray digest = QCryptographicHash::hash(codes.verifier.toLatin1(), QCryptographicHash::Sha256);
            QCOMPARE(QByteArray::fromBase64(codes.challenge.toLatin1(), QByteArray::Base64UrlEncoding), digest);
            QCOMPARE(QByteArray::fromBase64(codes.verifier.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
            verifiers.insert(codes.verifier);
        }
        QCOMPARE(verifiers.size(), 64);
    }

    void base64Url_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("padding");
        QTest::addColumn<QString>("text");
        QTest::newRow("url alphabet") << QByteArray("\xfb\xff\xbf", 3) << false << "-_-_";
        QTest::newRow("no padding") << QByteArray("ab") << false << "YWI";
        QTest::newRow("with padding") << QByteArray("ab") << true << "YWI=";
    }
    void base64Url()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, padding);
        QFETCH(QString, text);
        QCOMPARE(ZepClient::base64Url(bytes, padding), text);
    }

    void formItemsKeepOrderAndEmptyValues()
    {
        const QByteArray body = ZepClient::formBody(
            {{"grant_type", "client_credentials"}, {"client_id", ""}, {"client_secret", ""}, {"psc", "A+B&C=D E"}});
        QCOMPARE(body, QByteArray("grant_type=client_credentials&client_id=&client_secret=&psc=A%2BB%26C%3DD%20E"));
    }

    void urlKeepsItemOrderAndEncoding()
    {
        const QUrl url = ZepClient::buildUrl("http://h.test:1", ZepClient::signerPath, "/notification",
                                             {{"machineId", "a+b"}, {"version", "1.9.17"}, {"platform", "WINDOWS"}});
        QCOMPARE(url.toEncoded(),
                 QByteArray("http://h.test:1/zep/signer/notification?machineId=a%2Bb&version=1.9.17&platform=WINDOWS"));
    }

    void scope_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("name");
        QTest::newRow("session caps") << "SIGNATURE_SESSION" << 2 << "signature_session";
        QTest::newRow("multi") << "multi_signature" << 1 << "multi_signature";
        QTest::newRow("single") << "single_signature" << 0 << "single_signature";
        QTest::newRow("unknown") << "whatever" << 0 << "single_signature";
        QTest::newRow("empty") << "" << 0 << "single_signature";
    }
    void scope()
    {
        QFETCH(QString, text);
        QFETCH(int, scope);
        QFETCH(QString, name);
        const SignatureScope value = signatureScopeFromText(text);
        QCOMPARE(int(value), scope);
        QCOMPARE(signatureScopeName(value), name);
        QCOMPARE(signatureScopeName(SignatureScope(7)), QStringLiteral("multi_signature"));
    }
};

QTEST_GUILESS_MAIN(TestZepUnits)
#include "tst_zepunits.moc"
