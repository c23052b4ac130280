// Reading a page's zep:// link into the connection request.

#include "servicetestenv.h"

#include "network/connectionrequest.h"
#include "network/slotsocket.h"

#include <QCoreApplication>
#include <QtTest>

// Each data row is the query of one link. fromLink() parses it and the row's remaining columns
// hold what must come out. The configured service is shared state in Config::instance(), so a test
// that changes it has to put it back.
class TestConnectionRequest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

private slots:
    // The rows of fields() that name no service expect exactly this address, port included.
    void initTestCase() { freshServiceConfig(m_handle)->setHost(QStringLiteral("https://servico.test:8443")); }

    void fields_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<int>("scope");
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<QString>("redirectUri");
        const QString configured = QStringLiteral("https://servico.test:8443");
        QTest::newRow("nothing") << "" << configured << 0 << 300 << "";
        // An empty zep_url counts as none given, and 299 is raised to the floor of 300 seconds.
        QTest::newRow("empty zep_url") << "zep_url=&lifetime=299" << configured << 0 << 300 << "";
        QTest::newRow("zep_url") << "zep_url=http%3A%2F%2Foutro.test%3A8080&lifetime=300"
                                 << "http://outro.test:8080" << 0 << 300 << "";
        // "10min" is not read as 10: text that is not wholly a number gives the floor. The bad
        // lifetime does not stop the scope beside it from being read.
        QTest::newRow("lifetime not a number")
            << "lifetime=10min&scope=MULTI_SIGNATURE" << configured << 1 << 300 << "";
        QTest::newRow("session in capitals")
            << "scope=SIGNATURE_SESSION&lifetime=3600" << configured << 2 << 3600 << "";
        // An unknown scope is no error; it gives 0, the same as a link without one.
        QTest::newRow("unknown scope") << "scope=tudo" << configured << 0 << 300 << "";
        QTest::newRow("a day") << "lifetime=86400" << configured << 0 << 86400 << "";
        // 86400 seconds is the ceiling, so one second more is cut back to it.
        QTest::newRow("beyond a day: a day") << "lifetime=86401" << configured << 0 << 86400 << "";
        // The largest signed 32-bit number still parses, so it meets the ceiling. The next row's
        // number does not fit, counts as unreadable and therefore ends at the floor instead.
        QTest::newRow("seventy years: a day") << "lifetime=2147483647" << configured << 0 << 86400 << "";
        QTest::newRow("beyond 32 bits: the floor") << "lifetime=99999999999" << configured << 0 << 300 << "";
        // The value is decoded once, after the link's query is split: %26 becomes an "&" inside
        // the address and %2B a "+", while the bare "&" before state ends it.
        QTest::newRow("redirect with its own query")
            << "redirect_uri=https%3A%2F%2Fp.test%2Fvolta%3Fa%3D1%26b%3D2%2B3&state=s%26t" << configured << 0 << 300
            << "https://p.test/volta?a=1&b=2+3";
    }
    void fields()
    {
        QFETCH(QString, query);
        const ConnectionRequest request =
            ConnectionRequest::fromLink(QStringLiteral("zep://conexao?") + query, QStringLiteral("CODE"));
        QTEST(request.serviceUrl, "serviceUrl");
        QTEST(int(request.scope), "scope");
        QTEST(request.lifetime, "lifetime");
        QTEST(request.redirectUri, "redirectUri");
        // The code comes from the second argument, not from the link, and fills both code and
        // codeToken.
        QCOMPARE(request.code, QStringLiteral("CODE"));
        QCOMPARE(request.codeToken, QStringLiteral("CODE"));
    }

    // What the connection's windows say of who asks. The configured
    // service is servico.test unless the row names another.
    void requesterText_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        const QString servico = QStringLiteral("https://servico.test:8443");
        const QString official = QStringLiteral("https://signer.osmirandel.com.br");
        const QString nothing = QStringLiteral("Empresa: não informada\nPágina: não informada");
        QTest::newRow("nothing named") << servico << "" << nothing;
        // Only the host of the page is shown, in lower case: port 8443, path and query are
        // dropped.
        QTest::newRow("company and page")
            << servico << "company=ACME%20Ltda&redirect_uri=https%3A%2F%2FLoja.Test%3A8443%2Fvolta%3Fa%3D1"
            << "Empresa: ACME Ltda\nPágina: loja.test";
        QTest::newRow("the configured service on another port: same gateway")
            << servico << "zep_url=https%3A%2F%2Fservico.test%3A9999" << nothing;
        QTest::newRow("the configured host in capitals: same gateway")
            << servico << "zep_url=https%3A%2F%2FSERVICO.Test" << nothing;
        // The gateway's host is the service's with a "v" after its first label, evil.test giving
        // evilv.test, and http turns into ws.
        QTest::newRow("another gateway, named first")
            << servico << "zep_url=http%3A%2F%2Fevil.test&company=X"
            << "Servidor da conexão: ws://evilv.test\nEmpresa: X\nPágina: não informada";
        // Host and port match the configured service here; the scheme alone makes the line appear.
        QTest::newRow("the configured host over plain http: named as ws://")
            << servico << "zep_url=http%3A%2F%2Fservico.test%3A8443"
            << "Servidor da conexão: ws://servicov.test\n" + nothing;
        // What stands before the "@" is a user name, so servico.test is no host here and must not
        // be shown as one.
        QTest::newRow("a login that looks like the host: the host it goes to")
            << servico << "zep_url=http%3A%2F%2Fservico.test%40evil.test"
            << "Servidor da conexão: ws://evil.test\n" + nothing;
        // Both addresses are plain http on the same host, so only the gateway's port, 80, sets
        // them apart.
        QTest::newRow("a path moves the gateway's port: named with it")
            << QStringLiteral("http://servico.test") << "zep_url=http%3A%2F%2Fservico.test%2Fzep"
            << "Servidor da conexão: ws://servicov.test:80\n" + nothing;
        // A Cyrillic "е" in the place of the Latin "e".
        QTest::newRow("a look-alike letter of another script: ACE form")
            << official << "zep_url=https%3A%2F%2Fsigner.osmirand%D0%B5l.com.br"
            << "Servidor da conexão: wss://signerv.xn--osmirandl-n0h.com.br\n" + nothing;
        // %EF%BD%93 is U+FF53, a full-width "s", which host name normalisation turns into the
        // plain letter.
        QTest::newRow("the same host in full-width letters: same gateway")
            << official << "zep_url=https%3A%2F%2F%EF%BD%93igner.osmirandel.com.br" << nothing;
        // 39 characters are kept after the ellipsis: 14 of "randel.com.br.", 20 of "a" and 5 of
        // ".evil". The end is kept because it tells which domain the host belongs to.
        QTest::newRow("a long gateway host keeps its end")
            << official << "zep_url=https%3A%2F%2Fsigner.osmirandel.com.br." + QString(20, 'a') + ".evil"
            << "Servidor da conexão: wss://" + QString(QChar(0x2026)) + "randel.com.br." + QString(20, 'a') + ".evil\n"
                   + nothing;
        // %D0%B0 is a Cyrillic "а", which the ACE form makes visible.
        QTest::newRow("the page's host: ACE form") << servico << "redirect_uri=https%3A%2F%2Fp%D0%B0gina.com.br%2Fvolta"
                                                   << "Empresa: não informada\nPágina: xn--pgina-4ve.com.br";
        QTest::newRow("a long page host keeps its end")
            << servico << "redirect_uri=https%3A%2F%2Fpagina.osmirandel.com.br." + QString(20, 'b') + ".evil%2Fv"
            << "Empresa: não informada\nPágina: " + QString(QChar(0x2026)) + "randel.com.br." + QString(20, 'b')
                   + ".evil";
        // A company keeps its start, unlike a host: 39 characters and the ellipsis, 40 in all.
        QTest::newRow("a long company on one line")
            << servico << "company=" + QString(50, 'a') + "%0A%0Db"
            << "Empresa: " + QString(39, 'a') + QChar(0x2026) + "\nPágina: não informada";
        // U+1F512 takes two UTF-16 units, the 39th and 40th.
        QTest::newRow("a company cut before a character it would split")
            << servico << "company=" + QString(38, 'a') + "%F0%9F%94%92bbb"
            << "Empresa: " + QString(38, 'a') + QChar(0x2026) + "\nPágina: não informada";
    }
    void requesterText()
    {
        QFETCH(QString, configured);
        QFETCH(QString, query);
        // The text depends on the configured host, so it has to be set before the link is read.
        Config::instance()->setHost(configured);
        const QString text =
            ConnectionRequest::fromLink(QStringLiteral("zep://conexao?") + query, QString()).requesterText();
        // Put back before the comparison, because QTEST returns from the function when it fails.
        Config::instance()->setHost(QStringLiteral("https://servico.test:8443"));
        QTEST(text, "text");
    }

    void tokens()
    {
        const QString a = SlotSocket::randomToken();
        // 32 bytes make 43 base64 characters once the "=" padding is left off.
        QCOMPARE(a.size(), 43);
        QVERIFY(a != SlotSocket::randomToken());
        // These three characters would need escaping in a URL's query.
        QVERIFY(!a.contains('=') && !a.contains('+') && !a.contains('/'));
        // RFC 7636's example verifier and challenge.
        QCOMPARE(SlotSocket::hashBase64Url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // The payload's name is the spelling of the status constant itself.
        QCOMPARE(SlotSocket::statusPayload(SlotSocket::SIGNER_MESSAGE_EXPIRED, "d").value("name").toString(),
                 QStringLiteral("SIGNER_MESSAGE_EXPIRED"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestConnectionRequest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionrequest.moc"
