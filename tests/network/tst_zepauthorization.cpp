/*
 * Drives ZepClient through its authorisation flows against a fake service and checks the requests
 * sent, the tokens or seeds taken over, and the errors and notices reported. In the browser flow a
 * page is opened, the provider's redirect goes through MessageReceiver to the client held in
 * Config::pendingOAuthClient, and that client exchanges the code. In the one-time-password flow
 * the client asks the service itself, shows a web window if it is given a page, and stores the
 * seed in Config. Config and the fake service are shared by the tests, so init() resets the
 * service and the waiting client before each row.
 */
#include "app/apphooks.h"
#include "servicetest.h"
#include "zeptest.h"

#include "core/startup.h"
#include "network/conexaomodel.h"
#include "network/messagereceiver.h"
#include "popuphelper.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace PopupHelper;

namespace {

// The start of the links that the application accepts as its own. init() gives the same linkHost()
// to the fake service, so its redirects and the expected redirect_uri values agree.
QString linkPrefix()
{
    return QStringLiteral("zep://") + linkHost();
}

// Compared word for word in both the browser and the web window flow, so a change to the message
// in the application has to be made here too.
const QString kOldVersion = QStringLiteral("Não é possível executar a ação porque a versão deste aplicativo está "
                                           "muito antiga. Por favor, atualize para a mais atual e repita o "
                                           "procedimento.");
// The "ã" makes the encoding matter: it takes two bytes in UTF-8, which brings the text to 80
// bytes. 80 leaves a remainder of 2 when divided by 3, so its base64 form has 108 characters and
// ends in one "=", which otpSeedAtOnce() relies on to see that the padding is kept.
const QString kCertificate = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIBzTCCATagAwIBAgIUJoão\n"
                                            "-----END CERTIFICATE-----\n");

// Keeps order and duplicates, so comparing the result with a list checks the sequence of the form
// fields and also catches a field sent twice.
QStringList names(const QList<QPair<QString, QString>> &items)
{
    QStringList list;
    for (const auto &item : items)
        list << item.first;
    return list;
}

} // namespace

class ZepAuthorizationTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Records the requests it receives. Tests that read at(0) from requestsTo() count on init()
    // having emptied those records, so that the first entry is their own.
    FakeService m_service;

    // Visits the page the client opened and hands the provider's redirect to
    // the running application as a second start's message would.
    QString visitAndHandOver(BrowserStandIn &browser, ConexaoModel &model)
    {
        // With no page opened there is nothing to visit; the empty string then fails the caller's
        // check on the redirect instead of last() being called on an empty list.
        if (browser.opened.isEmpty())
            return QString();
        const QString redirect = m_service.visit(browser.opened.last());
        MessageReceiver receiver(&model, nullptr);
        // The message has the form of a command line: the program's path, a space, then the link.
        // The receiver lives only for this call, so the token exchange it sets off has to be
        // carried on by the client, which the caller keeps alive.
        receiver.receivedMessage(3, ("/opt/osmirandel/Osmirandel " + redirect).toUtf8());
        return redirect;
    }

private slots:
    void initTestCase() { QVERIFY(ServiceTest::start(m_handle, m_service)); }

    void init()
    {
        QVERIFY(ServiceTest::reset(m_service));
        // Has to follow the reset, which would otherwise undo it. The provider builds its
        // redirects on this host, and the tests compare them with linkPrefix().
        QVERIFY(m_service.simulate({{"link_host", linkHost()}}));
        // Config outlives the tests' local clients. Clearing the pointer makes sure that a
        // redirect handed over in this row can reach only a client that this row has put there.
        Config::instance()->pendingOAuthClient = nullptr;
    }

    // Qt Test calls cleanup() after a failed row as well, so whatever deleteAll() removes doesn't
    // reach the next row, where checks such as openPopups().isEmpty() would trip over it.
    void cleanup() { deleteAll(); }

    // Both browser pages: the items they carry, then the provider's redirect
    // through the link hand-over and the token exchange the fake checks (S256).
    void pkceRoundTrip_data()
    {
        QTest::addColumn<bool>("signer");
        QTest::addColumn<int>("psc");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("sentPsc");
        QTest::addColumn<QString>("sentScope");
        // Types and scopes travel through the table as plain int and are turned back into PscType
        // and SignatureScope at the call, which spares them a metatype of their own. The last two
        // columns hold the text expected in the page's address.
        QTest::newRow("import") << false << int(PscType::VIDAAS) << int(multi_signature) << "VIDAAS"
                                << "multi_signature";
        // For this provider the import flow replaces the requested single_signature with
        // signature_session. The last row is its counterpart: the signer flow sends the scope
        // exactly as asked for.
        QTest::newRow("import SYN is a session") << false << int(PscType::SYN) << int(single_signature) << "SYN"
                                                 << "signature_session";
        // The provider can be built from a name in lower case, and it is sent under another name
        // than it was given: "serproid" goes out as "NEOID", both in the page's address and in the
        // token request.
        QTest::newRow("import SERPROID") << false << int(PscType(QStringLiteral("serproid"))) << int(single_signature)
                                         << "NEOID"
                                         << "single_signature";
        QTest::newRow("signer") << true << int(PscType::BIRDID) << int(single_signature) << "BIRDID"
                                << "single_signature";
        QTest::newRow("signer SYN keeps its scope") << true << int(PscType::SYN) << int(multi_signature) << "SYN"
                                                    << "multi_signature";
    }
    void pkceRoundTrip()
    {
        QFETCH(bool, signer);
        QFETCH(int, psc);
        QFETCH(int, scope);
        QFETCH(QString, sentPsc);
        QFETCH(QString, sentScope);
        BrowserStandIn browser;
        ConexaoModel model;
        ZepClient client;
        // The spies have to exist before the authorisation starts, since a QSignalSpy records only
        // what is emitted after its construction.
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));

        if (signer)
            client.authorizeSigner("PREPARE-1", PscType(psc), "12345678901", 3600, SignatureScope(scope));
        else
            client.authorize(PscType(psc), "12345678901", SignatureScope(scope));
        QCOMPARE(browser.opened.size(), 1);
        // MessageReceiver is never told about the client by the test. This pointer, set by the
        // authorize call, is the link between the two, so without it the redirect would find
        // nobody waiting.
        QCOMPARE(Config::instance()->pendingOAuthClient.data(), &client);
        QVERIFY(m_service.requests().isEmpty()); // the page is the browser's, not a request of the client

        const QUrl page = browser.opened.first();
        QCOMPARE(page.path(),
                 signer ? QStringLiteral("/zep/signer/authorize") : QStringLiteral("/zep/signer/authorize_app"));
        const auto items = queryItems(page);
        // The challenge can't be known beforehand, so the page's own value is put into the
        // expected list. The list comparison therefore proves nothing about it; its length is
        // checked below, and later the verifier is hashed and compared with it.
        const QString challenge = itemValue(items, "code_challenge");
        QList<QPair<QString, QString>> expected;
        // The two pages differ in more than their path. The signer page carries the prepare code
        // and the lifetime passed by the caller, 3600 here; the import page takes no lifetime from
        // the caller, sends 14400 and adds the application's version.
        if (signer) {
            expected = {{"response_type", "code"},
                        {"prepare_code", "PREPARE-1"},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"scope", sentScope},
                        {"lifetime", "3600"},
                        {"psc", sentPsc},
                        {"login_hint", "12345678901"},
                        {"client_id", ""},
                        {"redirect_uri", linkPrefix() + "/psc_cloud_signer"}};
        } else {
            expected = {{"response_type", "code"},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"scope", sentScope},
                        {"lifetime", "14400"},
                        {"psc", sentPsc},
                        {"login_hint", "12345678901"},
                        {"signerVersion", OSM_VERSION},
                        {"client_id", ""},
                        {"redirect_uri", linkPrefix() + "/psc_cloud_import"}};
        }
        // Both sides are ordered lists of pairs, so the order of the items counts as well as their
        // values.
        QCOMPARE(items, expected);
        // A SHA-256 digest has 32 bytes, which is 256 bits. At 6 bits per base64url character that
        // takes 43 characters, and a padded form would have 44, so this also shows that the "=" is
        // left off.
        QCOMPARE(challenge.size(), 43);

        const QString redirect = visitAndHandOver(browser, model);
        QVERIFY2(redirect.startsWith(linkPrefix() + (signer ? "/psc_cloud_signer?code=" : "/psc_cloud_import?code=")),
                 qPrintable(redirect));
        // wait() notices only a signal that arrives while it runs. That holds here because the
        // answer comes over the network and is delivered by the event loop, which wait() is the
        // first to turn after the hand-over.
        QVERIFY(tokens.wait(10000));
        QCOMPARE(errors.count(), 0);
        const TokenResponse token = tokens.at(0).at(0).value<TokenResponse>();
        QVERIFY(token.access_token.startsWith("pat-"));
        QCOMPARE(token.authorized_identification, QStringLiteral("12345678901"));

        // Exactly one exchange is allowed, and each flow has its own token path; a request sent to
        // the other flow's path would leave this list empty.
        const QJsonArray exchanges = m_service.requestsTo(signer ? "/zep/signer/token" : "/zep/signer/token_app");
        QCOMPARE(exchanges.size(), 1);
        const QJsonObject record = exchanges.at(0).toObject();
        // The verdict lists the fake's objections to the request, so an empty list means that it
        // accepted it, the S256 check included.
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(record.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(FakeService::header(record, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        const auto form = FakeService::pairs(record.value("form"));
        QCOMPARE(names(form),
                 QStringList({"grant_type", "code", "code_verifier", "psc", "client_id", "client_secret"}));
        QCOMPARE(itemValue(form, "grant_type"), QStringLiteral("client_credentials"));
        QCOMPARE(itemValue(form, "code"), ZepClient::extractCode(redirect));
        // This ties the two halves together: the verifier sent with the code must hash to the
        // challenge that the browser page carried earlier.
        QCOMPARE(ZepClient::pkceChallenge(itemValue(form, "code_verifier")), challenge);
        QCOMPARE(itemValue(form, "psc"), sentPsc);

        // One redirect per authorisation.
        QVERIFY(Config::instance()->pendingOAuthClient.isNull());
        QVERIFY(!client.awaitsRedirect());
        // The code, the verifier and the token differ from run to run, so they are collected from
        // this exchange before the log is searched for them. The message of the check below names
        // what was found.
        const QString secret =
            leakedSecret({itemValue(form, "code"), itemValue(form, "code_verifier"), token.access_token});
        QVERIFY2(secret.isEmpty(), qPrintable(secret));
    }

    // A redirect that carries no code, or an error, is reported the way its
    // path reports a refusal, and no token is asked for.
    void refusedRedirects_data()
    {
        QTest::addColumn<bool>("signer");
        QTest::addColumn<QString>("decision"); // the fake provider's, or a query of our own
        QTest::addColumn<int>("httpCode");
        for (bool signer : {false, true}) {
            // The same refusal reaches the two flows with different first arguments of error(): 0
            // for the signer, 1001 for the import. The code inside the Status is 1001 in both, as
            // refusedRedirects() checks.
            const int httpCode = signer ? 0 : 1001;
            const char *path = signer ? "signer" : "import";
            QTest::addRow("%s: user denied", path) << signer << "user_denied" << httpCode;
            QTest::addRow("%s: state before the error", path) << signer << "state_first_denied" << httpCode;
            QTest::addRow("%s: no code", path) << signer << "no_code" << httpCode;
            // The error outranks the code: although "C1" could be exchanged, the redirect counts
            // as refused and no token request may follow.
            QTest::addRow("%s: other error with a code", path) << signer << "?error=access_denied&code=C1" << httpCode;
            // A code that is present but empty is treated like a missing one.
            QTest::addRow("%s: empty code", path) << signer << "?code=&state=s" << httpCode;
        }
    }
    void refusedRedirects()
    {
        QFETCH(bool, signer);
        QFETCH(QString, decision);
        QFETCH(int, httpCode);
        BrowserStandIn browser;
        ConexaoModel model;
        ZepClient client;
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        // A leading "?" marks a query written by the test itself, which the provider is never
        // asked for. Other decisions are names that the fake provider understands, and they must
        // be set before its page is visited.
        if (!decision.startsWith('?')) {
            const bool stateFirst = decision == "state_first_denied";
            QVERIFY(m_service.simulate(
                {{"provider", QJsonObject{{"decision", decision}, {"state", stateFirst ? "s1" : ""}}}}));
        }
        // Needed for the hand-written queries too: it is the authorisation that makes the client
        // wait, and a redirect without a waiting client would be dropped without an error.
        if (signer)
            client.authorizeSigner("P", PscType::VIDAAS, "hint", 60, single_signature);
        else
            client.authorize(PscType::VIDAAS, "hint", single_signature);

        QString redirect;
        if (decision.startsWith('?')) {
            redirect = linkPrefix() + (signer ? "/psc_cloud_signer" : "/psc_cloud_import") + decision;
            MessageReceiver receiver(&model, nullptr);
            receiver.receivedMessage(4, ("app " + redirect).toUtf8());
        } else {
            redirect = visitAndHandOver(browser, model);
        }
        // Makes sure that the row tests what it claims: the error must come second in the query,
        // behind the state, so a client that looked only at the first item would miss it.
        if (decision == "state_first_denied")
            QVERIFY2(redirect.contains("?state=s1&error=user_denied"), qPrintable(redirect));
        // The count is checked twice on purpose. The first check waits for the error to arrive;
        // once the client has settled, the second shows that the same refusal wasn't reported
        // again.
        QTRY_COMPARE(errors.count(), 1);
        QVERIFY(settled(client));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(tokens.count(), 0);
        const auto caught = caughtError(errors);
        QCOMPARE(caught.first, httpCode);
        QCOMPARE(caught.second.code, 1001);
        QCOMPARE(caught.second.name, QStringLiteral("Erro durante o processo de Autorização"));
        QCOMPARE(caught.second.detail, QStringLiteral("Autorização negada pelo PSC"));
        QVERIFY(m_service.requestsTo(signer ? "/zep/signer/token" : "/zep/signer/token_app").isEmpty());
        // A refusal uses up the wait just as a success does, so a later redirect can't reach this
        // client until it authorises again.
        QVERIFY(Config::instance()->pendingOAuthClient.isNull());
    }

    void redirectIsUsedOnce()
    {
        BrowserStandIn browser;
        ConexaoModel model;
        ZepClient client;
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorize(PscType::REMOTEID, "hint", single_signature);
        const QString redirect = visitAndHandOver(browser, model);
        QVERIFY(tokens.wait(10000));

        // The same link again: through the hand-over (no client waits any more)
        // and straight to the client (its verifier is used up).
        MessageReceiver receiver(&model, nullptr);
        receiver.receivedMessage(5, ("app " + redirect).toUtf8());
        client.receiveOauthUri(redirect);
        // The checks below expect that nothing more happened, so the client first gets time to
        // finish anything the repeated link might have set off. Without it the counts could be
        // read before a second answer came in.
        QVERIFY(settled(client));
        QCOMPARE(tokens.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(m_service.requestsTo("/zep/signer/token_app").size(), 1);

        // A new authorisation on that client waits again.
        client.authorize(PscType::REMOTEID, "hint", single_signature);
        QVERIFY(client.awaitsRedirect());
        QCOMPARE(Config::instance()->pendingOAuthClient.data(), &client);
    }

    // Only the latest page's redirect is exchanged: an older page's code fails
    // the service's PKCE check, and that failure is reported.
    void olderPagesCodeFailsTheCheck()
    {
        BrowserStandIn browser;
        ConexaoModel model;
        ZepClient client;
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorize(PscType::VIDAAS, "hint", single_signature);
        // The first page is visited before the second authorisation, so its code is bound to the
        // first challenge. The client then replaces its verifier, and the old code goes out
        // together with the new verifier, which can't match.
        const QString firstRedirect = m_service.visit(browser.opened.first());
        client.authorize(PscType::VIDAAS, "hint", single_signature);
        MessageReceiver receiver(&model, nullptr);
        receiver.receivedMessage(6, ("app " + firstRedirect).toUtf8());
        QVERIFY(errors.wait(10000));
        QCOMPARE(tokens.count(), 0);
        const auto caught = caughtError(errors);
        // This error comes from the service's answer, so it carries the HTTP status 400 and the
        // OAuth error name, unlike a refused redirect, which is reported with codes of the
        // application's own.
        QCOMPARE(caught.first, 400);
        QCOMPARE(caught.second.name, QStringLiteral("invalid_grant"));
        QVERIFY(caught.second.detail.contains("S256"));
        // The provider's name is appended to the service's description, so the text ends in it
        // whatever the fake wrote before.
        QVERIFY(caught.second.detail.endsWith(" - PSC: VIDAAS"));
    }

    void incompatibleVersion()
    {
        BrowserStandIn browser;
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorize(PscType::VIDAAS, "hint", single_signature);
        // The bare word takes the place of a link. It is recognised before any code is looked for,
        // and the error is raised within the call itself, which is why the count is checked
        // without waiting.
        client.receiveOauthUri("incompatibleVersion");
        QCOMPARE(errors.count(), 1);
        QCOMPARE(caughtError(errors).first, 426);
        QCOMPARE(caughtError(errors).second.code, 426);
        QCOMPARE(caughtError(errors).second.detail, kOldVersion);
        QVERIFY(m_service.requests().isEmpty());
    }

    void extractCode_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::newRow("code") << "zep://h/psc_cloud_import?code=abc"
                              << "abc";
        // The value is percent-decoded: "a%2Bb%3D" becomes "a+b=". The code must be found by name,
        // as it isn't the first item here.
        QTest::newRow("after state") << "zep://h/psc_cloud_import?state=s&code=a%2Bb%3D"
                                     << "a+b=";
        QTest::newRow("first of two") << "zep://h/x?code=1&code=2"
                                      << "1";
        // Here "code" is the value of another item and not a name, so nothing may be extracted. As
        // with a link that has no query at all, the result is an empty string.
        QTest::newRow("none") << "zep://h/x?state=code"
                              << "";
        QTest::newRow("no query") << "zep://h/x"
                                  << "";
    }
    void extractCode()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        QCOMPARE(ZepClient::extractCode(link), code);
    }

    // Token answers: what is handed on as a token, and what is reported.
    void tokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail"); // "$ERR": the network's error text, then the provider
        // The rows show the order of the decisions. An "error" in the body wins even with status
        // 200 and a token beside it; a 2xx answer then needs an access_token; and with status 500
        // a token in the body is not accepted.
        QTest::newRow("granted") << 200 << R"({"access_token":"AT1","expires_in":60})" << true << 0 << ""
                                 << "";
        QTest::newRow("granted with 201") << 201 << R"({"access_token":"AT1"})" << true << 0 << ""
                                          << "";
        QTest::newRow("oauth error") << 400 << R"({"error":"invalid_grant","error_description":"expirado"})" << false
                                     << 400 << "invalid_grant"
                                     << "expirado - PSC: VIDAAS";
        // With no description given, the detail consists of the provider's suffix alone. The
        // reported code is the HTTP status, so an error may well carry 200.
        QTest::newRow("oauth error in a 200")
            << 200 << R"({"error":"access_denied","access_token":"AT1"})" << false << 200 << "access_denied"
            << " - PSC: VIDAAS";
        QTest::newRow("200 without token") << 200 << R"({"token_type":"Bearer"})" << false << 200 << ""
                                           << "Resposta sem token de acesso - PSC: VIDAAS";
        QTest::newRow("200 not json") << 200 << "ok" << false << 200 << ""
                                      << "Resposta sem token de acesso - PSC: VIDAAS";
        QTest::newRow("500 with a token") << 500 << R"({"access_token":"AT1"})" << false << 500 << ""
                                          << "$ERR";
        QTest::newRow("502 empty") << 502 << "" << false << 502 << ""
                                   << "$ERR";
        // A status of -1 makes the fake drop the connection instead of answering. There is no HTTP
        // status then, and the error is reported with 0.
        QTest::newRow("dropped") << -1 << "" << false << 0 << ""
                                 << "$ERR";
    }
    void tokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, token);
        QFETCH(int, httpCode);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QVERIFY(scriptAnswer(m_service, "POST", "/zep/signer/token_app", status, body));
        ZepClient client;
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        // Called directly, without an authorisation before it, so that the code and the verifier
        // are fixed and the request body can be compared as a whole at the end.
        client.requestToken("/zep/signer/token_app", "CODE1", "VERIFIER1", PscType::VIDAAS);
        // Waits for whichever signal comes first, so a row that ends the wrong way fails at once
        // on the next check instead of running into the time limit.
        QTRY_VERIFY_WITH_TIMEOUT(tokens.count() + errors.count() == 1, 10000);
        QCOMPARE(tokens.count(), token ? 1 : 0);
        if (token) {
            QCOMPARE(tokens.at(0).at(0).value<TokenResponse>().access_token, QStringLiteral("AT1"));
        } else {
            const auto caught = caughtError(errors);
            QCOMPARE(caught.first, httpCode);
            QCOMPARE(caught.second.code, httpCode);
            QCOMPARE(caught.second.name, name);
            // The network's wording isn't fixed here; it is enough that some text stands before
            // the suffix, which the comparison of the two lengths shows.
            if (detail == "$ERR") {
                QVERIFY(caught.second.detail.endsWith(" - PSC: VIDAAS"));
                QVERIFY(caught.second.detail.size() > QStringLiteral(" - PSC: VIDAAS").size());
            } else {
                QCOMPARE(caught.second.detail, detail);
            }
        }
        const QJsonObject record = m_service.requestsTo("/zep/signer/token_app").at(0).toObject();
        QCOMPARE(record.value("body").toString(),
                 QStringLiteral("grant_type=client_credentials&code=CODE1&code_verifier=VERIFIER1&psc=VIDAAS"
                                "&client_id=&client_secret="));
    }

    // ---- One-time-password authorisation ---------------------------------

    void otpSeedAtOnce_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("type");
        QTest::newRow("own certificate") << "OSMIRANDEL_SIGNER"
                                         << "A1";
        // A provider other than the application's own gives the type "HSM", the own one "A1". The
        // name is sent to the service as it was given, in lower case here.
        QTest::newRow("provider in lower case") << "vidaas"
                                                << "HSM";
    }
    void otpSeedAtOnce()
    {
        QFETCH(QString, provider);
        QFETCH(QString, type);
        QVERIFY(
            m_service.simulate({{"otp", QJsonObject{{"mode", "seed"}, {"seed", "SEEDATONCE"}, {"expires_in", 900}}}}));
        // Config keeps the seed between rows, and both rows receive the same one. Without this the
        // wait for "SEEDATONCE" could be met by the seed of the row before.
        Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorizeOtp(provider, "12345678901", kCertificate, signature_session);
        QVERIFY(waitForRecords(m_service, "/zep/signer/authorize_otp_app"));
        QTRY_COMPARE(Config::instance()->totpSeed(), QStringLiteral("SEEDATONCE"));

        const QString certificate = ZepClient::base64Url(kCertificate.toUtf8(), true);
        QVERIFY(certificate.endsWith('='));
        QCOMPARE(Config::instance()->totpLifetime(), QStringLiteral("900"));
        QCOMPARE(Config::instance()->totpCertificate(), certificate);
        QCOMPARE(Config::instance()->totpType(), type);
        // The seed came with the first answer, so no code was ever exchanged and none is stored.
        // In the page flow this field holds the code from the redirect.
        QCOMPARE(Config::instance()->totpCode(), QString());
        QCOMPARE(errors.count(), 0);
        // When the seed comes at once the user sees nothing: neither the web window nor the notice
        // of success that the page flow ends with.
        QVERIFY(openPopups().isEmpty());

        const QJsonObject record = m_service.requestsTo("/zep/signer/authorize_otp_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(record.value("method").toString(), QStringLiteral("GET"));
        // The fake decodes the certificate back to text, which proves that the encoding loses
        // nothing, the "ã" included.
        QCOMPARE(record.value("decoded_certificate").toString(), kCertificate);
        const auto items = FakeService::pairs(record.value("query"));
        const QList<QPair<QString, QString>> expected = {{"response_type", "code"},
                                                         {"code_challenge", itemValue(items, "code_challenge")},
                                                         {"code_challenge_method", "S256"},
                                                         {"scope", "signature_session"},
                                                         {"lifetime", QString::number(Config::otpLifetime())},
                                                         {"psc", provider},
                                                         {"login_hint", "12345678901"},
                                                         {"certificate", certificate},
                                                         {"signerVersion", OSM_VERSION},
                                                         {"client_id", ""}};
        QCOMPARE(items, expected);
        QVERIFY2(leakedSecret({"SEEDATONCE"}).isEmpty(), "the seed reached the log");
    }

    // The page round trip: the web window gets the service's page, the page
    // ends at the provider's redirect, the code is exchanged for the seed.
    void otpPageRoundTrip_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("exchanged"); // psc of the seed exchange
        QTest::addColumn<QString>("type");
        QTest::newRow("vidaas") << "vidaas"
                                << "VIDAAS"
                                << "HSM";
        // The name used in the exchange is the provider type's own, not the text that was passed
        // in: "vidaas" turns into "VIDAAS", "SERPROID" into "NEOID", and the application's own
        // certificate, which is no such provider, into "NOT_SUPPORTED".
        QTest::newRow("SERPROID") << "SERPROID"
                                  << "NEOID"
                                  << "HSM";
        QTest::newRow("own certificate") << "OSMIRANDEL_SIGNER"
                                         << "NOT_SUPPORTED"
                                         << "A1";
    }
    void otpPageRoundTrip()
    {
        QFETCH(QString, provider);
        QFETCH(QString, exchanged);
        QFETCH(QString, type);
        QVERIFY(m_service.simulate(
            {{"otp",
              QJsonObject{{"mode", "page"}, {"seed", "PAGESEED"}, {"expires_in", 3600}, {"decision", "allow"}}}}));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorizeOtp(provider, "hint", kCertificate, single_signature);

        QQuickView *web = waitForPopup("WebViewAuthorize.qml", 10000);
        QVERIFY(web);
        const QString page = web->rootObject()->property("url").toString();
        QVERIFY2(page.startsWith(m_service.url() + "/provider/otp?session="), qPrintable(page));
        QCOMPARE(web->rootObject()->property("onboarding").toBool(), false);
        const QString done = m_service.visit(QUrl(page));
        QVERIFY(done.contains("?code=otp-"));
        // Plays the part of the web page reaching its last address. The method is looked up by
        // name at run time, so if "done" were renamed in the QML file this would still compile and
        // the wait for the notice below would run out.
        QMetaObject::invokeMethod(web->rootObject(), "done", Q_ARG(QString, done));

        QQuickView *success = waitForPopup("Warning.qml", 10000);
        QVERIFY(success);
        QCOMPARE(notices(), QStringList{"Tokenização|Tokenização realizada com sucesso!"});
        QCOMPARE(Config::instance()->totpSeed(), QStringLiteral("PAGESEED"));
        QCOMPARE(Config::instance()->totpLifetime(), QStringLiteral("3600"));
        QCOMPARE(Config::instance()->totpType(), type);
        QCOMPARE(Config::instance()->totpCode(), ZepClient::extractCode(done));
        QCOMPARE(errors.count(), 0); // the done answer closes the window without its closing call

        const QJsonObject authorisation = m_service.requestsTo("/zep/signer/authorize_otp_app").at(0).toObject();
        const QJsonObject exchange = m_service.requestsTo("/zep/signer/token_otp_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(exchange), QStringList());
        const auto form = FakeService::pairs(exchange.value("form"));
        QCOMPARE(names(form),
                 QStringList({"grant_type", "code", "code_verifier", "client_id", "psc", "lifetime", "certificate"}));
        QCOMPARE(itemValue(form, "psc"), exchanged);
        // The lifetime sent with the exchange is independent of the stored one, which comes from
        // expires_in in the answer and is 3600 here.
        QCOMPARE(itemValue(form, "lifetime"), QStringLiteral("30"));
        // The challenge went out in the first request and the verifier in the second; hashing the
        // one must give the other, as in the browser flow.
        QCOMPARE(ZepClient::pkceChallenge(itemValue(form, "code_verifier")),
                 itemValue(FakeService::pairs(authorisation.value("query")), "code_challenge"));
        const QString secret = leakedSecret({"PAGESEED", itemValue(form, "code"), itemValue(form, "code_verifier")});
        QVERIFY2(secret.isEmpty(), qPrintable(secret));
    }

    void otpRedirects_data()
    {
        QTest::addColumn<QString>("done"); // where the page ended; "$DENIED" through the fake provider
        QTest::addColumn<bool>("refused");
        QTest::newRow("user denied") << "$DENIED" << true;
        QTest::newRow("state before the error") << "https://cb.test/?state=s&error=user_denied" << true;
        // An error refuses the redirect whatever its name is, even when a code stands beside it.
        QTest::newRow("another error") << "https://cb.test/?error=server_error&code=C" << true;
        QTest::newRow("no code") << "https://cb.test/?state=s" << true;
        QTest::newRow("old version") << "incompatibleVersion" << false;
    }
    void otpRedirects()
    {
        QFETCH(QString, done);
        QFETCH(bool, refused);
        // The decision matters only to the "$DENIED" row, which visits the page. The other rows
        // need the fake just to send a page, so that the window opens.
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "page"}, {"decision", "user_denied"}}}}));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorizeOtp("VIDAAS", "hint", kCertificate, single_signature);
        QQuickView *web = waitForPopup("WebViewAuthorize.qml", 10000);
        QVERIFY(web);
        if (done == "$DENIED")
            done = m_service.visit(QUrl(web->rootObject()->property("url").toString()));
        QMetaObject::invokeMethod(web->rootObject(), "done", Q_ARG(QString, done));
        settle();
        // The two outcomes take different ways: a refusal is shown to the user as a notice and
        // emits no error, while the old version emits error 426.
        if (refused) {
            QVERIFY(waitForPopup("Warning.qml"));
            QCOMPARE(notices(), QStringList{"Tokenização|Erro durante o processo de Autorização: \n\n"
                                            "Autorização negada pelo PSC"});
            QCOMPARE(errors.count(), 0);
        } else {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(caughtError(errors).first, 426);
            QCOMPARE(caughtError(errors).second.detail, kOldVersion);
        }
        QVERIFY(settled(client));
        QVERIFY(m_service.requestsTo("/zep/signer/token_otp_app").isEmpty());
    }

    void otpWindowClosedByTheUser()
    {
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "page"}}}}));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorizeOtp("VIDAAS", "hint", kCertificate, single_signature);
        QQuickView *web = waitForPopup("WebViewAuthorize.qml", 10000);
        QVERIFY(web);
        // Closing the window is the one way out here that brings no redirect. It must still end
        // the wait, with an error that the caller can tell from a refusal by its code, 10.
        closeByTitleBar(web);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(caughtError(errors).first, 10);
        QCOMPARE(caughtError(errors).second.code, 10);
        QCOMPARE(caughtError(errors).second.detail,
                 QStringLiteral("Janela de comunicação com o PSC fechada pelo usuário"));
        QVERIFY(!client.awaitsRedirect());
    }

    // A page that asks for a gateway connection starts one and exchanges nothing.
    void otpPageAsksForAConnection()
    {
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "page"}, {"decision", "gateway"}}}}));
        ZepClient client;
        client.authorizeOtp("VIDAAS", "hint", kCertificate, single_signature);
        QQuickView *web = waitForPopup("WebViewAuthorize.qml", 10000);
        QVERIFY(web);
        const QString done = m_service.visit(QUrl(web->rootObject()->property("url").toString()));
        QVERIFY2(done.startsWith(linkPrefix() + "/oauth/authorize"), qPrintable(done));
        QMetaObject::invokeMethod(web->rootObject(), "done", Q_ARG(QString, done));
        // No waiting is needed, since the connection is started within the call to done. The
        // redirect carries the application's own link prefix, and that path leads to a connection
        // instead of a code.
        QVERIFY(LogCapture::contains("Inciando requestUrl"));
        QVERIFY(settled(client));
        QVERIFY(m_service.requestsTo("/zep/signer/token_otp_app").isEmpty());
    }

    void otpAuthorisationAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("refused"); // the page's address is not opened: the refusal notice
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("httpCode"); // -2: no error
        // When both are present the page is opened and the seed beside it is not stored. The next
        // row shows that this holds even if the page's address is then turned down: the seed is
        // not used as a fallback.
        QTest::newRow("seed and page: the page wins")
            << 200 << "{\"otp_seed\":\"S1\",\"oauth_url\":\"https://p.test/\"}" << true << false << "" << -2;
        QTest::newRow("page over plain http elsewhere")
            << 200 << "{\"otp_seed\":\"S1\",\"oauth_url\":\"http://p.test/\"}" << false << true << "" << -2;
        // An empty address still counts as a page and is refused. Only an address that isn't a
        // text, as in the next row, is passed over in favour of the seed.
        QTest::newRow("empty page address") << 200 << R"({"oauth_url":""})" << false << true << "" << -2;
        QTest::newRow("page address not a text")
            << 200 << R"({"oauth_url":5,"otp_seed":"S2","expires_in":60})" << false << false << "S2" << -2;
        // An answer that can't be used is an error even though the request itself succeeded, so it
        // is reported with status 200. That, and the 0 of a dropped connection, is why "no error"
        // needs a value such as -2.
        QTest::newRow("neither seed nor page") << 200 << R"({"expires_in":60})" << false << false << "" << 200;
        QTest::newRow("not json") << 200 << "seed" << false << false << "" << 200;
        QTest::newRow("401") << 401 << R"({"code":1,"name":"X","detail":"d"})" << false << false << "" << 401;
        QTest::newRow("500") << 500 << "" << false << false << "" << 500;
        QTest::newRow("dropped") << -1 << "" << false << false << "" << 0;
    }
    void otpAuthorisationAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, window);
        QFETCH(bool, refused);
        QFETCH(QString, stored);
        QFETCH(int, httpCode);
        Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
        QVERIFY(scriptAnswer(m_service, "GET", "/zep/signer/authorize_otp_app", status, body));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.authorizeOtp("VIDAAS", "hint", kCertificate, single_signature);
        QVERIFY(waitForRecords(m_service, "/zep/signer/authorize_otp_app"));
        // Each branch waits for the outcome that the row expects. The row that stores a seed fits
        // none of them and relies on settled() below.
        if (window)
            QVERIFY(waitForPopup("WebViewAuthorize.qml", 10000));
        else if (refused)
            QVERIFY(waitForPopup("Warning.qml", 10000));
        else if (httpCode != -2)
            QTRY_COMPARE(errors.count(), 1);
        QVERIFY(settled(client));
        QCOMPARE(openPopups("WebViewAuthorize.qml").size(), window ? 1 : 0);
        QCOMPARE(notices(), refused ? QStringList{"Tokenização|Erro durante o processo de Autorização: \n\n"
                                                  "Autorização negada pelo PSC"}
                                    : QStringList());
        // The client waits for a redirect exactly as long as there is a window that could bring
        // one; after a refusal, a stored seed or an error it must not wait.
        QCOMPARE(client.awaitsRedirect(), window);
        QCOMPARE(Config::instance()->totpSeed(), stored);
        QCOMPARE(errors.count(), httpCode == -2 ? 0 : 1);
        if (httpCode != -2) {
            QCOMPARE(caughtError(errors).first, httpCode);
            QCOMPARE(caughtError(errors).second.code, httpCode);
            QVERIFY(!caughtError(errors).second.detail.isEmpty());
        }
    }

    void seedExchangeAnswers_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("seed") << R"({"otp_seed":"EXSEED","expires_in":120})"
                              << "Tokenização|Tokenização realizada com sucesso!";
        // A status name in place of the seed is reported as the provider being out of service. The
        // provider in the message is the one passed to requestTokenOtp(), not something taken from
        // the answer.
        QTest::newRow("provider down") << R"({"status":{"name":"TIMEOUT"}})"
                                       << "Tokenização|Erro ao fazer a tokenização:\n A autenticação no serviço "
                                          "SAFEID está fora do ar. Entre em contato com o fornecedor.\n";
        QTest::newRow("no seed, no status name") << R"({"status":{"code":5}})"
                                                 << "";
        // The otp_seed key is present here, so the answer doesn't count as an outage in spite of
        // its status name. An empty seed is neither stored nor announced as a success.
        QTest::newRow("empty seed") << R"({"otp_seed":"","status":{"name":"X"}})"
                                    << "";
    }
    void seedExchangeAnswers()
    {
        QFETCH(QString, body);
        QFETCH(QString, warning);
        Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
        QVERIFY(scriptAnswer(m_service, "POST", "/zep/signer/token_otp_app", 200, body));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.requestTokenOtp("/zep/signer/token_otp_app", "OTPCODE", "V", PscType::SAFEID);
        QVERIFY(waitForRecords(m_service, "/zep/signer/token_otp_app"));
        // Rows without a notice have nothing to wait for; for them settled() gives the answer time
        // to be handled before the absence of a notice is checked.
        if (!warning.isEmpty())
            QVERIFY(waitForPopup("Warning.qml"));
        QVERIFY(settled(client));
        QCOMPARE(notices(), warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(errors.count(), 0);
        // The word "sucesso" occurs only in the first row's notice, so it tells the one row that
        // stores a seed from the three that must leave the cleared value alone.
        QCOMPARE(Config::instance()->totpSeed(), warning.contains("sucesso") ? QStringLiteral("EXSEED") : QString());
        if (warning.contains("sucesso")) {
            QCOMPARE(Config::instance()->totpLifetime(), QStringLiteral("120"));
            QCOMPARE(Config::instance()->totpCode(), QStringLiteral("OTPCODE"));
        }
        const QJsonObject record = m_service.requestsTo("/zep/signer/token_otp_app").at(0).toObject();
        QCOMPARE(record.value("body").toString(),
                 QStringLiteral("grant_type=client_credentials&code=OTPCODE&code_verifier=V"
                                "&client_id=&psc=SAFEID&lifetime=30&certificate="));
    }

    // The stored seed is revoked at the service; the connection of its code ends.
    void invalidateRevokesTheSeed()
    {
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "seed"}, {"seed", "REVOKEME"}}}}));
        ZepClient client;
        client.authorizeOtp("VIDAAS", "hint", kCertificate, single_signature);
        // invalidateOtp() takes no arguments and works from the stored seed and certificate, so
        // the seed must have arrived in Config before it is called.
        QTRY_COMPARE(Config::instance()->totpSeed(), QStringLiteral("REVOKEME"));

        ConexaoModel model;
        Config::instance()->conexaoModel = &model;
        client.invalidateOtp();
        QVERIFY(waitForRecords(m_service, "/zep/signer/invalidate_otp_app"));
        // Config outlives the local model, so its pointer is cleared again. The second revocation
        // below therefore runs without a model.
        Config::instance()->conexaoModel = nullptr;
        const QJsonObject record = m_service.requestsTo("/zep/signer/invalidate_otp_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(FakeService::header(record, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        const QList<QPair<QString, QString>> form = {{"certificate", ZepClient::base64Url(kCertificate.toUtf8(), true)},
                                                     {"seed", "REVOKEME"}};
        QCOMPARE(FakeService::pairs(record.value("form")), form);

        // A second revocation of the same seed is refused by the service: only logged.
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.invalidateOtp();
        // Asks for two records, since the first revocation is still among them and would satisfy a
        // wait for one.
        QVERIFY(waitForRecords(m_service, "/zep/signer/invalidate_otp_app", 2));
        QVERIFY(settled(client));
        QCOMPARE(FakeService::verdict(m_service.requestsTo("/zep/signer/invalidate_otp_app").at(1).toObject()),
                 QStringList{"no such seed for that certificate"});
        QCOMPARE(errors.count(), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StandInWebBridge bridge;
    ZepAuthorizationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zepauthorization.moc"
