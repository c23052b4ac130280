// The signer flows against the fake service, their prompts answered through
// the recording popup bridge. The service verifies every second-phase
// signature with the first phase's certificate, so a passing signature here
// is one that a real service would accept.

#include "flowfixtures.h"
#include "flowtestenv.h"
#include "logcapture.h"

#include "dao/socertificatedao.h"
#include "flows/a1signerflow.h"
#include "flows/a3signerflow.h"
#include "flows/hsmsignerflow.h"
#include "keys/unlockedkey.h"
#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QGuiApplication>
#include <QUrlQuery>
#include <QtTest>

using namespace flowtest;

namespace {

// The accents and the space make the typed password a test of text handling too. databaseRecord()
// receives this value and secret() types it back, so the record and the answer must come from the
// same constant.
const QString kMaster = QStringLiteral("mestra-çã 1");
// Given to each flow as its title. The error tests compare it with the title of the popup, which
// shows that the caller's title reaches the user.
const QString kTitle = QStringLiteral("Assinatura Local");
// Used twice: initTestCase() loads this module to read the certificate, and record() names it in
// the token's record. Both have to mean the same module, or the flow would look for the token
// elsewhere.
const QString kTokenModule = QStringLiteral("libsofthsm2.so");
// init() hands these to the service as the texts to sign. secondPhaseVerifies() expects one true
// for each of the three, so adding or removing a text means changing that comparison as well.
const QStringList kTexts{"primeira página", "segunda página", "terceira página"};

// The flows a row can run.
enum class Kind { Database, Store, Token, Cloud };

} // namespace

// Test data cells are held as QVariant, so a column of Kind needs the type registered. The macro
// specializes a Qt template and has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class SignerFlowsTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // A member rather than a local, so the directory lasts for the whole run and is removed with
    // the test object.
    QTemporaryDir m_root;
    FakeService m_service;
    flowfixtures::Token m_token;
    // Filled in by initTestCase() from the certificate read off the token. record() and
    // expectedPem() both rely on it, so neither is of use for the token before then.
    QString m_tokenPem;
    // The two software signers are made once with the test object, so all rows of a run sign with
    // the same pair of certificates. This one travels inside its record; the next is imported into
    // the store.
    Signer m_database = makeSigner("ANA PEREIRA", "11144477735", "A1A1A1");
    Signer m_store = makeSigner("LOJA", "52998224725", "5705");
    // A QPointer turns null when its flow is destroyed elsewhere, so cleanup() can delete what is
    // left without deleting a flow twice.
    QList<QPointer<SignerFlow>> m_flows;

    // Builds a new record on each call, so a test can change its copy without touching the next
    // one. startFlow() registers the signature under the record's identifier, and unlockDuration()
    // looks up cached keys by its serial.
    CertificateDAO record(Kind kind) const
    {
        switch (kind) {
        case Kind::Database:
            return databaseRecord(m_database, kMaster);
        case Kind::Store: {
            CertificateDAO stored = SOCertificateDAO::toCertificateDAO(m_store.certificate.get());
            stored.certificate.clear(); // the flow takes the store's own record
            return stored;
        }
        case Kind::Token: {
            CertificateDAO token = flowfixtures::tokenRecord(m_token, kTokenModule, flowfixtures::kTokenCertSerial);
            // The fixture's record is completed with the PEM read from the token itself, the same
            // text expectedPem() later compares with what the first phase sent.
            token.certificate = m_tokenPem;
            token.identifier = QStringLiteral("12345678901");
            return token;
        }
        case Kind::Cloud:
            return cloudRecord();
        }
        // Each value of Kind returns inside the switch. This line only gives the function a result
        // on the path after it.
        return CertificateDAO();
    }

    // Whatever is neither Database nor Store gets the token's PEM, so the answer means nothing for
    // Cloud. secondPhaseVerifies() is the one caller, and its table has no cloud row.
    QString expectedPem(Kind kind) const
    {
        return kind == Kind::Database ? m_database.pem : kind == Kind::Store ? m_store.pem : m_tokenPem;
    }

    // Only the database key is opened by the master password; the other kinds get the PIN. The
    // store and cloud flows are not expected to prompt, and signOnce() asks for the secret only
    // once a prompt is open.
    static QString secret(Kind kind)
    {
        return kind == Kind::Database ? kMaster : QString::fromLatin1(flowfixtures::kPin);
    }

    // A flow of the kind for a signature the service registered, started.
    SignerFlow *startFlow(Kind kind, FlowReport &report, const CertificateDAO &certificate, QString code = QString())
    {
        // Without a code the signature is registered first, RAW for the cloud flow and CADES for
        // the others, so it can run to the end. Tests that install their own answer pass a made-up
        // code and skip the registration.
        if (code.isEmpty())
            code = registerSignature(certificate.identifier, kind == Kind::Cloud ? RAW : CADES);
        SignerFlow *flow = nullptr;
        // Database and Store share the last branch: A1SignerFlow serves both, and the record
        // passed to start() is what tells them apart.
        if (kind == Kind::Token)
            flow = new A3SignerFlow(code, QString(), kTitle, true);
        else if (kind == Kind::Cloud)
            flow = new HSMSignerFlow(code, QString(), kTitle, true);
        else
            flow = new A1SignerFlow(code, QString(), kTitle, true);
        // Stored before start(), so cleanup() finds the flow even when a failed check makes the
        // test return early.
        m_flows << flow;
        // Must come before start(), since a flow that reports while still inside start() would
        // otherwise go uncounted and leave the test waiting.
        report.watch(flow);
        flow->start(certificate, false);
        return flow;
    }

    // One whole signature of the kind; the prompt or the provider's page
    // answered when one comes.
    bool signOnce(Kind kind, FlowReport &report, BrowserStandIn &browser)
    {
        // Both counts are taken before the start because unlockDuration() uses one browser for two
        // rounds. With one page opened in round 0, round 1 has to see the list grow from 1 to 2
        // before it answers anything.
        const int promptsBefore = popups().open(QStringLiteral("password")).size();
        const int pagesBefore = browser.opened.size();
        startFlow(kind, report, record(kind));
        // Ends at whichever comes first: a report, a new password prompt or a new page. A store
        // key or a cached one reports without asking, so waiting for a prompt alone would time
        // out.
        waitFor([&] {
            return report.reports() > 0 || popups().open(QStringLiteral("password")).size() > promptsBefore
                   || browser.opened.size() > pagesBefore;
        });
        if (popups().open(QStringLiteral("password")).size() > promptsBefore)
            popups().typePassword(secret(kind));
        // The newest page is the one this flow opened. If it cannot be answered, no report would
        // follow, so the method gives up here instead of waiting for one.
        if (browser.opened.size() > pagesBefore && !answerProviderPage(m_service, browser.opened.last()))
            return false;
        // Success means exactly one good report and no failure. The caller must therefore pass a
        // fresh FlowReport for each signature; a reused one would already hold a success.
        return waitFor([&] { return report.reports() > 0; }) && report.successes == 1 && report.failures == 0;
    }

    // Gives an empty object when the path was not called, so last() is not used on an empty array.
    // When a path was called several times, only the latest request is looked at.
    QJsonObject lastRequestTo(const QString &path)
    {
        const QJsonArray records = m_service.requestsTo(path);
        return records.isEmpty() ? QJsonObject() : records.last().toObject();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(prepare(m_handle, m_root, m_service));
        QVERIFY(importIntoStore(m_store));
        m_token = flowfixtures::makeToken();
        // The fixture reports its trouble as text, which is shown here, because a plain check
        // further down would only say that no reader was found.
        QVERIFY2(m_token.error.isEmpty(), qPrintable(m_token.error));
        P11Core core;
        QVERIFY(core.loadModule(kTokenModule));
        // Looked up by the serial of the token just made, so that another token present on the
        // machine is not taken by mistake.
        SmartCardReader *reader = core.readerBySerial(m_token.serial);
        QVERIFY(reader && reader->smartCard());
        PKCS11_CERT *certificate = reader->smartCard()->certificateBySerial(flowfixtures::kTokenCertSerial);
        QVERIFY(certificate);
        // The core, and with it the reader and the card, ends with this function. Only the PEM
        // text is kept, not a pointer into them.
        m_tokenPem = X509Manager::instance()->certificatePem(certificate->x509);
    }

    void init()
    {
        // The service is shared by all tests, so its reset comes first and the common settings
        // follow. A test that needs another answer or a delay adds it after this point.
        QVERIFY(m_service.reset());
        QVERIFY(m_service.simulate(
            {{"hashes", QJsonArray::fromStringList(kTexts)}, {"signature", QJsonObject{{"policy", true}}}}));
        popups().clear();
        LogCapture::clear();
        TokenManager::instance()->clearTokens();
        // Each test begins with nothing kept between signatures. unlockDuration() sets its own
        // value afterwards.
        setUnlockDuration(0);
    }

    void cleanup()
    {
        // The flows go before the cached tokens are cleared below. For one that is already gone
        // data() is null, and deleting null does nothing.
        for (const QPointer<SignerFlow> &flow : qAsConst(m_flows))
            delete flow.data();
        m_flows.clear();
        TokenManager::instance()->clearTokens();
        // Carries out the pending deleteLater() calls at once. Left in the queue, those objects
        // would live on into the next test and could still act there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The service checks each raw signature of the second phase against the
    // certificate named in the first and the digest it handed out.
    void secondPhaseVerifies_data()
    {
        // There is no cloud row because that flow signs in a single call and has no second phase;
        // cloudSignature() covers it.
        QTest::addColumn<Kind>("kind");
        QTest::newRow("database software key, master password") << Kind::Database;
        QTest::newRow("store key, no prompt") << Kind::Store;
        QTest::newRow("SoftHSM2 token key, PIN") << Kind::Token;
    }
    void secondPhaseVerifies()
    {
        QFETCH(Kind, kind);
        FlowReport report;
        BrowserStandIn browser;
        QVERIFY(signOnce(kind, report, browser));
        QCOMPARE(report.response.code, 200);
        // The store key must sign without a single prompt, the other two with exactly one. More
        // than one would mean that the secret was asked for again between the phases.
        QCOMPARE(countOf("password"), kind == Kind::Store ? 0 : 1);

        const QJsonObject first = lastRequestTo("/zep/signer/phase1");
        // The verdict is a list of complaints, so an empty list means the service accepted the
        // request.
        QCOMPARE(FakeService::verdict(first), QStringList());
        // Shows that the flow announced the certificate of the key it was told to use. The check
        // of the signatures rests on this certificate.
        QCOMPARE(first.value("decoded_certificate").toString(), expectedPem(kind));
        const QJsonObject second = lastRequestTo("/zep/signer/syncphase2");
        QCOMPARE(FakeService::verdict(second), QStringList());
        // One entry for each text in kTexts, so all three signatures have to verify, not just the
        // first.
        QCOMPARE(second.value("verified").toArray(), (QJsonArray{true, true, true}));
        // The two paths differ only by their prefix: these flows must use syncphase2 and leave
        // phase2 alone.
        QVERIFY(m_service.requestsTo("/zep/signer/phase2").isEmpty());
        // The progress popup stays for the owner, who saves the signature.
        QCOMPARE(popups().open(QStringLiteral("loading")).size(), 1);
        QVERIFY(warnings().isEmpty());
    }

    // One call, with the provider's token from the token table or from the
    // provider's page in the system browser.
    void cloudSignature_data()
    {
        QTest::addColumn<bool>("storedToken");
        QTest::newRow("stored provider token: no browser") << true;
        QTest::newRow("no token: the provider's page") << false;
    }
    void cloudSignature()
    {
        QFETCH(bool, storedToken);
        if (storedToken) {
            const QString token = providerToken(m_service);
            QVERIFY(!token.isEmpty());
            // Filed under the cloud certificate's serial, with an expiry 600 seconds ahead so that
            // it cannot run out during the test.
            QVERIFY(TokenDAO::insert(TokenDAO(kCloudSerial, token, QDateTime::currentDateTime().addSecs(600))));
        }
        FlowReport report;
        BrowserStandIn browser;
        QVERIFY(signOnce(Kind::Cloud, report, browser));
        QCOMPARE(browser.opened.size(), storedToken ? 0 : 1);
        const QJsonObject sign = lastRequestTo("/zep/signer/syncSign");
        QCOMPARE(FakeService::verdict(sign), QStringList());
        QVERIFY(m_service.requestsTo("/zep/signer/sign").isEmpty());
        // The code for a token is exchanged only when none was stored. The page's address must
        // also name the provider and the holder. Taking the first page is sound here because the
        // comparison above has shown that exactly one was opened.
        if (!storedToken) {
            const QJsonObject exchange = lastRequestTo("/zep/signer/token");
            QCOMPARE(FakeService::verdict(exchange), QStringList());
            const QUrlQuery page(browser.opened.first());
            QCOMPARE(page.queryItemValue("psc"), QStringLiteral("VIDAAS"));
            QCOMPARE(page.queryItemValue("login_hint"), kCloudHolder);
        }
        QCOMPARE(report.response.code, 200);
    }

    // Duration 0 asks at every signature and keeps nothing; 5 minutes keeps
    // the key, the token session or the provider's token for the next one.
    // The first signature's key outlives the first phase's round trip even
    // when the cache keeps nothing.
    void unlockDuration_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("minutes");
        // Two durations for three kinds give six rows, with names such as "token key, 5 min".
        for (int minutes : {0, 5}) {
            const QByteArray suffix = ", " + QByteArray::number(minutes) + " min";
            QTest::newRow("database key" + suffix) << Kind::Database << minutes;
            QTest::newRow("token key" + suffix) << Kind::Token << minutes;
            QTest::newRow("cloud" + suffix) << Kind::Cloud << minutes;
        }
    }
    void unlockDuration()
    {
        QFETCH(Kind, kind);
        QFETCH(int, minutes);
        setUnlockDuration(minutes);
        // Slows down the first phase, so that time passes between unlocking the key and using it.
        // The cloud rows sign through syncSign, so the delay matters only to the database and
        // token rows.
        QVERIFY(m_service.simulate({{"delays", QJsonObject{{"/zep/signer/phase1", 300}}}}));
        BrowserStandIn browser;
        // The report is new in each round because signOnce() wants exactly one success. The
        // browser is shared, so the pages of both rounds add up for the count below.
        for (int round = 0; round < 2; ++round) {
            FlowReport report;
            QVERIFY2(signOnce(kind, report, browser), qPrintable(QString::number(round)));
            // Objects waiting for deletion after the first round are destroyed here, so the second
            // round cannot profit from one that is merely still alive.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The cloud flow asks through a browser page, the others through the password popup. With
        // 0 minutes both rounds ask, which makes 2; with 5 minutes the second round uses what was
        // kept, which makes 1.
        const int asked = kind == Kind::Cloud ? browser.opened.size() : countOf("password");
        QCOMPARE(asked, minutes == 0 ? 2 : 1);
        const QString serial = record(kind).serial;
        if (kind == Kind::Cloud) {
            // The provider's token is left in the table only when a duration was set. The other
            // kinds are checked against TokenManager instead.
            QCOMPARE(TokenDAO::findAccessToken(serial).isEmpty(), minutes == 0);
            const QUrlQuery page(browser.opened.first());
            QCOMPARE(page.queryItemValue("scope"),
                     minutes == 0 ? QStringLiteral("multi_signature") : QStringLiteral("signature_session"));
            // The page gets the duration in seconds: 5 minutes becomes 300, and 0 stays 0. The
            // scope above changes along with it.
            QCOMPARE(page.queryItemValue("lifetime"), QString::number(minutes * 60));
        } else {
            QCOMPARE(TokenManager::instance()->serials().contains(serial), minutes > 0);
        }
        // Goes through the second phases of both rounds, so a signature made with a kept key is
        // checked as well. For the cloud rows the list is empty.
        for (const QJsonValue &second : m_service.requestsTo("/zep/signer/syncphase2"))
            QCOMPARE(FakeService::verdict(second.toObject()), QStringList());
    }

    // A failing hash ends the flow: nothing of the document goes back to the
    // service, one popup, one report.
    void localSignatureFailure_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("store key") << Kind::Store;
        QTest::newRow("database key") << Kind::Database;
    }
    void localSignatureFailure()
    {
        QFETCH(Kind, kind);
        QJsonArray hashes;
        for (const QString &hash : {digestOf("um"), QStringLiteral("bm8tZGlnZXN0"), digestOf("três")})
            hashes.append(QJsonObject{{"id", "1"}, {"hash", hash}, {"transaction_id", "tx-" + hash.left(3)}});
        QVERIFY(m_service.answer("GET", "/zep/signer/phase1", 200,
                                 QJsonObject{{"hashes", hashes}, {"status", QJsonObject{{"code", 200}}}}));
        FlowReport report;
        startFlow(kind, report, record(kind), QStringLiteral("CODE1"));
        if (kind == Kind::Database)
            QVERIFY(popups().typePassword(kMaster));
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QVERIFY(serviceSettled());
        QCOMPARE(report.failures, 1);
        QCOMPARE(report.successes, 0);
        QCOMPARE(requestPaths(m_service), QStringList{"/zep/signer/phase1"});
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings().first().title, QStringLiteral("Erro ao realizar assinatura"));
        QCOMPARE(warnings().first().message,
                 QStringLiteral("Não foi possível concluir a assinatura digital. Se o "
                                "problema persistir, entre em contato com o administrador."));
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
    }

    // The answers a user gives at the prompts, and how the flow ends.
    void promptAnswers_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("steps"); // type:<text>, cancel, tryAgain, reject:<kind>, confirm:<kind>
        QTest::addColumn<bool>("signs");
        QTest::addColumn<QStringList>("shown"); // the popup kinds, in order (loading windows left out)
        const QString pin = QString::fromLatin1(flowfixtures::kPin);
        QTest::newRow("master password cancelled")
            << Kind::Database << QStringList{"cancel"} << false << QStringList{"password"};
        QTest::newRow("PIN cancelled: the token never sees it")
            << Kind::Token << QStringList{"cancel"} << false << QStringList{"password"};
        QTest::newRow("wrong master password, try again")
            << Kind::Database << QStringList{"type:errada", "tryAgain", "type:" + kMaster} << true
            << QStringList{"password", "wrongPassword", "password"};
        QTest::newRow("wrong master password, giving up")
            << Kind::Database << QStringList{"type:errada", "reject:wrongPassword"} << false
            << QStringList{"password", "wrongPassword"};
        QTest::newRow("wrong master password, reset question declined")
            << Kind::Database
            << QStringList{"type:errada", "confirm:wrongPassword", "reject:warning", "type:" + kMaster} << true
            << QStringList{"password", "wrongPassword", "warning", "password"};
        QTest::newRow("wrong master password, reset")
            << Kind::Database << QStringList{"type:errada", "confirm:wrongPassword", "confirm:warning"} << false
            << QStringList{"password", "wrongPassword", "warning", "warning"};
        QTest::newRow("wrong PIN, Ok asks again")
            << Kind::Token << QStringList{"type:000000", "confirm:warning", "type:" + pin} << true
            << QStringList{"password", "warning", "password"};
        QTest::newRow("wrong PIN, Cancelar") << Kind::Token << QStringList{"type:000000", "reject:warning"} << false
                                             << QStringList{"password", "warning"};
    }
    void promptAnswers()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, steps);
        QFETCH(bool, signs);
        QFETCH(QStringList, shown);
        FlowReport report;
        startFlow(kind, report, record(kind));
        for (const QString &step : steps) {
            const QString argument = step.section(QLatin1Char(':'), 1);
            bool answered = false;
            if (step.startsWith("type:"))
                answered = popups().typePassword(argument);
            else if (step == QLatin1String("cancel"))
                answered = popups().cancelPassword();
            else if (step == QLatin1String("tryAgain"))
                answered = popups().tryAgain();
            else if (step.startsWith("reject:"))
                answered = popups().reject(argument);
            else if (step.startsWith("confirm:"))
                answered = popups().confirm(argument);
            QVERIFY2(answered, qPrintable(step));
        }
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QVERIFY(serviceSettled());
        QCOMPARE(report.successes, signs ? 1 : 0);
        QCOMPARE(report.failures, signs ? 0 : 1);
        QStringList kinds;
        for (const RecordingUtils::Popup &popup : popups().popups()) {
            if (popup.kind != QLatin1String("loading"))
                kinds << popup.kind;
        }
        QCOMPARE(kinds, shown);
        QCOMPARE(m_service.requestsTo("/zep/signer/syncphase2").size(), signs ? 1 : 0);
        if (!signs)
            QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        if (QTest::currentDataTag() == QByteArray("wrong master password, reset"))
            QCOMPARE(Config::value("password_checker").toString(), QString());
    }

    // Each status of the service in the two-phase flows' popup; 217 asks for
    // credits instead.
    void deviceFlowErrors_data()
    {
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message"); // empty: the credit question
        const QString lead = QStringLiteral("Erro durante o processo de assinatura:\n\n");
        QTest::newRow("no status") << 503 << 0 << "" << lead + "Não foi possível comunicar com o servidor\n";
        QTest::newRow("220") << 400 << 220 << ""
                             << lead + "Pedido de assinatura já tratado anteriomente, ou não registrado";
        QTest::newRow("600") << 400 << 600 << "" << lead + "Certificado inválido";
        QTest::newRow("700") << 401 << 700 << "" << lead + "Credenciais inválidas! Tente novamente";
        QTest::newRow("711") << 404 << 711 << "" << lead + "Documento para ser assinado não encontrado";
        QTest::newRow("999: the detail") << 422 << 999 << "Política recusada" << lead + "Política recusada";
        QTest::newRow("1001") << 403 << 1001 << ""
                              << "Erro durante o processo de Autorização: \n\nAutorização negada pelo PSC";
        QTest::newRow("unlisted") << 409 << 321 << "outra coisa"
                                  << lead + "Foi retornado um erro pelo provedor do seu certificado: \n [outra coisa]";
        QTest::newRow("217: no credits") << 403 << 217 << ""
                                         << "";
    }
    void deviceFlowErrors()
    {
        QFETCH(int, http);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        QVERIFY(m_service.answer(
            "GET", "/zep/signer/phase1", http,
            QJsonObject{{"status", QJsonObject{{"code", code}, {"name", "NOME"}, {"detail", detail}}}}));
        FlowReport report;
        CertificateDAO stored = record(Kind::Store);
        startFlow(Kind::Store, report, stored, QStringLiteral("CODE1"));
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QVERIFY(serviceSettled());
        QCOMPARE(report.failures, 1);
        QCOMPARE(report.successes, 0);
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        QCOMPARE(warnings().size(), 1);
        const RecordingUtils::Popup shown = warnings().first();
        if (message.isEmpty()) {
            QCOMPARE(shown.title, QStringLiteral("Créditos insuficientes"));
        } else {
            QCOMPARE(shown.message, message);
            QCOMPARE(shown.title, kTitle);
            QVERIFY(shown.error);
        }
        // The flows' line keeps its form: the code follows the title.
        QCOMPARE(LogCapture::lines().filter("[SIGNER ERROR]"),
                 code == 321 ? QStringList{"[SIGNER ERROR]  code  -  \"Assinatura Local\" 321  -  \"NOME\"  -  \"outra "
                                           "coisa\""}
                             : QStringList());
        // The signing code is never written down.
        QVERIFY(!LogCapture::contains("CODE1"));
    }

    // The cloud flow's table, with the provider's token from the table.
    void cloudFlowErrors_data()
    {
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("psc");
        QTest::addColumn<QString>("message"); // empty: the credit question
        const QString lead = QStringLiteral("Erro de Assinatura:\n\n");
        QTest::newRow("no status") << 500 << 0 << ""
                                   << "VIDAAS" << lead + "Não foi possível comunicar com o servidor\n";
        QTest::newRow("unknown provider: nothing is sent")
            << 0 << 0 << ""
            << "OUTRO" << lead + "O Osmirandel não dá suporte ao certificado do psc OUTRO\n";
        QTest::newRow("401 names the provider")
            << 401 << 401 << "Token expirado - PSC: VIDAAS"
            << "VIDAAS"
            << lead + "A assinatura no serviço VIDAAS está fora do ar. Entre em contato com o fornecedor.\n";
        QTest::newRow("401 without the provider")
            << 401 << 401 << "fora"
            << "VIDAAS" << lead + "A assinatura no serviço fora está fora do ar. Entre em contato com o fornecedor.\n";
        QTest::newRow("220") << 400 << 220 << ""
                             << "VIDAAS" << lead + "Pedido de assinatura já tratado anteriomente, ou não registrado";
        QTest::newRow("600") << 400 << 600 << ""
                             << "VIDAAS" << lead + "Certificado inválido";
        QTest::newRow("711") << 404 << 711 << ""
                             << "VIDAAS" << lead + "Documento para ser assinado não encontrado";
        QTest::newRow("807") << 401 << 807 << ""
                             << "VIDAAS" << lead + "Credenciais inválidas! Tente novamente";
        QTest::newRow("10: the detail") << 400 << 10 << "Janela fechada"
                                        << "VIDAAS" << lead + "Janela fechada";
        QTest::newRow("999: the detail") << 422 << 999 << "Recusada"
                                         << "VIDAAS" << lead + "Recusada";
        QTest::newRow("1001") << 403 << 1001 << ""
                              << "VIDAAS"
                              << "Erro durante o processo de Autorização: \n\nAutorização negada pelo PSC";
        QTest::newRow("unlisted") << 409 << 321 << "x"
                                  << "VIDAAS"
                                  << lead + "Foi retornado um erro pelo provedor do seu certificado: \n [x]";
        QTest::newRow("217: no credits") << 403 << 217 << ""
                                         << "VIDAAS"
                                         << "";
    }
    void cloudFlowErrors()
    {
        QFETCH(int, http);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QFETCH(QString, psc);
        QFETCH(QString, message);
        QVERIFY(TokenDAO::insert(TokenDAO(kCloudSerial, "pat-guardado", QDateTime::currentDateTime().addSecs(600))));
        if (http)
            QVERIFY(m_service.answer(
                "POST", "/zep/signer/syncSign", http,
                QJsonObject{{"status", QJsonObject{{"code", code}, {"name", "NOME"}, {"detail", detail}}}}));
        FlowReport report;
        startFlow(Kind::Cloud, report, cloudRecord(psc), QStringLiteral("CODE1"));
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QVERIFY(serviceSettled());
        QCOMPARE(report.failures, 1);
        QCOMPARE(report.successes, 0);
        QCOMPARE(requestPaths(m_service), http ? QStringList{"/zep/signer/syncSign"} : QStringList());
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        QCOMPARE(warnings().size(), 1);
        const RecordingUtils::Popup shown = warnings().first();
        if (message.isEmpty()) {
            QCOMPARE(shown.title, QStringLiteral("Créditos insuficientes"));
            QCOMPARE(shown.message, QStringLiteral("O usuário ") + kCloudHolder
                                        + QStringLiteral(" não possui créditos para realizar a assinatura."));
        } else {
            QCOMPARE(shown.message, message);
            QCOMPARE(shown.title, kTitle);
        }
        QCOMPARE(LogCapture::contains("[SIGNER ERROR]"), code == 321);
    }

    // A flow's client outlives the flow only while it may still call back:
    // the signed document on its way, the credit question or the notice of
    // granted credits open. Then it goes.
    void clientOutlivesTheFlowWhileItMayCallBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("nothing left: it goes with the flow") << "nothing";
        QTest::newRow("the signed document still coming") << "download";
        QTest::newRow("credit question declined") << "declined";
        QTest::newRow("credits granted, the notice's Ok") << "retried";
        QTest::newRow("credits granted, the notice's title bar") << "noticeClosed";
    }
    void clientOutlivesTheFlowWhileItMayCallBack()
    {
        QFETCH(QString, ending);
        const QString token = providerToken(m_service);
        QVERIFY(!token.isEmpty());
        QVERIFY(TokenDAO::insert(TokenDAO(kCloudSerial, token, QDateTime::currentDateTime().addSecs(600))));
        const bool credits = ending != QLatin1String("nothing") && ending != QLatin1String("download");
        if (ending == QLatin1String("download"))
            QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", false}}},
                                        {"delays", QJsonObject{{"/zep/signer/document", 1500}}}}));
        if (credits)
            QVERIFY(m_service.simulate(
                {{"credits", QJsonObject{{kCloudHolder, QJsonObject{{"usage", 1}, {"limit", 1}}}}}}));
        FlowReport report;
        SignerFlow *flow = startFlow(Kind::Cloud, report, record(Kind::Cloud));
        const QPointer<ZepClient> client = flow->zepClient();
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QCOMPARE(report.successes, credits ? 0 : 1);
        delete flow;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ending == QLatin1String("nothing")) {
            QVERIFY(!client);
            return;
        }
        QVERIFY(client);
        if (ending == QLatin1String("download")) {
            QCOMPARE(countOf("savePDF"), 0);
            QVERIFY(waitFor([&] { return !client; }));
            QCOMPARE(countOf("savePDF"), 1);
            return;
        }
        QCOMPARE(popups().newestOpen("warning").title, QStringLiteral("Créditos insuficientes"));
        if (ending == QLatin1String("declined")) {
            QVERIFY(popups().reject());
        } else {
            QVERIFY(popups().confirm());
            QVERIFY(
                waitFor([] { return popups().newestOpen("warning").title == QStringLiteral("Créditos adicionados"); }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(client);
            QVERIFY(ending == QLatin1String("retried") ? popups().confirm() : popups().reject());
        }
        QVERIFY(waitFor([&] { return !client; }));
        QCOMPARE(m_service.requestsTo("/zep/signer/request_credit").size(), ending == "declined" ? 0 : 1);
    }

    // Whatever arrives after a flow has reported does not reach its owner.
    void reportsOnce()
    {
        FlowReport report;
        // The pointer is used again after the report, so the flow has to outlive its own success.
        // It is deleted in cleanup().
        SignerFlow *flow = startFlow(Kind::Store, report, record(Kind::Store));
        QVERIFY(waitFor([&] { return report.reports() > 0; }));
        QCOMPARE(report.successes, 1);
        // Calls the flow's handlers directly, first with an error and then with a success, as late
        // answers would. The count must stay at 1, and the error must not open a popup either.
        flow->error(500, Status{999, "TARDE", "depois"});
        flow->signFinished(SignatureResponse());
        QCOMPARE(report.reports(), 1);
        QVERIFY(warnings().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Created before the test object and destroyed after it, since the test's members are Qt
    // objects and its waits need a running application.
    QGuiApplication app(argc, argv);
    SignerFlowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signerflows.moc"
