/*
 * Drives ZepClient and ReplyJudge against a local fake HTTP service and checks the requests sent,
 * the signals emitted, the popups opened and the log lines written. A typical test scripts an
 * answer on the shared m_service, starts a request, lets a QSignalSpy run the event loop until the
 * result arrives, then reads the recorded request back from the service. The judging and encoding
 * tests send through a plain QNetworkAccessManager instead, so they cover the helpers without a
 * client. Service and configuration are shared by the whole run, so the service is reset before
 * each test or data row, and a test that changes the configuration sets it back. The popup bridge
 * has to be installed after QApplication exists and before the first test runs.
 */
#include "app/apphooks.h"
#include "servicetest.h"
#include "servicetestenv.h"
#include "zeptest.h"

#include "fakeservice.h"
#include "network/replyjudge.h"
#include "network/zepclient.h"
#include "network/zepclientowner.h"
#include "popuphelper.h"
#include "core/utils.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using namespace PopupHelper;

namespace {

// The numeric values matter: they index kKindNames and the columns of the table in
// answerJudging_data, and travel through the test data as int. A new kind needs a name, a case in
// judge() and an entry in each table row, all at the same position.
enum Kind {
    ExactErrorText,
    ExactBodyStatus,
    RangeWhole,
    RangeStatusMember,
    TokenContent,
    SeedContent,
    NotificationContent,
    LogOnly
};

// Turns a table column into the matching ReplyJudge call, so one test body can cover all the ways
// of judging. The provider is fixed to VIDAAS here, which is why the expected token details end in
// "PSC: VIDAAS".
ReplyVerdict judge(Kind kind, const ServiceAnswer &answer)
{
    switch (kind) {
    case ExactErrorText:
        return ReplyJudge::exact(answer, ReplyJudge::ExactFailure::ErrorText);
    case ExactBodyStatus:
        return ReplyJudge::exact(answer, ReplyJudge::ExactFailure::BodyStatus);
    case RangeWhole:
        return ReplyJudge::range(answer, ReplyJudge::StatusSource::WholeBody);
    case RangeStatusMember:
        return ReplyJudge::range(answer, ReplyJudge::StatusSource::StatusMember);
    case TokenContent:
        return ReplyJudge::tokenContent(answer, QStringLiteral("VIDAAS"));
    case SeedContent:
        return ReplyJudge::seedContent(answer);
    case NotificationContent:
        return ReplyJudge::notificationContent(answer);
    case LogOnly:
        return ReplyJudge::logOnly(answer);
    }
    // Reached only by a number outside the enumerators, because each case returns.
    return {};
}

// Indexed by Kind: entry 4, "content/token", belongs to TokenContent. The names become part of the
// row names, so reordering them alone would label results with the wrong kind.
const char *const kKindNames[] = {"exact/error text",     "exact/body status", "range/whole body",
                                  "range/status member",  "content/token",     "content/seed",
                                  "content/notification", "log only"};

// What one kind of judging has to make of one answer. The code alone doesn't tell success from
// failure, since -1 occurs with both in the table; the flag is therefore compared separately.
struct Expect
{
    bool success;
    int code;
    const char *name;
    const char *detail; // "$ERR": the reply's error text
};

// The two levels carry different values, so a verdict shows where it was read: 41/TOP comes from
// the outer object, 42/INNER from the status member, and 401 can only be the HTTP status. The
// error and error_description members serve the token kind, which is expected to report
// "invalid_grant" and "desc".
const QByteArray k401Body =
    R"({"code":41,"name":"TOP","detail":"top","status":{"code":42,"name":"INNER","detail":"inner"},
                               "error":"invalid_grant","error_description":"desc"})";

// The process's peak resident size, VmHWM.
qint64 peakResidentKiB()
{
    // Yields 0 when the file can't be opened or holds no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so the content is read in one go rather than by a loop
    // that trusts the size or atEnd().
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   51200 kB" loses its six-character label, then its padding, and
        // the part before the next blank gives 51200.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

// Qt Test runs the private slots in order of declaration; a slot ending in _data supplies the rows
// for the slot of the same name without that ending. Helpers stay outside the slots section, or
// they would be taken for tests.
class TestZepClient : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Shared by all tests. Its scripted answers and recorded requests are the state that init()
    // has to reset, because tests address records by position, starting at 0.
    FakeService m_service;

    // Text that doesn't parse, or whose top level isn't an object, becomes an empty object without
    // any complaint, so a typo in a literal shows up only as missing members in the answer.
    QJsonValue jsonBody(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

private slots:
    // Runs once. If it fails, Qt Test runs none of the tests, so they can rely on a started
    // service.
    void initTestCase() { QVERIFY(ServiceTest::start(m_handle, m_service, false)); }

    // Runs before every test and again before every data row, so requestsTo(...).at(0) is the
    // first request of the current row and not one from an earlier row.
    void init() { QVERIFY(ServiceTest::reset(m_service)); }

    // Also runs after a failed test, which returns at its failing check and may leave popups open
    // that would spoil the next test's popup counts.
    void cleanup() { deleteAll(); }

    // Crosses seven answers with eight kinds into 56 rows, each named after both, for example "204
    // empty, content/token".
    void answerJudging_data()
    {
        // QFETCH finds columns by name and type, so these declarations and the fetches in
        // answerJudging() have to change together. The kind is an int column, which spares the
        // enum a meta type declaration.
        QTest::addColumn<QString>("answerCase");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");

        // One row per answer case, one column per kind (order of Kind).
        const QList<QPair<const char *, QList<Expect>>> table = {
            {"refused",
             {{false, 0, "", "$ERR"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {false, -1, "", ""},
              {false, 0, "", "$ERR - PSC: VIDAAS"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {true, -1, "", ""}}},
            {"200 json",
             {{true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""}}},
            {"204 empty",
             {{false, 204, "", "$ERR"},
              {false, 0, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {false, 204, "", "Resposta sem token de acesso - PSC: VIDAAS"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {true, -1, "", ""}}},
            {"401 json status",
             {{false, 401, "", "$ERR"},
              {false, 41, "TOP", "top"},
              {false, 41, "TOP", "top"},
              {false, 42, "INNER", "inner"},
              {false, 401, "invalid_grant", "desc - PSC: VIDAAS"},
              {false, 42, "INNER", "inner"},
              {false, -1, "", ""},
              {true, -1, "", ""}}},
            {"426 empty",
             {{false, 426, "", "$ERR"},
              {false, 0, "", ""},
              {false, 0, "", ""},
              {false, 0, "", ""},
              {false, 426, "", "$ERR - PSC: VIDAAS"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {true, -1, "", ""}}},
            {"500 empty",
             {{false, 500, "", "$ERR"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {false, -1, "", ""},
              {false, 500, "", "$ERR - PSC: VIDAAS"},
              {false, 0, "", ""},
              {false, -1, "", ""},
              {true, -1, "", ""}}},
            {"200 not json",
             {{true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""},
              {false, 200, "", "Resposta sem token de acesso - PSC: VIDAAS"},
              {false, 0, "", ""},
              {true, -1, "", ""},
              {true, -1, "", ""}}},
        };
        for (const auto &row : table) {
            // The position in the row is the Kind, so the entries of each answer have to stay in
            // the order of the enum.
            for (int kind = 0; kind < row.second.size(); ++kind) {
                const Expect &e = row.second.at(kind);
                QTest::addRow("%s, %s", row.first, kKindNames[kind])
                    << QString::fromLatin1(row.first) << kind << e.success << e.code << QString::fromLatin1(e.name)
                    << QString::fromUtf8(e.detail);
            }
        }
    }

    // Fetches one answer with a bare network manager, condenses it into a ServiceAnswer and
    // compares the verdict with the table. The name of the answer case selects what the service is
    // told to send; a new case in the table needs a branch here too.
    void answerJudging()
    {
        QFETCH(QString, answerCase);
        QFETCH(int, kind);
        QFETCH(bool, success);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, detail);

        QString url = m_service.url() + "/judge";
        // For "refused" nothing is scripted, and the address points to a closed port instead of
        // the service. The reply then ends without any HTTP status, and the table expects no HTTP
        // code for it.
        if (answerCase == "refused")
            url = QStringLiteral("http://127.0.0.1:%1/judge").arg(FakeService::closedPort());
        else if (answerCase == "200 json")
            QVERIFY(m_service.answer("GET", "/judge", 200,
                                     jsonBody(R"({"notifications":[],"access_token":"a","otp_seed":"S"})")));
        else if (answerCase == "204 empty")
            QVERIFY(m_service.answer("GET", "/judge", 204, QString()));
        else if (answerCase == "401 json status")
            QVERIFY(m_service.answer("GET", "/judge", 401, jsonBody(k401Body)));
        else if (answerCase == "426 empty")
            QVERIFY(m_service.answer("GET", "/judge", 426, QString()));
        else if (answerCase == "500 empty")
            QVERIFY(m_service.answer("GET", "/judge", 500, QString()));
        else if (answerCase == "200 not json")
            QVERIFY(m_service.answer("GET", "/judge", 200, QStringLiteral("hello, not json")));

        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
        // The reply finishes from the event loop, which first runs inside wait(), so a spy created
        // after get() still catches the signal. wait() returns false if ten seconds pass without
        // it.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
        // The reply goes before the verdict is formed, so judging has to manage with what
        // fromReply() took out of it.
        delete reply;

        const ReplyVerdict verdict = judge(Kind(kind), answer);
        QCOMPARE(verdict.success, success);
        QCOMPARE(verdict.status.code, code);
        QCOMPARE(verdict.status.name, name);
        // Network error texts come from Qt and contain the address, so the table can't spell them
        // out. "$ERR - PSC: VIDAAS" becomes the actual text followed by the suffix; the check for
        // a non-empty text keeps an answer without one from matching an equally empty detail.
        if (detail.contains("$ERR")) {
            QVERIFY(!answer.errorText.isEmpty());
            QCOMPARE(verdict.status.detail, QString(detail).replace("$ERR", answer.errorText));
        } else {
            QCOMPARE(verdict.status.detail, detail);
        }
    }

    // Values that a sloppy encoder breaks survive the service's standard decoder.
    void encodingRoundTrip()
    {
        // Each value breaks under a different mistake: an unescaped plus is decoded as a blank, a
        // bare & or = splits the pair, and "100%25" decoded once too often turns into "100%". The
        // last item puts the special characters into the name, and "empty" has to survive as a
        // pair without a value.
        const QList<QPair<QString, QString>> items = {{"plus", "a+b"},      {"amp", "x&y=z"},
                                                      {"blank", "one two"}, {"empty", ""},
                                                      {"pct", "100%25"},    {"utf8", QStringLiteral("Conexão ação ✓")},
                                                      {"n a+m&e", "v"}};
        QVERIFY(m_service.answer("*", "/roundtrip", 200, QJsonObject{}));
        QNetworkAccessManager manager;
        // One request carries the same pairs twice, in its query and in its form body, so both
        // encoders are checked against a single record.
        QNetworkRequest request(ZepClient::buildUrl(m_service.url(), "", "/roundtrip", items));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *reply = manager.post(request, ZepClient::formBody(items));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        delete reply;

        const QJsonArray records = m_service.requestsTo("/roundtrip");
        QCOMPARE(records.size(), 1);
        // Lists compare element by element, so the order of the pairs has to survive as well as
        // their text.
        QCOMPARE(FakeService::pairs(records.at(0).toObject().value("query")), items);
        QCOMPARE(FakeService::pairs(records.at(0).toObject().value("form")), items);
    }

    // "provider" is what the caller passes, "sent" is what has to arrive as the psc parameter. The
    // lower case row pins down that the replacement of SERPROID is case sensitive.
    void clientTokenRequest_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("sent");
        QTest::newRow("SERPROID becomes NEOID") << "SERPROID"
                                                << "NEOID";
        QTest::newRow("lower case unchanged") << "serproid"
                                              << "serproid";
        QTest::newRow("own certificates") << "OSMIRANDEL_SIGNER"
                                          << "OSMIRANDEL_SIGNER";
    }
    void clientTokenRequest()
    {
        QFETCH(QString, provider);
        QFETCH(QString, sent);
        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"tok"})")));
        // Without a host argument the client uses the configured one, which is the fake service
        // during these tests.
        ZepClient client;
        // The string form names the signal by its full signature, which settles which overload is
        // meant.
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        client.getClientToken(provider);
        QVERIFY(token.wait(10000));
        QCOMPARE(token.at(0).at(0).toString(), QStringLiteral("tok"));

        const QJsonObject record = m_service.requestsTo("/zep/signer/client_token_app").at(0).toObject();
        // The body is compared as raw text, which also fixes the order of the parameters and the
        // presence of the empty client_id and client_secret. For the first row it has to end in
        // "&psc=NEOID".
        QCOMPARE(record.value("body").toString(),
                 "grant_type=client_credentials&signerVersion=" OSM_VERSION "&client_id=&client_secret=&psc=" + sent);
        QCOMPARE(FakeService::header(record, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    }

    // The status column steers the set-up as well: 0 means a closed port, a negative number a
    // dropped connection, and a positive one an HTTP status to answer with. httpCode is the first
    // argument of the error signal, code the one inside its Status; both are 0 when no HTTP answer
    // came.
    void clientErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("unreachable") << 0 << "" << 0 << 0 << "$ERR";
        // The only row with a fixed text: for 426 the client reports its own message asking for an
        // update rather than the network error text.
        QTest::newRow("old version") << 426 << "" << 426 << 426
                                     << QStringLiteral(
                                            "Não é possível executar a ação porque a versão deste aplicativo "
                                            "está muito antiga. Por favor, atualize para a mais atual e "
                                            "repita o procedimento.");
        QTest::newRow("server error") << 500 << "" << 500 << 500 << "$ERR";
        QTest::newRow("dropped") << -1 << "" << 0 << 0 << "$ERR";
    }
    void clientErrors()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QString host = m_service.url();
        if (status == 0)
            host = QStringLiteral("http://127.0.0.1:%1").arg(FakeService::closedPort());
        else if (status < 0)
            QVERIFY(m_service.drop("POST", "/zep/signer/client_token_app"));
        else
            QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", status, QString()));
        // The host is given explicitly, so the unreachable row can point elsewhere without
        // touching the shared configuration.
        ZepClient client(host);
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        client.getClientToken("VIDAAS");
        QVERIFY(errors.wait(10000));
        // A failed request has to end in the error signal alone, not in the error and a token.
        QCOMPARE(token.count(), 0);
        QCOMPARE(errors.at(0).at(0).toInt(), httpCode);
        const Status reported = errors.at(0).at(1).value<Status>();
        QCOMPARE(reported.code, code);
        // There is no reply at hand to compare with here, so "$ERR" only demands some text, unlike
        // in answerJudging().
        if (detail == "$ERR")
            QVERIFY(!reported.detail.isEmpty());
        else
            QCOMPARE(reported.detail, detail);
    }

    void certificateDiscoveryAnswers()
    {
        // The closing 1 limits each answer to one request, so the three are used up in the order
        // they were scripted: the first call gets the list, the second the 401, the third the 500.
        QVERIFY(m_service.answer("GET", "/zep/restful/application/certificate-discovery", 200,
                                 jsonBody(R"({"certificates":[{"alias":"b"},{"alias":"a"}]})"), 0, 1));
        QVERIFY(
            m_service.answer("GET", "/zep/restful/application/certificate-discovery", 401, jsonBody(k401Body), 0, 1));
        QVERIFY(m_service.answer("GET", "/zep/restful/application/certificate-discovery", 500, QString(), 0, 1));
        ZepClient client;
        QSignalSpy list(&client, SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));

        client.certificateDiscovery("secret-token");
        QVERIFY(list.wait(10000));
        const QList<PSCCertificate> certificates = list.at(0).at(0).value<QList<PSCCertificate>>();
        // The service sends alias "b" before "a"; the client has to keep that order and not sort.
        QCOMPARE(certificates.size(), 2);
        QCOMPARE(certificates.at(0).alias, QStringLiteral("b"));
        const QJsonObject record =
            m_service.requestsTo("/zep/restful/application/certificate-discovery").at(0).toObject();
        QCOMPARE(FakeService::header(record, "authorization"), QStringLiteral("Bearer secret-token"));

        client.certificateDiscovery("t");
        QVERIFY(errors.wait(10000));
        // The HTTP status arrives in the first argument, while the Status comes from the outer
        // level of the body: "TOP", not "INNER". For the 500 below the body is empty, so the code
        // inside the Status stays 0 although the first argument says 500.
        QCOMPARE(errors.at(0).at(0).toInt(), 401);
        QCOMPARE(errors.at(0).at(1).value<Status>().name, QStringLiteral("TOP"));
        client.certificateDiscovery("t");
        // wait() looks for a further emission, and the spy keeps the earlier ones, so the second
        // error is found at index 1.
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.at(1).at(0).toInt(), 500);
        QCOMPARE(errors.at(1).at(1).value<Status>().code, 0);
        // Still only the list from the first call: neither failure also delivered a list.
        QCOMPARE(list.count(), 1);
    }

    // The late answer of the first request reaches its own handler, not the second's.
    void lateReplyReachesItsOwnHandler()
    {
        // The token answer is held back for 800 ms while the discovery answer goes at once, so the
        // answers come back in the reverse order of the requests.
        QVERIFY(
            m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"late"})"), 800));
        QVERIFY(m_service.answer("GET", "/zep/restful/application/certificate-discovery", 200,
                                 jsonBody(R"({"certificates":[{"alias":"only"}]})")));
        ZepClient client;
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy list(&client, SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.getClientToken("VIDAAS");
        client.certificateDiscovery("t");
        QVERIFY(list.wait(10000));
        // The token may already have arrived while the line above was waiting. wait() would then
        // sit out its time for a second one, so the count is looked at first.
        QVERIFY(token.count() == 1 || token.wait(10000));
        // The counts are taken only once the client has come to rest, so that an extra or
        // misdirected signal would show up in them.
        QVERIFY(settled(client));
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.at(0).at(0).value<QList<PSCCertificate>>().size(), 1);
        QCOMPARE(list.at(0).at(0).value<QList<PSCCertificate>>().first().alias, QStringLiteral("only"));
        QCOMPARE(token.count(), 1);
        QCOMPARE(token.at(0).at(0).toString(), QStringLiteral("late"));
        QCOMPARE(errors.count(), 0);
    }

    // Clients share their connections, not their cookies: a cookie that the
    // service sets for one client goes back with that client's next request only.
    void cookiesStayWithTheirClient()
    {
        // script() is used because the answer needs a header of its own, the Set-Cookie.
        QVERIFY(m_service.script({{"method", "POST"},
                                  {"path", "/zep/signer/amount_credit"},
                                  {"status", 200},
                                  {"body", jsonBody(R"({"credits":[{"usage":0,"limit":5}]})")},
                                  {"headers", QJsonObject{{"Set-Cookie", "balancer=one; Path=/"}}}}));
        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"t"})")));
        ZepClient first;
        ZepClient second;
        QSignalSpy credits(&first, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy firstToken(&first, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy secondToken(&second, SIGNAL(getClientTokenFinished(QString)));
        // The client knows the cookie only after this answer has come in, so the token request has
        // to wait for it. Waiting after every request also fixes the order of the records: index 0
        // is from the first client, index 1 from the second.
        first.getAmountCredits("12345678901");
        QVERIFY(credits.wait(10000));
        first.getClientToken("VIDAAS");
        QVERIFY(firstToken.wait(10000));
        second.getClientToken("VIDAAS");
        QVERIFY(secondToken.wait(10000));

        const QJsonArray records = m_service.requestsTo("/zep/signer/client_token_app");
        QCOMPARE(records.size(), 2);
        QCOMPARE(FakeService::header(records.at(0).toObject(), "Cookie"), QStringLiteral("balancer=one"));
        QCOMPARE(FakeService::header(records.at(1).toObject(), "Cookie"), QString());
        // The request that fetched the cookie can't have carried it yet, which rules out one left
        // over from an earlier test.
        QCOMPARE(FakeService::header(m_service.requestsTo("/zep/signer/amount_credit").at(0).toObject(), "Cookie"),
                 QString());
    }

    // A request still on its way when its client goes ends with the client;
    // the next client is served as usual.
    void pendingRequestEndsWithItsClient()
    {
        QVERIFY(m_service.answer("GET", "/zep/signer/notification", 200,
                                 jsonBody(R"({"notifications":[{"title":"T","message":"late"}]})"), 400));
        auto *gone = new ZepClient;
        gone->getNotification();
        // The request has to have reached the service before the client is deleted. Otherwise it
        // might never be sent, and there would be no record to look at below.
        QVERIFY(m_service.waitForRequests(1));
        delete gone;
        // Hung up on, not left to finish on the shared connections: the
        // service finds so when its answer is due, and no answer goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service.requestsTo("/zep/signer/notification").at(0).toObject().value("abandoned").toBool(), 10000);
        // Gives a popup that was wrongly triggered the chance to open before the popups are
        // counted.
        settle();
        QCOMPARE(openPopups().size(), 0);

        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"t"})")));
        ZepClient next;
        QSignalSpy token(&next, SIGNAL(getClientTokenFinished(QString)));
        next.getClientToken("VIDAAS");
        QVERIFY(token.wait(10000));
        QCOMPARE(token.at(0).at(0).toString(), QStringLiteral("t"));
    }

    // A client goes through its owner, later. Given up, its pending request
    // is hung up on and nobody hears of it; left to finish, it delivers its
    // answer first and goes after it.
    void ownerReleasesLater_data()
    {
        QTest::addColumn<bool>("letFinish");
        QTest::newRow("given up") << false;
        QTest::newRow("left to finish") << true;
    }
    // Takes the deletion apart into steps: the owner is empty right after release(), the client
    // goes when its deferred delete is handled, and the answer decides when that may be.
    void ownerReleasesLater()
    {
        QFETCH(bool, letFinish);
        const QString path = QStringLiteral("/zep/restful/application/certificate-discovery");
        QVERIFY(m_service.answer("GET", path, 200, jsonBody(R"({"certificates":[]})"), 400));
        ZepClientOwner owner;
        // The QPointer turns null when the client is destroyed, which lets the test watch its
        // lifetime without owning it.
        const QPointer<ZepClient> client = owner.make();
        QSignalSpy answered(client.data(), SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        client->certificateDiscovery("t");
        // Makes sure that the request is really pending at the time of the release; with nothing
        // pending, the two rows could not be told apart.
        QVERIFY(m_service.waitForRequests(1));
        if (letFinish)
            owner.letFinish();
        owner.release();
        QVERIFY(!owner);
        // Carries out deferred deletes at this point without running the event loop, so no answer
        // can slip in. A client that was given up is gone afterwards; one that may finish still
        // exists, because its answer is 400 ms away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(client.isNull(), !letFinish);
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), 10000);
        // Counted once the client is gone, when the number can't change any more; the spy keeps
        // what it recorded beyond the life of the object.
        QCOMPARE(answered.count(), letFinish ? 1 : 0);
        if (!letFinish)
            QTRY_VERIFY(m_service.requestsTo(path).at(0).toObject().value("abandoned").toBool());
    }

    // Released by a receiver of one of its own signals, the client is still
    // there until that signal has been delivered.
    void releasedInsideItsOwnSignal()
    {
        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"t"})")));
        ZepClientOwner owner;
        const QPointer<ZepClient> client = owner.make();
        QObject receiver;
        int released = 0;
        // The slot releases the owner while the client is still emitting. The counter rises only
        // if the client still exists right after that, so the expected 1 shows both that the slot
        // ran once and that the client outlived its own signal.
        connect(client.data(), qOverload<QString>(&ZepClient::getClientTokenFinished), &receiver, [&](QString) {
            owner.release();
            released += client ? 1 : 0;
        });
        client->getClientToken("VIDAAS");
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), 10000);
        QCOMPARE(released, 1);
    }

    // Six signatures waiting for their providers hold six connections; a
    // seventh client's request goes out at once all the same.
    void noClientWaitsForAnother()
    {
        // The delay of 60 seconds is longer than any wait in this test, so a token that arrives in
        // time can't have queued behind one of the signatures. Six is the number of parallel
        // connections that a QNetworkAccessManager opens to one host over HTTP/1.1.
        QVERIFY(m_service.answer("POST", "/zep/signer/syncSign", 200, QJsonObject{}, 60000));
        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"t"})")));
        // Neither QObjects nor spies can be copied, so the vectors hold pointers. The spies are
        // declared second and therefore destroyed first if a check returns early.
        std::vector<std::unique_ptr<ZepClient>> waiting;
        std::vector<std::unique_ptr<QSignalSpy>> endings;
        // Sums over twelve spies, two for each client, so a signature that ended either way,
        // finished or failed, is noticed.
        const auto ended = [&endings] {
            int count = 0;
            for (const auto &spy : endings)
                count += spy->count();
            return count;
        };
        for (int i = 0; i < 6; ++i) {
            waiting.push_back(std::make_unique<ZepClient>());
            endings.push_back(
                std::make_unique<QSignalSpy>(waiting.back().get(), SIGNAL(signFinished(SignatureResponse))));
            endings.push_back(std::make_unique<QSignalSpy>(waiting.back().get(), SIGNAL(error(int, Status))));
            waiting.back()->syncSign(QStringLiteral("CODE%1").arg(i), "PROVIDERTOKEN", false);
        }
        // All six have to have arrived before the seventh client starts, or some of the
        // connections might not be taken yet.
        QVERIFY(waitForRecords(m_service, "/zep/signer/syncSign", 6));

        ZepClient seventh;
        QSignalSpy token(&seventh, SIGNAL(getClientTokenFinished(QString)));
        seventh.getClientToken("VIDAAS");
        QVERIFY(token.wait(20000));
        QCOMPARE(ended(), 0);
        // Their requests end with them, unanswered.
        endings.clear();
        // The spies are dropped before the clients they watch.
        waiting.clear();
    }

    // A request finds the connection that the last finished one left open,
    // whichever client sent that one; a request sent while another is
    // pending goes on a connection of its own.
    void connectionsPassOn()
    {
        QVERIFY(m_service.answer("POST", "/zep/signer/client_token_app", 200, jsonBody(R"({"access_token":"t"})")));
        QVERIFY(m_service.answer("POST", "/zep/signer/amount_credit", 200,
                                 jsonBody(R"({"credits":[{"usage":0,"limit":5}]})"), 1000));
        // Sends one token request and waits for its end, so the connection it used is idle again
        // when the next call starts.
        const auto tokenThrough = [](ZepClient &client) {
            QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
            client.getClientToken("VIDAAS");
            return token.wait(10000);
        };
        // The service notes the client's port for each request. Two requests with the same port
        // came over the same connection.
        const auto portOf = [this](const QString &path, int index) {
            return m_service.requestsTo(path).at(index).toObject().value("peer_port").toInt();
        };
        {
            // This client is destroyed at the end of the block, so a port that turns up again
            // shows that the connection outlives the client that opened it.
            ZepClient first;
            QVERIFY(tokenThrough(first));
        }
        ZepClient next;
        QVERIFY(tokenThrough(next));
        ZepClient beside;
        QVERIFY(tokenThrough(beside));
        QSignalSpy credits(&next, SIGNAL(getAmountCreditsFinished(bool)));
        next.getAmountCredits("12345678901");
        // The slow balance request has to occupy the idle connection before the next token request
        // is sent, which is then forced onto another one.
        QVERIFY(waitForRecords(m_service, "/zep/signer/amount_credit"));
        QVERIFY(tokenThrough(beside));
        QVERIFY(credits.wait(10000));

        const QString token = QStringLiteral("/zep/signer/client_token_app");
        // A port missing from the record would read as 0 and make the comparisons below succeed
        // with nothing behind them.
        QVERIFY(portOf(token, 0) != 0);
        // The token records are, in order, from first, next, beside, and beside again while the
        // balance was pending. The first three and the balance share one port; only the last has a
        // different one.
        QCOMPARE(portOf(token, 1), portOf(token, 0));
        QCOMPARE(portOf(token, 2), portOf(token, 0));
        QCOMPARE(portOf("/zep/signer/amount_credit", 0), portOf(token, 0));
        QVERIFY(portOf(token, 3) != portOf(token, 0));
    }

    // A JSON answer is read up to 4 MiB, whether its length is announced or
    // not; a larger one fails as a network failure that says why.
    void answersAreBounded_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("read");
        const int bound = 4 * 1024 * 1024;
        for (const bool chunked : {false, true}) {
            const char *how = chunked ? "chunked" : "announced";
            QTest::addRow("balance at the bound, %s", how) << "amount_credit" << bound << chunked << true;
            QTest::addRow("balance past it, %s", how) << "amount_credit" << bound + 1 << chunked << false;
            QTest::addRow("discovery at the bound, %s", how) << "certificate-discovery" << bound << chunked << true;
            QTest::addRow("discovery past it, %s", how) << "certificate-discovery" << bound + 1 << chunked << false;
        }
    }
    void answersAreBounded()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, size);
        QFETCH(bool, chunked);
        QFETCH(bool, read);
        const bool balance = endpoint == "amount_credit";
        QByteArray body = balance ? "{\"credits\":[{\"usage\":1,\"limit\":5}],\"pad\":\""
                                  : "{\"certificates\":[{\"alias\":\"a\"}],\"pad\":\"";
        // Pads the body to exactly the wanted size and keeps it valid JSON, so nothing but the
        // size can make it fail. The subtracted 2 stands for the closing quote and brace: for the
        // balance, the opening takes 42 bytes, which leaves 4194304 - 42 - 2 = 4194260 for the
        // padding.
        body += QByteArray(size - body.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), size);
        // The body is passed as text with its content type named, not as a JSON value, which could
        // be written out again with a different length.
        QVERIFY(m_service.script(
            {{"path", balance ? "/zep/signer/amount_credit" : "/zep/restful/application/certificate-discovery"},
             {"body", QString::fromLatin1(body)},
             {"content_type", "application/json"},
             {"chunked", chunked}}));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy credits(&client, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy list(&client, SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        if (balance)
            client.getAmountCredits("12345678901");
        else
            client.certificateDiscovery("t");
        // Waits for whichever signal comes first, so a wrong outcome fails at the checks below
        // instead of running into the time limit.
        QTRY_COMPARE_WITH_TIMEOUT(errors.count() + credits.count() + list.count(), 1, 20000);
        if (read) {
            QCOMPARE(errors.count(), 0);
            if (balance)
                QCOMPARE(credits.at(0).at(0).toBool(), true);
            else
                QCOMPARE(list.at(0).at(0).value<QList<PSCCertificate>>().size(), 1);
            return;
        }
        QCOMPARE(errors.count(), 1);
        const auto caught = caughtError(errors);
        // The code is 0, as for a service that can't be reached, although this one did answer.
        QCOMPARE(caught.first, 0);
        QCOMPARE(caught.second.detail,
                 QStringLiteral("A resposta do serviço passou do tamanho aceito (4 MiB) e foi descartada."));
    }

    // A 50 MB answer without a length leaves the process's memory as it was,
    // give or take the bound.
    void largeAnswerIsNotKept()
    {
        // A block of 65536 characters sent 800 times makes 52428800 bytes. Sent in chunks, the
        // answer announces no length that the client could refuse beforehand.
        QVERIFY(m_service.script({{"path", "/zep/restful/application/certificate-discovery"},
                                  {"body", QString(64 * 1024, QLatin1Char('x'))},
                                  {"repeat", 800},
                                  {"chunked", true}}));
        const qint64 before = peakResidentKiB();
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.certificateDiscovery("t");
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.at(0).at(0).toInt(), 0);
        // The peak never falls during the run, so the difference is only what this request added
        // beyond the highest use so far.
        const qint64 grown = peakResidentKiB() - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grown)));
    }

    // Answer bodies in the log: the balance's info line by its first 512
    // characters and its length; the debug lines are not even made while
    // debug lines are off.
    void answersInTheLog()
    {
        const QByteArray pad(100000, 'y');
        QVERIFY(m_service.answer("POST", "/zep/signer/amount_credit", 200,
                                 QJsonObject{{"credits", QJsonArray{QJsonObject{{"usage", 0}, {"limit", 2}}}},
                                             {"pad", QString::fromLatin1(pad)}}));
        QVERIFY(m_service.answer("GET", "/zep/restful/application/certificate-discovery", 200,
                                 QJsonObject{{"certificates", QJsonArray{}}, {"pad", QString::fromLatin1(pad)}}));
        // Debug lines go off and the captured log is emptied before the client exists, so the
        // checks see only lines from these two requests.
        Config::instance()->setLogDebug(false);
        LogCapture::clear();
        ZepClient client;
        QSignalSpy credits(&client, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy list(&client, SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        client.getAmountCredits("12345678901");
        QVERIFY(credits.wait(10000));
        client.certificateDiscovery("t");
        QVERIFY(list.wait(10000));

        QString balanceLine;
        for (const QString &line : LogCapture::lines()) {
            // Holds for every captured line, not just the balance's: with a body of over 100000
            // characters, one line that quotes it in full breaks the limit.
            QVERIFY2(line.size() < 1024, qPrintable(line.left(80)));
            if (line.startsWith("getAmountCreditsFinished"))
                balanceLine = line;
        }
        // The cut falls within the padding, hence the y's before the dots. The pattern accepts
        // lengths from 100000 to 100099, which leaves room for the JSON around the 100000 padding
        // characters.
        QVERIFY2(balanceLine.contains(QRegularExpression("yyy\\.\\.\\. \\(1000[0-9]{2} characters\\)")),
                 qPrintable(balanceLine.right(80)));
        QVERIFY(!LogCapture::contains("response: "));

        Config::instance()->setLogDebug(true);
        client.certificateDiscovery("t");
        QVERIFY(list.wait(10000));
        // Switched off again before the check, since a failing QVERIFY leaves the function at once
        // and later tests would run with debug lines on.
        Config::instance()->setLogDebug(false);
        QVERIFY(LogCapture::contains("response: "));
    }

    // A change of the configured host reaches clients that already exist, and it also replaces a
    // host that was given to the constructor.
    void hostFollowsConfiguration()
    {
        ZepClient implicit;
        ZepClient explicitHost("http://other.invalid");
        QCOMPARE(implicit.currentHost(), m_service.url());
        QCOMPARE(explicitHost.currentHost(), QStringLiteral("http://other.invalid"));
        const QString moved = m_service.url() + "/moved";
        Config::instance()->setHost(moved);
        QCOMPARE(implicit.currentHost(), moved);
        QCOMPARE(explicitHost.currentHost(), moved);
        // The configuration is shared by the process, and clients made without a host depend on
        // it, so it goes back to the service.
        Config::instance()->setHost(m_service.url());
    }

    void notificationsShownInOrder()
    {
        QVERIFY(m_service.answer("GET", "/zep/signer/notification", 200, jsonBody(R"({"notifications":[
            {"title":"Primeiro","message":"um"},{"message":"dois"},{"title":"Terceiro","message":"três"}]})")));
        ZepClient client;
        client.getNotification();

        // The second notification has no title; it still has to be shown, with an empty one.
        const QList<QPair<QString, QString>> expected = {{"Primeiro", "um"}, {"", "dois"}, {"Terceiro", "três"}};
        // Each round accepts the popup it finds, and only that may bring up the next one. The
        // count of exactly one shows that the others are held back until then.
        for (const auto &item : expected) {
            QQuickView *view = waitForPopup("Warning.qml");
            QVERIFY(view);
            // The next one waits for this answer: the client has nothing
            // else to do until then.
            QVERIFY(settled(client));
            QCOMPARE(openPopups("Warning.qml").size(), 1);
            QCOMPARE(text(view, "titleText"), item.first);
            QCOMPARE(plainText(text(view, "bodyText")), item.second);
            QVERIFY(!isVisible(view, "rejectButton"));
            QVERIFY(click(view, "acceptButton"));
            settle();
        }
        QVERIFY(settled(client));
        QCOMPARE(openPopups("Warning.qml").size(), 0);

        const QJsonArray records = m_service.requestsTo("/zep/signer/notification");
        // Three popups, one request: the client works through the list it has and doesn't ask the
        // service again after each answer.
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records.at(0).toObject();
        QCOMPARE(record.value("method").toString(), QStringLiteral("GET"));
        const QList<QPair<QString, QString>> query = {
            {"machineId", Config::instance()->getMachineId()}, {"version", OSM_VERSION}, {"platform", "WINDOWS"}};
        QCOMPARE(FakeService::pairs(record.value("query")), query);
        QCOMPARE(FakeService::header(record, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    }

    // None of these answers may open a popup. The 404 and 500 rows carry a well-formed
    // notification on purpose, so there only the status can be the reason for the silence. The
    // status column uses 0 for a closed port and -1 for a dropped connection.
    void notificationsSilent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("empty list") << 200 << R"({"notifications":[]})";
        QTest::newRow("no member") << 200 << R"({"other":1})";
        QTest::newRow("404 with json") << 404 << R"({"notifications":[{"title":"t","message":"m"}]})";
        QTest::newRow("500 with json") << 500 << R"({"notifications":[{"title":"t","message":"m"}]})";
        QTest::newRow("not json") << 200 << "notifications";
        QTest::newRow("unreachable") << 0 << "";
        QTest::newRow("dropped") << -1 << "";
    }
    void notificationsSilent()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QString host = m_service.url();
        if (status == 0)
            host = QStringLiteral("http://127.0.0.1:%1").arg(FakeService::closedPort());
        else if (status < 0)
            QVERIFY(m_service.drop("GET", "/zep/signer/notification"));
        else if (body.startsWith('{'))
            QVERIFY(m_service.answer("GET", "/zep/signer/notification", status, jsonBody(body.toUtf8())));
        else
            QVERIFY(m_service.answer("GET", "/zep/signer/notification", status, body));
        ZepClient client(host);
        client.getNotification();
        // A request to the closed port never shows up at the service, so waiting for it would run
        // into the time limit. In the other rows the wait makes sure that the silence below
        // follows a request that was really sent.
        if (status != 0)
            QVERIFY(m_service.waitForRequests(1));
        QVERIFY(settled(client));
        QCOMPARE(openPopups().size(), 0);
    }

    // A second answer on the same client starts again at its first notification.
    void secondAnswerStartsAgain()
    {
        // Each answer serves one request: the first call gets both A notifications, the second
        // call gets B.
        QVERIFY(m_service.answer(
            "GET", "/zep/signer/notification", 200,
            jsonBody(R"({"notifications":[{"title":"A","message":"a1"},{"title":"A","message":"a2"}]})"), 0, 1));
        QVERIFY(m_service.answer("GET", "/zep/signer/notification", 200,
                                 jsonBody(R"({"notifications":[{"title":"B","message":"b1"}]})"), 0, 1));
        ZepClient client;
        client.getNotification();
        QQuickView *view = waitForPopup("Warning.qml");
        QVERIFY(view);
        QVERIFY(click(view, "acceptButton"));
        view = waitForPopup("Warning.qml");
        QVERIFY(view);
        QCOMPARE(plainText(text(view, "bodyText")), QStringLiteral("a2"));
        QVERIFY(click(view, "acceptButton"));
        settle();
        client.getNotification();
        view = waitForPopup("Warning.qml");
        QVERIFY(view);
        // If the client kept its place from the first answer, it would stand past the end of this
        // one-item list and show nothing.
        QCOMPARE(plainText(text(view, "bodyText")), QStringLiteral("b1"));
        QVERIFY(click(view, "acceptButton"));
        QVERIFY(settled(client));
        QCOMPARE(openPopups().size(), 0);
    }
};

// Written out instead of using a QTEST macro, because the popup bridge has to be installed between
// creating the application and running the tests. qExec() returns 0 only if no test failed, and
// that becomes the exit code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    TestZepClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zepclient.moc"
