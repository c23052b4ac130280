// One-time passwords started and withdrawn through the import flow, as the
// one-time-password page calls it, against the behaving fake service: the
// provider name each certificate sends, the seed at once or through the
// embedded page (answered through the recording bridge), the codes made
// from it, the page's failures and the withdrawal.

#include "flowfixture.h"
#include "logcapture.h"
#include "recordingutils.h"
#include "testhome.h"
#include "zeptest.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/startup.h"
#include "crypto/totpgenerator.h"
#include "dao/certificatedao.h"
#include "flows/importflow.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

// RFC 6238's SHA-1 test key ("12345678901234567890"), base32.
const QString kRfcSeed = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Lists the warnings still open as "title|message", oldest first. These tests do not dismiss
// warnings, so one raised twice shows up twice.
QStringList warnings()
{
    QStringList seen;
    for (const RecordingUtils::Popup &popup : popups().open(QStringLiteral("warning")))
        seen << popup.title + QLatin1Char('|') + popup.message;
    return seen;
}

} // namespace

// Each test puts a certificate into the catalogue, tells the fake service how to answer and calls
// createOTP. The result is then read from Config, which holds the seed, from the open popups and
// from the requests the service recorded.
class ImportOtpTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

    // The page the flow opened in the web window, visited as the user would:
    // where it ends.
    QString visitPage()
    {
        // The address to load is the message of the "web" popup, and the latest one counts.
        // Without an open page the result is an empty string, which the callers' checks do not
        // accept as a redirect.
        const QList<RecordingUtils::Popup> pages = popups().open(QStringLiteral("web"));
        return pages.isEmpty() ? QString() : m_service.visit(QUrl(pages.last().message));
    }

private slots:
    void initTestCase() { QVERIFY(FlowFixture::prepare(m_service)); }

    void init()
    {
        // Gives each data row a new home, so a seed stored by an earlier row cannot pass for the
        // result of this one.
        QVERIFY(FlowFixture::freshHome(m_handle, m_service));
        // What setting the home up showed is not the test's.
        popups().clear();
        LogCapture::clear();
    }

    // The provider each kind of certificate names, and the kind stored.
    void providerNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("psc");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shownLead"); // the code's first digit on the page
        // A certificate without a provider sends a fixed name and its code gets the lead digit 0.
        // The cloud rows send their provider in upper case and get a 1.
        QTest::newRow("software certificate") << "A1"
                                              << ""
                                              << "OSMIRANDEL_SIGNER"
                                              << "0";
        QTest::newRow("cloud, provider in lower case") << "HSM"
                                                       << "vidaas"
                                                       << "VIDAAS"
                                                       << "1";
        QTest::newRow("cloud, SerproID") << "HSM"
                                         << "SerproID"
                                         << "SERPROID"
                                         << "1";
    }

    void providerNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, psc);
        QFETCH(QString, sent);
        QFETCH(QString, shownLead);
        const CertificateDAO row = FlowFixture::catalogue(QStringLiteral("5E71A1"), type, psc);
        // In "seed" mode the service answers the first request with the seed itself, so no page is
        // opened.
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "seed"}, {"seed", kRfcSeed}, {"expires_in", 900}}}}));
        ImportFlow flow(nullptr, nullptr);
        // The return value and the serial kept in Config are checked before waiting: both must be
        // settled when createOTP returns, while the seed arrives with the service's answer.
        QCOMPARE(flow.createOTP(QStringLiteral("5E71A1")), 100);
        QCOMPARE(Config::instance()->otpSerialTemp, QStringLiteral("5E71A1"));
        QVERIFY(waitForRecords(m_service, "/zep/signer/authorize_otp_app"));
        // The recorded request shows just that the service was asked. Its answer is handled later,
        // so the seed needs a wait of its own.
        QTRY_COMPARE(Config::instance()->totpSeed(), kRfcSeed);

        const QJsonObject record = m_service.requestsTo("/zep/signer/authorize_otp_app").at(0).toObject();
        // An empty verdict means that the fake service found nothing to object to in the request.
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(record.value("decoded_certificate").toString(), row.certificate);
        const auto query = FakeService::pairs(record.value("query"));
        QCOMPARE(itemValue(query, "psc"), sent);
        QCOMPARE(itemValue(query, "login_hint"), QStringLiteral("12345678901"));
        QCOMPARE(itemValue(query, "scope"), QStringLiteral("signature_session"));
        QCOMPARE(Config::instance()->totpType(), type);
        // The service sends the number 900, which Config keeps as text.
        QCOMPARE(Config::instance()->totpLifetime(), QStringLiteral("900"));

        // The stored seed gives RFC 6238's codes; the page shows the current one.
        const TotpGenerator generator;
        // The RFC lists eight digits, 94287082 for second 59 and 07081804 for second 1111111109.
        // The generator gives the last six of them, and the leading zero of 081804 must stay.
        QCOMPARE(generator.generateTotp(Config::instance()->totpSeed(), 59), QStringLiteral("287082"));
        QCOMPARE(generator.generateTotp(Config::instance()->totpSeed(), 1111111109), QStringLiteral("081804"));
        QString code;
        QString shown;
        // The code is generated before and after the page's value is read. If the two differ, the
        // time step changed in the meantime and the round is repeated, so the comparison below
        // stays within one step.
        do {
            code = generator.generateTotp(kRfcSeed);
            shown = Config::instance()->otpValue();
        } while (code != generator.generateTotp(kRfcSeed)); // a step ended in between
        // The page shows the lead digit and two groups of three: the code 287082 with the lead 1
        // reads "1 287 082".
        QCOMPARE(shown, shownLead + " " + code.left(3) + " " + code.mid(3));
        QVERIFY(Config::instance()->getExitsActiveOTP());
        // The seed is enough to make valid codes, so it must not turn up in the log.
        QVERIFY(!LogCapture::contains(kRfcSeed));
    }

    // The embedded page's round trip: its redirect's code is exchanged (the
    // fake checks the verifier against the challenge) for the seed.
    void seedThroughThePage()
    {
        FlowFixture::catalogue(QStringLiteral("5E71A2"), "HSM", "vidaas");
        QVERIFY(m_service.simulate(
            {{"otp", QJsonObject{{"mode", "page"}, {"seed", kRfcSeed}, {"expires_in", 600}, {"decision", "allow"}}}}));
        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(QStringLiteral("5E71A2"));
        QTRY_COMPARE(popups().open("web").size(), 1);
        // The page's outcome goes to the popup's receiver, which is the flow's service client and
        // not the flow, because the client carries on with the exchange.
        QVERIFY(popups().open("web").first().receiver == flow.serviceClient());
        const QString done = visitPage();
        QVERIFY2(done.contains("?code=otp-"), qPrintable(done));
        // Hands over the address where the page ended, as the web window would. The exchange
        // starts from it.
        QVERIFY(popups().webDone(done));
        // Success is announced for a seed that came through the page; one that comes at once
        // raises no notice.
        QTRY_COMPARE(warnings(), QStringList{"Tokenização|Tokenização realizada com sucesso!"});
        QCOMPARE(Config::instance()->totpSeed(), kRfcSeed);
        // The code taken from the redirect is kept next to the seed.
        QCOMPARE(Config::instance()->totpCode(), ZepClient::extractCode(done));
        const QJsonObject exchange = m_service.requestsTo("/zep/signer/token_otp_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(exchange), QStringList());
        QCOMPARE(itemValue(FakeService::pairs(exchange.value("form")), "psc"), QStringLiteral("VIDAAS"));
    }

    // How the page's ways of failing reach the user.
    void pageFailures_data()
    {
        QTest::addColumn<QString>("step"); // "closed": the window's title bar; "timeout": the exchange's answer
        QTest::addColumn<QString>("warning");
        // Closing the window is reported as an import error under "Importação", while the other
        // two failures have the title "Tokenização".
        QTest::newRow("window closed")
            << "closed"
            << "Importação|Erro durante a importação:\n\nJanela de comunicação com o PSC fechada pelo usuário\n";
        // The scripted answer has status 200 and names the TIMEOUT in its body, so the failure has
        // to be recognised from the body and not from the HTTP status.
        QTest::newRow("provider down at the exchange")
            << "timeout"
            << "Tokenização|Erro ao fazer a tokenização:\n A autenticação no serviço SAFEID está fora do ar. "
               "Entre em contato com o fornecedor.\n";
        QTest::newRow("refused at the provider")
            << "denied"
            << "Tokenização|Erro durante o processo de Autorização: \n\nAutorização negada pelo PSC";
    }

    void pageFailures()
    {
        QFETCH(QString, step);
        QFETCH(QString, warning);
        FlowFixture::catalogue(QStringLiteral("5E71A3"), "HSM", "SafeID");
        QVERIFY(m_service.simulate(
            {{"otp", QJsonObject{{"mode", "page"}, {"decision", step == "denied" ? "user_denied" : "allow"}}}}));
        // Scripts just the exchange. The page itself still works and gives a code, so the failure
        // falls in the last step.
        if (step == QLatin1String("timeout"))
            QVERIFY(
                scriptAnswer(m_service, "POST", "/zep/signer/token_otp_app", 200, R"({"status":{"name":"TIMEOUT"}})"));
        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(QStringLiteral("5E71A3"));
        QTRY_COMPARE(popups().open("web").size(), 1);
        if (step == QLatin1String("closed"))
            QVERIFY(popups().closeWeb());
        else
            QVERIFY(popups().webDone(visitPage()));
        QTRY_COMPARE(warnings(), QStringList{warning});
        // A failed attempt must not leave a seed behind, or the page would go on to show codes.
        QCOMPARE(Config::instance()->totpSeed(), QString());
    }

    // A page address that is neither https nor the service's own is not opened.
    void pageAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("provider over https") << "https://psc.example/otp?session=1" << true;
        // The fake service's address stands in for $SERVICE, so this row shows that the service's
        // own page may open.
        QTest::newRow("the service's own page") << "$SERVICE/provider/otp?session=1" << true;
        QTest::newRow("plain http elsewhere") << "http://psc.example/otp" << false;
        // The same host is not enough: the port has to match as well.
        QTest::newRow("the service's host on another port") << "$OTHERPORT/otp" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("empty") << "" << false;
    }

    void pageAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        // Both placeholders are filled in here because the ports are known just while the tests
        // run, after the data rows have been written.
        address.replace("$SERVICE", m_service.url());
        address.replace("$OTHERPORT", QStringLiteral("http://127.0.0.1:%1").arg(FakeService::closedPort()));
        FlowFixture::catalogue(QStringLiteral("5E71A4"), "HSM", "VIDAAS");
        QVERIFY(m_service.answer("GET", "/zep/signer/authorize_otp_app", 200, QJsonObject{{"oauth_url", address}}));
        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(QStringLiteral("5E71A4"));
        QVERIFY(waitForRecords(m_service, "/zep/signer/authorize_otp_app"));
        // Waits for the first popup of whatever kind and then for the service to settle, so that
        // the counts below also catch a popup too many.
        QTRY_VERIFY(!popups().open().isEmpty());
        QVERIFY(serviceSettled());
        if (opens) {
            QCOMPARE(popups().open("web").size(), 1);
            QCOMPARE(popups().open("web").first().message, address);
            QCOMPARE(warnings(), QStringList());
        } else {
            QCOMPARE(popups().open("web").size(), 0);
            // A refused address gives the same text as a refusal at the provider, so the user is
            // not left without an answer.
            QCOMPARE(warnings(), QStringList{"Tokenização|Erro durante o processo de Autorização: \n\n"
                                             "Autorização negada pelo PSC"});
        }
    }

    // Every way a request comes to nothing ends the page's loading state
    // and tells the page once; a code that comes tells it nothing.
    void requestsWithoutACode_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("warning"); // the popup's title and the start of its message; empty: none
        QTest::newRow("service unreachable") << "unreachable"
                                             << "Importação|Erro durante a importação:";
        QTest::newRow("service error") << "error"
                                       << "Importação|Erro durante a importação:";
        QTest::newRow("neither seed nor page") << "empty"
                                               << "Importação|Erro durante a importação:";
        QTest::newRow("page address refused") << "address"
                                              << "Tokenização|Erro durante o processo de Autorização";
        QTest::newRow("window closed") << "closed"
                                       << "Importação|Erro durante a importação:";
        QTest::newRow("refused at the provider") << "denied"
                                                 << "Tokenização|Erro durante o processo de Autorização";
        QTest::newRow("redirect without a code") << "nocode"
                                                 << "Tokenização|Erro durante o processo de Autorização";
        QTest::newRow("provider down at the exchange") << "timeout"
                                                       << "Tokenização|Erro ao fazer a tokenização";
        // Without a seed the request has failed but no warning is shown, so the signal is the
        // page's only news of it. An empty warning alone therefore does not mean success.
        QTest::newRow("exchange without a seed") << "noseed"
                                                 << "";
        QTest::newRow("seed at once") << "seed"
                                      << "";
        QTest::newRow("seed through the page") << "page"
                                               << "Tokenização|Tokenização realizada com sucesso!";
    }

    void requestsWithoutACode()
    {
        QFETCH(QString, step);
        QFETCH(QString, warning);
        const bool granted = step == QLatin1String("seed") || step == QLatin1String("page");
        // Points a new home at a port where nothing listens. This has to come before the catalogue
        // row is added, since the new home would not have it.
        if (step == QLatin1String("unreachable"))
            QVERIFY(FlowFixture::freshHome(m_handle, m_service,
                                           QStringLiteral("http://127.0.0.1:%1").arg(FakeService::closedPort())));
        FlowFixture::catalogue(QStringLiteral("5E71A6"), "HSM", "VIDAAS");
        // The listed steps end without a page, while the others, such as "closed", "nocode" or
        // "noseed", need one to open first.
        const bool throughPage = !QStringList{"unreachable", "error", "empty", "address", "seed"}.contains(step);
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", throughPage ? "page" : "seed"},
                                                        {"seed", kRfcSeed},
                                                        {"decision", step == "denied" ? "user_denied" : "allow"}}}}));
        if (step == QLatin1String("error"))
            QVERIFY(scriptAnswer(m_service, "GET", "/zep/signer/authorize_otp_app", 500, R"({"code":500})"));
        // The scripted answer replaces the one simulated above: an empty object has neither a seed
        // nor a page address.
        if (step == QLatin1String("empty"))
            QVERIFY(scriptAnswer(m_service, "GET", "/zep/signer/authorize_otp_app", 200, "{}"));
        if (step == QLatin1String("address"))
            QVERIFY(m_service.answer("GET", "/zep/signer/authorize_otp_app", 200,
                                     QJsonObject{{"oauth_url", "http://psc.example/otp"}}));
        if (step == QLatin1String("timeout"))
            QVERIFY(
                scriptAnswer(m_service, "POST", "/zep/signer/token_otp_app", 200, R"({"status":{"name":"TIMEOUT"}})"));
        if (step == QLatin1String("noseed"))
            QVERIFY(scriptAnswer(m_service, "POST", "/zep/signer/token_otp_app", 200, "{}"));

        ImportFlow flow(nullptr, nullptr);
        // Set up before createOTP, so that a signal sent early is counted too.
        QSignalSpy failed(&flow, &ImportFlow::otpRequestFailed);
        // As the page does on "Continuar".
        Config::instance()->otpPageStartedLoading();
        flow.createOTP(QStringLiteral("5E71A6"));
        if (throughPage) {
            QTRY_COMPARE(popups().open("web").size(), 1);
            if (step == QLatin1String("closed"))
                QVERIFY(popups().closeWeb());
            else if (step == QLatin1String("nocode"))
                QVERIFY(popups().webDone(m_service.url() + QStringLiteral("/provider/otp/done?state=x")));
            else
                QVERIFY(popups().webDone(visitPage()));
        }
        if (granted) {
            QTRY_COMPARE(Config::instance()->totpSeed(), kRfcSeed);
            QTRY_COMPARE(warnings().size(), warning.isEmpty() ? 0 : 1);
            QCOMPARE(failed.count(), 0);
            // The page ends it once the code shows.
            QVERIFY(Config::instance()->isOtpPageLoading());
            // Config is shared by the whole process, so the state is ended by hand here, as the
            // page would do it.
            Config::instance()->otpPageDoneLoading();
            return;
        }
        // One failure has to give one signal, and by then the loading state must be over and no
        // seed stored.
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!Config::instance()->isOtpPageLoading());
        QCOMPARE(Config::instance()->totpSeed(), QString());
        if (warning.isEmpty()) {
            QCOMPARE(warnings(), QStringList());
        } else {
            QCOMPARE(warnings().size(), 1);
            // Just the start of the text is compared, as the rest depends on the error.
            QVERIFY2(warnings().first().startsWith(warning), qPrintable(warnings().first()));
        }
    }

    // Once the code came, a later failure of the flow's client belongs to
    // an import, not to the page.
    void laterImportFailureIsNotThePages()
    {
        FlowFixture::catalogue(QStringLiteral("5E71A7"), "A1", "");
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "seed"}, {"seed", kRfcSeed}}}}));
        // The error waits at the discovery, which createOTP does not call, so the password request
        // succeeds first.
        QVERIFY(scriptAnswer(m_service, "GET", "/zep/restful/application/certificate-discovery", 500,
                             R"({"code":500,"name":"ERRO","detail":"falha no PSC"})"));
        ImportFlow flow(nullptr, nullptr);
        QSignalSpy failed(&flow, &ImportFlow::otpRequestFailed);
        flow.createOTP(QStringLiteral("5E71A7"));
        // The seed has to be in before the import starts, otherwise the failure would fall into a
        // request that is still running.
        QTRY_COMPARE(Config::instance()->totpSeed(), kRfcSeed);
        TokenResponse token;
        token.access_token = QStringLiteral("acesso");
        // Enters the import after the authorisation with a token made by hand, which leads
        // straight to the scripted discovery error.
        flow.importHsmCertificateStep2(token);
        QTRY_COMPARE(warnings().size(), 1);
        QVERIFY2(warnings().first().startsWith("Importação|Erro durante a importação:"),
                 qPrintable(warnings().first()));
        // Password request and import share the flow's client, so this checks that the finished
        // request no longer claims the client's errors.
        QCOMPARE(failed.count(), 0);
    }

    // The withdrawal revokes the stored seed at the service and forgets it.
    void withdrawal()
    {
        FlowFixture::catalogue(QStringLiteral("5E71A5"), "A1", "");
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "seed"}, {"seed", "REVOGAR234567"}}}}));
        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(QStringLiteral("5E71A5"));
        QTRY_COMPARE(Config::instance()->totpSeed(), QStringLiteral("REVOGAR234567"));
        // Read before the withdrawal, because invalidateOTP clears it and the form below is
        // compared with it.
        const QString certificate = Config::instance()->totpCertificate();

        flow.invalidateOTP();
        // Checked without waiting: the stored data is gone when invalidateOTP returns, whether or
        // not the service has answered yet.
        QCOMPARE(Config::instance()->totpSeed(), QString());
        QCOMPARE(Config::instance()->totpCertificate(), QString());
        QCOMPARE(Config::instance()->otpValue(), QString());
        QVERIFY(waitForRecords(m_service, "/zep/signer/invalidate_otp_app"));
        const QJsonObject record = m_service.requestsTo("/zep/signer/invalidate_otp_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());
        // The form must hold exactly these two pairs in this order. The seed sent is the one
        // already forgotten locally, so the flow has to take it before clearing.
        const QList<QPair<QString, QString>> form{{"certificate", certificate}, {"seed", "REVOGAR234567"}};
        QCOMPARE(FakeService::pairs(record.value("form")), form);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Called for its effect, ahead of the test object, so the recorder is there when the first
    // flow raises a popup.
    popups();
    ImportOtpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importotp.moc"
