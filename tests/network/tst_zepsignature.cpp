/*
 * Checks ZepClient's signing operations against a FakeService, from the exact requests through the
 * handling of answers, failures and lost connections to whole signing flows. Table tests start an
 * operation by name through start() and find its endpoint with pathOf(), so one name links the
 * call, the scripted answer and the recorded request. The flow tests first obtain a code with
 * prepared(), then sign either in two phases with the test's own key or in one call with a token
 * from signerToken(). The key and its certificate are made once and given to the service before
 * each data row, so that it can verify what the client sends. Spies are created before the call
 * they observe, and save dialogs are answered by a handler set up before the answer can arrive.
 */
#include "app/apphooks.h"
#include "servicetest.h"
#include "zeptest.h"

#include "certmaker.h"
#include "core/startup.h"
#include "crypto/cryptohelper.h"
#include "crypto/x509manager.h"
#include "popuphelper.h"
#include "core/utils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace PopupHelper;

namespace {

// The detail of a request whose connection ended before its answer.
const char *const kLost = "A conexão com o serviço foi perdida antes da resposta.";

// Plain ASCII, so the conversions through QString::fromLatin1() return the same bytes and the
// saved file can be compared exactly.
const QByteArray kSignedPdf = QByteArrayLiteral("%PDF-1.7 signed document\n%%EOF\n");

// Base64 form of the digest: the form in which phase 1 hands out hashes and in which the caller
// gives uploadDocument() the hash of its file.
QString sha256Base64(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

// Hexadecimal form of the same digest, used for the service's own document hash and for the hash
// header of a download. The two forms are not interchangeable as text.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A raw signature under the AD-RB policy, or one made into a PDF.
QString rawSignature(bool underPolicy)
{
    // The hex escape ends at the space after it; a letter from a to f placed directly there would
    // become part of the escape and change the byte.
    QByteArray bytes("\x30\x82\x01\x02 signed attributes ");
    if (underPolicy)
        bytes += "politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der";
    // The policy address is added before the encoding, so it can be found only in the decoded
    // signature, not in the text of the answer.
    return QString::fromLatin1(bytes.toBase64());
}

// Builds a successful synchronous answer holding one signature. The outer status stays at 200 and
// OK whatever the arguments are, so a refused signature shows only in the inner status. There,
// detail is the hash of the signed document when the name is SIGNED, and the reason of the refusal
// when it is SIGNATURE_INVALID. The CN of the certificate is the source of the signer name checked
// after saving.
QString syncBody(const QString &name, bool underPolicy, const QString &detail)
{
    return QString::fromUtf8(
        QJsonDocument(
            QJsonObject{
                {"status", QJsonObject{{"code", 200}, {"name", "OK"}, {"detail", "feito"}}},
                {"signatures", QJsonArray{QJsonObject{{"raw_signature", rawSignature(underPolicy)},
                                                      {"transaction", 7},
                                                      {"status", QJsonObject{{"name", name}, {"detail", detail}}}}}},
                {"signer_certificate", QJsonObject{{"subject_dn", "C=BR, CN=MARIA SOUZA:12345678901"}}}})
            .toJson(QJsonDocument::Compact));
}

// One answer of an endpoint and how it ends (httpCode -2: the operation's signal).
struct AnswerRow
{
    const char *operation;
    // Status the service answers with; -1 makes it drop the connection without an answer.
    int status;
    QString body;
    // 0 when no HTTP status arrived, as for a dropped connection; otherwise the status that
    // error() must report.
    int httpCode;
    int code;
    const char *name;
    // Compared exactly, except for "$ERR", where the text comes from the network layer and only
    // has to be present.
    const char *detail;
    const char *label;
};

} // namespace

class ZepSignatureTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Shared by all tests; its records and scripted answers must be reset between rows, because
    // many checks read the first record of a path or count them.
    FakeService m_service;
    // Holds uploads and saved documents, and is removed with its content when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // The signer of the two-phase signatures: the service verifies every
    // second-phase signature with the first phase's certificate.
    certmaker::PkeyPtr m_key = certmaker::makeRsaKey();
    // Initialised from m_key, so it must stay declared after it: members are built in the order of
    // their declaration.
    QString m_certificate = X509Manager::instance()->certificatePem(
        certmaker::makeCertificate(m_key.get(), certmaker::icpCertificate("JOAO DA SILVA", "12345678901")).get());

    // Signs each hash with the test's key and keeps the transaction id beside it. The result has
    // the order of the input, which matters because the service refuses transaction ids that are
    // out of order.
    QList<TransactionSignature> signedHashes(const QList<Hash> &hashes) const
    {
        QList<TransactionSignature> signatures;
        for (const Hash &hash : hashes) {
            QString signature;
            signHashWithKey(hash.hash, m_key.get(), signature);
            signatures.append({hash.transaction_id, signature});
        }
        return signatures;
    }

    // A signature prepared at the service: its code.
    QString prepared(ZepClient &client, SignatureStandard standard, const QString &hash)
    {
        // Runs two requests in a row: a client token first, then the preparation that uses it. The
        // code is taken from the returned link. An empty string means that the token did not come
        // in time or that the preparation failed; callers that need a code check for it or fail at
        // a later step.
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy link(&client, SIGNAL(prepareSignerFinished(QString)));
        // Watched so that a refused preparation ends the wait at once instead of after ten
        // seconds; the row with the unknown standard takes this way.
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.getClientToken("VIDAAS");
        if (!token.wait(10000))
            return QString();
        client.prepareSigner(token.at(0).at(0).toString(), "12345678901", hash, standard);
        (void)QTest::qWaitFor([&] { return !link.isEmpty() || !errors.isEmpty(); }, 10000);
        return link.isEmpty() ? QString() : ZepClient::extractCode(link.at(0).at(0).toString());
    }

    // A provider's access token for signing, through its page.
    QString signerToken(ZepClient &client, const QString &code)
    {
        // Has to exist before authorizeSigner(), since it catches the address that would otherwise
        // go to a browser.
        BrowserStandIn browser;
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        client.authorizeSigner(code, PscType::VIDAAS, "12345678901", 600, single_signature);
        // No event loop runs between the call and this check, so the address must have been opened
        // during authorizeSigner() itself.
        if (browser.opened.isEmpty())
            return QString();
        // The service plays the provider's page for the opened address, and the address it returns
        // is handed to the client, which then exchanges it for the token.
        client.receiveSignerOauthUri(m_service.visit(browser.opened.first()));
        if (!tokens.wait(10000))
            return QString();
        return tokens.at(0).at(0).value<TokenResponse>().access_token;
    }

    // Returns the full path. The local QFile is closed on return, so the content is on disk before
    // a caller reads it; an existing file of that name is overwritten.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }

    // Starts one operation by name; the table tests drive them all alike.
    void start(ZepClient &client, const QString &operation)
    {
        // The ids, values and their order reappear in the phase 2 body expected by
        // requestShapes(); change both together. An operation name without a branch below starts
        // nothing, and the caller's wait then times out.
        const QList<TransactionSignature> signatures{{"tx-1", "c2lnMQ=="}, {"tx-2", "c2lnMg=="}};
        if (operation == "phase1")
            client.phase1("CODE1", m_certificate);
        else if (operation == "phase2")
            client.phase2("CODE1", signatures);
        else if (operation == "syncphase2")
            client.syncPhase2("CODE1", signatures);
        else if (operation == "sign")
            client.sign("CODE1", "PROVIDERTOKEN", true);
        else if (operation == "syncSign")
            client.syncSign("CODE1", "PROVIDERTOKEN", false);
        else if (operation == "document")
            client.downloadSignature("CODE1", "HASH1");
        else if (operation == "prepare_signer")
            client.prepareSigner("CLIENTTOKEN", "12345678901", "HASH1", CADES);
        else if (operation == "upload")
            client.uploadDocument("CLIENTTOKEN", QUrl::fromLocalFile(writeFile("a.p7s", "data")), "s", "H", CADES);
        else if (operation == "amount_credit")
            client.getAmountCredits("12345678901");
        else if (operation == "client_token_app")
            client.getClientToken("VIDAAS");
        else if (operation == "request_credit")
            client.releaseCredit();
        else if (operation == "token_app")
            client.requestToken(pathOf(operation), "AUTHCODE", "VERIFIER", PscType::VIDAAS);
        else if (operation == "token_otp_app")
            client.requestTokenOtp(pathOf(operation), "AUTHCODE", "VERIFIER", PscType::VIDAAS);
        else if (operation == "invalidate_otp_app")
            client.invalidateOtp();
    }

    // The operation name is the last part of the path, so "phase1" gives /zep/signer/phase1. The
    // two exceptions have longer paths. A new operation needs a branch in start() and, if its path
    // differs, one here.
    static QString pathOf(const QString &operation)
    {
        if (operation == "prepare_signer")
            return QStringLiteral("/zep/restful/application/oauth/prepare_signer");
        if (operation == "upload")
            return QStringLiteral("/zep/signer/document/upload");
        return QStringLiteral("/zep/signer/") + operation;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(ServiceTest::start(m_handle, m_service));
        // Sends the application's signature folder to the temporary directory, so that the run
        // does not depend on a folder of the user.
        Config::instance()->setSignatureFolder(m_dir.path());
    }

    void init()
    {
        QVERIFY(ServiceTest::reset(m_service));
        // Follows the reset, so each row starts from the same state: links built on this host and
        // m_certificate known as the signer's certificate.
        QVERIFY(m_service.simulate({{"link_host", linkHost()}, {"certificate", m_certificate}}));
    }

    void cleanup() { deleteAll(); }

    // What each operation sends, exactly.
    void requestShapes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("headers"); // name=value, also the content type
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");
        // The certificate is encoded twice, first as URL-style Base64 and then percent-encoded for
        // the query. The test compares the raw query, so any difference in padding or escaping
        // shows.
        const QString certificate = ZepClient::base64Url(m_certificate.toUtf8(), true);
        QTest::newRow("phase1") << "phase1"
                                << "GET" << QStringList{"code=CODE1"}
                                << "certificate=" + QString::fromLatin1(QUrl::toPercentEncoding(certificate)) << "";
        // The order of the keys does not matter here, because the bodies are compared as JSON
        // objects; the order of the two signatures in the array does.
        const QString phase2 = R"({"signatures":[{"raw_signature":"c2lnMQ==","transaction_id":"tx-1"},)"
                               R"({"raw_signature":"c2lnMg==","transaction_id":"tx-2"}]})";
        QTest::newRow("phase2") << "phase2"
                                << "POST" << QStringList{"code=CODE1", "Content-Type=application/json"} << "" << phase2;
        QTest::newRow("syncphase2") << "syncphase2"
                                    << "POST" << QStringList{"code=CODE1", "Content-Type=application/json"} << ""
                                    << phase2;
        // Code and token travel as headers and the body stays empty in spite of the JSON content
        // type. start() passes true as the last argument here and false for syncSign, yet both
        // rows expect the same request: that flag is not sent.
        QTest::newRow("sign") << "sign"
                              << "POST"
                              << QStringList{"code=CODE1", "Content-Type=application/json",
                                             "authorization=Bearer PROVIDERTOKEN"}
                              << ""
                              << "";
        QTest::newRow("syncSign") << "syncSign"
                                  << "POST"
                                  << QStringList{"code=CODE1", "Content-Type=application/json",
                                                 "authorization=Bearer PROVIDERTOKEN"}
                                  << ""
                                  << "";
        // Code and hash are expected as headers, and the query must be empty.
        QTest::newRow("document") << "document"
                                  << "GET" << QStringList{"code=CODE1", "hash=HASH1"} << ""
                                  << "";
        // "detached" is the text "true", not a JSON boolean. The comparison tells the two apart,
        // so changing the type in the client would fail here.
        QTest::newRow("prepare_signer")
            << "prepare_signer"
            << "POST"
            << QStringList{"Accept=application/json", "Authorization=Bearer CLIENTTOKEN",
                           "Content-Type=application/json"}
            << ""
            << R"({"callback_uri":".","detached":"true","hashes":[{"hash":"HASH1"}],"signature_standard":"CADES",)"
               R"("signer":"12345678901"})";
        QTest::newRow("amount_credit") << "amount_credit"
                                       << "POST" << QStringList{"Content-Type=application/json"} << ""
                                       << R"({"identifiers":["12345678901"]})";
    }
    void requestShapes()
    {
        QFETCH(QString, operation);
        QFETCH(QString, method);
        QFETCH(QStringList, headers);
        QFETCH(QString, query);
        QFETCH(QString, body);
        // An empty object is enough of an answer, because this test looks at the request and not
        // at how the operation ends.
        QVERIFY(m_service.answer("*", pathOf(operation), 200, QJsonObject{}));
        // Set up before the request goes out; the dialog opens when the answer arrives, and
        // nothing else would close it.
        if (operation == "document")
            answerSaveDialog(m_dir.filePath("shape.pdf"));
        ZepClient client;
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        start(client, operation);
        QVERIFY(waitForRecords(m_service, pathOf(operation)));
        // The answer's save dialog is answered here, not left to a later test.
        if (operation == "document")
            QTRY_COMPARE_WITH_TIMEOUT(documents.count(), 1, 10000);
        const QJsonObject record = m_service.requestsTo(pathOf(operation)).at(0).toObject();
        QCOMPARE(record.value("method").toString(), method);
        QCOMPARE(record.value("raw_query").toString(), query);
        for (const QString &header : headers) {
            // Split at the first equals sign: "code=CODE1" gives the name code and the value
            // CODE1, and a value may itself contain further equals signs.
            const int at = header.indexOf('=');
            QCOMPARE(FakeService::header(record, header.left(at)), header.mid(at + 1));
        }
        // JSON bodies are compared as objects, which ignores whitespace and key order; anything
        // else, including the empty body, must match as text.
        if (body.startsWith('{'))
            QCOMPARE(record.value("json").toObject(), json(body.toUtf8()).toObject());
        else
            QCOMPARE(record.value("body").toString(), body);
        // The object comparison above cannot see the layout, so the line break with four spaces is
        // looked for in the raw text.
        if (operation == "syncphase2" || operation == "phase2") // indented JSON text
            QVERIFY(record.value("body").toString().contains("\n    "));
    }

    // How each endpoint's answers end: the signal, or error(httpCode, Status).
    void answers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("httpCode"); // -2: the operation's own signal
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail"); // "$ERR": the network's error text
        // Holds two different statuses, 41 outside and 42 in the status member, so the reported
        // code tells which of them an operation reads. With status 400, phase1 must report 42 and
        // IN; phase2 with 409 must report 41 and TOP.
        const QString shaped =
            R"({"code":41,"name":"TOP","detail":"top","status":{"code":42,"name":"IN","detail":"in"}})";
        const QList<AnswerRow> rows = {
            {"phase1", 204, "", -2, 0, "", "", "204 empty"},
            {"phase1", 400, shaped, 400, 42, "IN", "in", "4xx: its status member"},
            {"phase1", 422, "not json", 422, 0, "", "", "4xx not json"},
            {"phase1", 503, shaped, 503, -1, "", "", "5xx"},
            {"phase1", -1, "", 0, -1, "", kLost, "dropped"},
            {"phase2", 201, "", -2, -1, "", "", "201"},
            {"phase2", 409, shaped, 409, 41, "TOP", "top", "4xx: the whole body"},
            {"phase2", 503, shaped, 503, -1, "", "", "5xx"},
            {"syncphase2", 400, shaped, 400, 42, "IN", "in", "4xx: its status member"},
            {"syncphase2", 500, "", 500, -1, "", "", "5xx"},
            {"sign", 200, "whatever", -2, -1, "", "", "200 not json"},
            {"sign", 217, shaped, -2, -1, "", "", "2xx"},
            {"sign", 401, shaped, 401, 41, "TOP", "top", "4xx: the whole body"},
            {"sign", -1, "", 0, -1, "", kLost, "dropped"},
            {"syncSign", 403, shaped, 403, 42, "IN", "in", "4xx: its status member"},
            {"document", 404, shaped, 404, 404, "", "$ERR", "4xx: the error text"},
            {"document", 206, "part", 206, 206, "", "$ERR", "206 is not 200"},
            {"document", -1, "", 0, 0, "", "$ERR", "dropped"},
            {"prepare_signer", 200, "{\"registered_link\":\"zep://x\"}", -2, 0, "", "", "200"},
            {"prepare_signer", 401, shaped, 401, 41, "TOP", "top", "4xx: the whole body"},
            {"prepare_signer", 500, "", 500, 0, "", "", "5xx without a body"},
            {"prepare_signer", 201, "{\"registered_link\":\"zep://x\"}", 201, 0, "", "", "201 is not 200"},
            {"upload", 413, shaped, 413, 41, "TOP", "top", "4xx: the whole body"},
            {"upload", -1, "", 0, 0, "", kLost, "dropped"},
            {"amount_credit", 400, shaped, 400, 41, "TOP", "top", "4xx: the whole body"},
            {"amount_credit", 502, shaped, 502, -1, "", "", "5xx"},
        };
        for (const AnswerRow &row : rows) {
            // Operation and label together form the row's name, for example "phase1 204 empty",
            // and must differ between rows to tell them apart in the output.
            QTest::addRow("%s %s", row.operation, row.label)
                << row.operation << row.status << row.body << row.httpCode << row.code << row.name << row.detail;
        }
    }
    void answers()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, httpCode);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QVERIFY(scriptAnswer(m_service, "*", pathOf(operation), status, body));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy phase1(&client, SIGNAL(phase1Finished(QList<Hash>, Status)));
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        QSignalSpy links(&client, SIGNAL(prepareSignerFinished(QString)));
        QSignalSpy uploads(&client, SIGNAL(uploadDocumentFinished(QString)));
        QSignalSpy credits(&client, SIGNAL(getAmountCreditsFinished(bool)));
        start(client, operation);
        // Adds up all the signals that can end the operations in this table. A new operation with
        // another signal has to be added here, or its success would never be counted.
        const auto ended = [&]() {
            return errors.count() + phase1.count() + signs.count() + documents.count() + links.count() + uploads.count()
                   + credits.count();
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended() >= 1, 10000);
        // The first end is not enough: a second signal may still be on its way. After settling,
        // the sum must be exactly one, which rules out an error together with a result, or a
        // result reported twice.
        QVERIFY(settled(client));
        QCOMPARE(ended(), 1);
        if (httpCode == -2) {
            QCOMPARE(errors.count(), 0);
            if (operation == "phase1") {
                QVERIFY(phase1.at(0).at(0).value<QList<Hash>>().isEmpty());
                QCOMPARE(phase1.at(0).at(1).value<Status>().code, code);
            } else if (operation == "sign" || operation == "phase2") {
                // The accepted kinds report default values and nothing from the body. In the row
                // with status 217 the body carries code 41, and the response still has code -1,
                // transaction 0 and no signature.
                const SignatureResponse response = signs.at(0).at(0).value<SignatureResponse>();
                QCOMPARE(response.code, -1);
                QCOMPARE(response.transaction, 0);
                QVERIFY(response.raw_signature.isEmpty());
            } else if (operation == "prepare_signer") {
                QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("zep://x"));
            }
            return;
        }
        QCOMPARE(errors.count(), 1);
        const auto caught = caughtError(errors);
        QCOMPARE(caught.first, httpCode);
        QCOMPARE(caught.second.code, code);
        QCOMPARE(caught.second.name, name);
        if (detail == "$ERR")
            QVERIFY(!caught.second.detail.isEmpty());
        else
            QCOMPARE(caught.second.detail, detail);
        if (operation == "upload")
            QVERIFY(m_service.requestsTo(pathOf("prepare_signer")).isEmpty());
    }

    // A POST whose connection ends after the service read it and before it
    // answered is not sent again: one arrival, and the loss reported as a
    // network failure (the seed and invalidation answers report nothing).
    void postsReachTheServiceOnce_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("endLine"); // empty: the loss comes as error
        // The second text is the debug line that marks the end of an operation which reports no
        // error. The two OTP operations have one; for the others it is empty and the error signal
        // is awaited.
        const QList<QPair<const char *, const char *>> operations = {{"phase2", ""},
                                                                     {"syncphase2", ""},
                                                                     {"sign", ""},
                                                                     {"syncSign", ""},
                                                                     {"prepare_signer", ""},
                                                                     {"upload", ""},
                                                                     {"amount_credit", ""},
                                                                     {"client_token_app", ""},
                                                                     {"request_credit", ""},
                                                                     {"token_app", ""},
                                                                     {"token_otp_app", "Oauth token OTP Finished"},
                                                                     {"invalidate_otp_app", "OTP Invalidate Finished"}};
        // Twelve operations, each once with the connection closed and once with it reset, give 24
        // rows.
        for (const auto &operation : operations) {
            QTest::addRow("%s, closed", operation.first) << operation.first << false << operation.second;
            QTest::addRow("%s, reset", operation.first) << operation.first << true << operation.second;
        }
    }
    void postsReachTheServiceOnce()
    {
        QFETCH(QString, operation);
        QFETCH(bool, reset);
        QFETCH(QString, endLine);
        const bool reported = endLine.isEmpty();
        // The end of an answer that reports nothing shows in its debug line.
        Config::instance()->setLogDebug(!reported);
        // Runs on every way out, including the early return of a failed check, so debug logging
        // does not leak into the next row.
        const auto debugOff = qScopeGuard([] { Config::instance()->setLogDebug(false); });
        const QString path = pathOf(operation);
        // Registered before the drop or hang-up. In the amount_credit row both requests go to the
        // same path: the first has to be answered, the second has to be lost.
        QVERIFY(m_service.answer("POST", pathOf("amount_credit"), 200, QJsonObject{}, 0, 1));
        QVERIFY(reset ? m_service.drop("POST", path) : m_service.hangUp("POST", path));
        ZepClient client;
        // An answered request first: the POST goes on a kept-alive connection,
        // which the network layer would open again to send it once more.
        QSignalSpy answered(&client, SIGNAL(getAmountCreditsFinished(bool)));
        start(client, "amount_credit");
        QVERIFY(answered.wait(10000));
        // Removes the first request from the records; without this the amount_credit row would
        // find two arrivals on its path.
        QVERIFY(m_service.clearRecords());
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy links(&client, SIGNAL(prepareSignerFinished(QString)));
        QSignalSpy uploads(&client, SIGNAL(uploadDocumentFinished(QString)));
        // A fresh spy on a signal that answered has already caught once. It starts at zero, so the
        // earlier answer does not count as a success of the lost request.
        QSignalSpy credits(&client, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy tokens(&client, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy oauthTokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        start(client, operation);
        QVERIFY(waitForRecords(m_service, path));
        if (reported)
            QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains(endLine), 10000);
        // A second sending would have been recorded before the end was reported.
        QCOMPARE(m_service.requestsTo(path).size(), 1);
        // A lost request must not look like a success: none of the result signals may have been
        // emitted.
        QCOMPARE(signs.count() + links.count() + uploads.count() + credits.count() + tokens.count()
                     + oauthTokens.count(),
                 0);
        // For the two OTP operations the debug line is the whole outcome; an error signal would be
        // wrong as well.
        if (!reported) {
            QCOMPARE(errors.count(), 0);
            return;
        }
        QCOMPARE(errors.count(), 1);
        const auto caught = caughtError(errors);
        // No HTTP status arrived, so the code is 0.
        QCOMPARE(caught.first, 0);
        QVERIFY2(caught.second.detail.startsWith(QString::fromUtf8(kLost)), qPrintable(caught.second.detail));
    }

    // An answer that arrives after a newer request on the same client reaches
    // the operation that sent it, and the newer one gets its own.
    void lateAnswerReachesItsOperation_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("phase1, then a download") << "phase1"
                                                 << "document";
        QTest::newRow("sign, then phase1") << "syncSign"
                                           << "phase1";
        QTest::newRow("prepare, then credits") << "prepare_signer"
                                               << "amount_credit";
        QTest::newRow("upload, then phase2") << "upload"
                                             << "phase2";
        // In each pair the two operations end in different signals. Two that share one, such as
        // phase2 and syncSign, could not be told apart by the counts below.
        QTest::newRow("credits, then prepare") << "amount_credit"
                                               << "prepare_signer";
    }
    void lateAnswerReachesItsOperation()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        // One body with the fields of all these operations, so either request can be answered with
        // it. An answer that reached the wrong operation would still be readable there, and shows
        // as a wrong count and not as a parse error.
        const QJsonObject body{{"hashes", QJsonArray{QJsonObject{{"id", "late"}}}},
                               {"registered_link", "zep://late"},
                               {"document_hash", "late"},
                               {"credits", QJsonArray{QJsonObject{{"usage", 1}, {"limit", 5}}}},
                               {"status", QJsonObject{{"code", 200}}},
                               {"signatures", QJsonArray{QJsonObject{{"status", QJsonObject{{"name", "SIGNED"}}}}}}};
        // The delay of 700 ms holds the first answer back while the second request is sent and
        // answered without any delay.
        QVERIFY(m_service.answer("*", pathOf(first), 200, body, 700));
        QVERIFY(m_service.answer("*", pathOf(second), 200, body));
        QVERIFY(m_service.answer("*", pathOf("document"), 200, QStringLiteral("pdf")));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy phase1(&client, SIGNAL(phase1Finished(QList<Hash>, Status)));
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy links(&client, SIGNAL(prepareSignerFinished(QString)));
        QSignalSpy uploads(&client, SIGNAL(uploadDocumentFinished(QString)));
        QSignalSpy credits(&client, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        // Maps an operation to the spy of its signal. A name without a branch counts as a
        // download.
        const auto count = [&](const QString &operation) {
            if (operation == "phase1")
                return phase1.count();
            if (operation == "phase2" || operation == "syncSign")
                return signs.count();
            if (operation == "prepare_signer")
                return links.count();
            if (operation == "upload")
                return uploads.count();
            if (operation == "amount_credit")
                return credits.count();
            return documents.count();
        };
        // The download can finish before the first operation does, so its dialog has to be taken
        // care of before either request starts.
        if (second == "document")
            answerSaveDialog(m_dir.filePath("late.pdf"));
        start(client, first);
        // The first is at the service, held there, before the second goes.
        QVERIFY(waitForRecords(m_service, pathOf(first)));
        start(client, second);
        QTRY_VERIFY_WITH_TIMEOUT(count(first) == 1 && count(second) == 1, 10000);
        QVERIFY(settled(client));
        // Counted again after settling, to catch an answer delivered to an operation a second
        // time.
        QCOMPARE(count(first), 1);
        QCOMPARE(count(second), 1);
        QCOMPARE(errors.count(), 0);
        if (first == "phase1")
            QCOMPARE(phase1.at(0).at(0).value<QList<Hash>>().at(0).id, QStringLiteral("late"));
        // The body has usage 1 of 5, which leaves credit, so the late answer must give true.
        if (first == "amount_credit")
            QCOMPARE(credits.at(0).at(0).toBool(), true);
    }

    // Two phases against the service: the fake checks the decoded certificate,
    // the transaction ids in order and the second phase's body.
    void twoPhases_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("accepted") << false;
        QTest::newRow("synchronous") << true;
    }
    void twoPhases()
    {
        QFETCH(bool, sync);
        // With the policy set, the service's signatures need no download; the last check of this
        // test relies on it.
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", true}}}}));
        ZepClient client;
        const QString code = prepared(client, CADES, "DOCHASH");
        QVERIFY(!code.isEmpty());
        QSignalSpy hashes(&client, SIGNAL(phase1Finished(QList<Hash>, Status)));
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.phase1(code, m_certificate);
        QVERIFY(hashes.wait(10000));
        const QList<Hash> list = hashes.at(0).at(0).value<QList<Hash>>();
        // One prepared document hash gives two transactions here, so the order of ids and
        // signatures can be checked at all.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).transaction_id, QStringLiteral("tx-2"));
        QCOMPARE(list.at(0).hash, sha256Base64("primeiro documento"));
        QCOMPARE(list.at(0).document_hash, QStringLiteral("DOCHASH"));
        QCOMPARE(hashes.at(0).at(1).value<Status>().name, QStringLiteral("OK"));
        const QJsonObject first = m_service.requestsTo("/zep/signer/phase1").at(0).toObject();
        QCOMPARE(FakeService::verdict(first), QStringList());
        // The service undoes the query encoding; the result must equal the PEM text character for
        // character, line breaks included.
        QCOMPARE(first.value("decoded_certificate").toString(), m_certificate);

        const QList<TransactionSignature> signatures = signedHashes(list);
        if (sync)
            client.syncPhase2(code, signatures);
        else
            client.phase2(code, signatures);
        QVERIFY(signs.wait(10000));
        QCOMPARE(errors.count(), 0);
        const SignatureResponse response = signs.at(0).at(0).value<SignatureResponse>();
        // The synchronous form reports what the service answered, code 200 and transaction 7 with
        // a signature. The accepted form has no result yet and reports the defaults -1, 0 and an
        // empty signature.
        QCOMPARE(response.code, sync ? 200 : -1);
        QCOMPARE(response.transaction, sync ? 7 : 0);
        QCOMPARE(response.raw_signature.isEmpty(), !sync);
        const QJsonObject second =
            m_service.requestsTo(sync ? "/zep/signer/syncphase2" : "/zep/signer/phase2").at(0).toObject();
        QCOMPARE(FakeService::verdict(second), QStringList());
        // The outer parentheses keep the comma of the list from splitting the macro's arguments.
        QCOMPARE(second.value("verified").toArray(), (QJsonArray{true, true}));
        QVERIFY(settled(client));
        QVERIFY(m_service.requestsTo("/zep/signer/document").isEmpty()); // under the policy: nothing to fetch
    }

    // The wrong certificate, transaction ids out of order: the service refuses.
    void serviceChecksTheSigner()
    {
        ZepClient client;
        const QString code = prepared(client, CADES, "DOCHASH");
        // This spy collects the three refusals of the test in order, which is why the later checks
        // ask for errors 1 and 2.
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.phase1(code, QStringLiteral("-----BEGIN CERTIFICATE-----\nOUTRO\n-----END CERTIFICATE-----\n"));
        QVERIFY(errors.wait(10000));
        QCOMPARE(caughtError(errors).first, 400);
        QVERIFY(caughtError(errors).second.detail.contains("not the signer's"));

        QSignalSpy hashes(&client, SIGNAL(phase1Finished(QList<Hash>, Status)));
        // The same code is used again: the refusal of the wrong certificate does not use it up.
        client.phase1(code, m_certificate);
        QVERIFY(hashes.wait(10000));
        const QList<Hash> handedOut = hashes.at(0).at(0).value<QList<Hash>>();
        const QList<TransactionSignature> signatures = signedHashes(handedOut);
        // Both signatures are valid and only their order is swapped, so the refusal can come only
        // from the order of the transaction ids.
        client.phase2(code, {signatures.at(1), signatures.at(0)});
        QVERIFY(errors.wait(10000));
        QCOMPARE(caughtError(errors, 1).first, 400);
        QVERIFY(caughtError(errors, 1).second.detail.contains("in order"));

        // In order, but the second made by another key.
        certmaker::PkeyPtr other = certmaker::makeRsaKey();
        QString forged;
        // The return value 0 means that the signature was made. Without this check an empty
        // signature could be refused for another reason than the foreign key.
        QCOMPARE(signHashWithKey(handedOut.at(1).hash, other.get(), forged), 0);
        // The transaction ids are right and in order, and the first signature is genuine, so only
        // the verification of the second can fail. The record confirms it with true for the first
        // and false for the second.
        client.phase2(code, {signatures.at(0), {handedOut.at(1).transaction_id, forged}});
        QVERIFY(errors.wait(10000));
        QCOMPARE(caughtError(errors, 2).first, 400);
        QCOMPARE(caughtError(errors, 2).second.detail,
                 QStringLiteral("the raw signature of tx-2 does not verify with the phase-1 certificate"));
        const QJsonObject refused = m_service.requestsTo("/zep/signer/phase2").last().toObject();
        QCOMPARE(refused.value("verified").toArray(), (QJsonArray{true, false}));
    }

    // One call with the provider's token from its signing page.
    void oneCall_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("accepted") << false;
        QTest::newRow("synchronous") << true;
    }
    void oneCall()
    {
        QFETCH(bool, sync);
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", true}}}}));
        ZepClient client;
        const QString code = prepared(client, CADES, "DOCHASH");
        const QString token = signerToken(client, code);
        // An empty token means that the provider's page or the token exchange failed; stopping
        // here keeps that apart from a failure of the signing call.
        QVERIFY(!token.isEmpty());
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        if (sync)
            client.syncSign(code, token, true);
        else
            client.sign(code, token, true);
        QVERIFY(signs.wait(10000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(signs.at(0).at(0).value<SignatureResponse>().code, sync ? 200 : -1);
        const QJsonObject record =
            m_service.requestsTo(sync ? "/zep/signer/syncSign" : "/zep/signer/sign").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());

        // A client token is not a provider's token.
        client.sign(code, "ct-not-a-provider-token", true);
        QVERIFY(errors.wait(10000));
        QCOMPARE(caughtError(errors).first, 401);
    }

    // The synchronous completion: what is reported, and whether the signed
    // document is fetched and offered for saving.
    void synchronousCompletion_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<int>("errorCode");
        // Travels as the detail of the SIGNED status; the client has to send it back unchanged as
        // the hash header of the download.
        const QString hash = sha256Hex(kSignedPdf);
        // The one row with a download: no policy in the signature, a hash in the detail, and
        // syncPhase2(), which has no flag to turn the fetch off. Expected are one signFinished,
        // one fetch and one saved file.
        QTest::newRow("made into a PDF") << "syncphase2" << syncBody("SIGNED", false, hash) << true << true << 0;
        QTest::newRow("made into a PDF, one call") << "syncSign" << syncBody("SIGNED", false, hash) << true << false
                                                   << 0; // called with the download flag false
        QTest::newRow("under the policy") << "syncphase2" << syncBody("SIGNED", true, hash) << true << false << 0;
        // The HTTP status is 200 and the outer status is OK, so the error comes from the inner
        // status alone: HTTP code 200 with Status code 999 and the service's reason as its detail.
        QTest::newRow("invalid signature")
            << "syncphase2" << syncBody("SIGNATURE_INVALID", false, "assinatura ruim") << false << false << 999;
        // An answer without a signatures member still counts as completed. There is no hash to
        // fetch a document with, and the log must say that the download was skipped.
        QTest::newRow("no signatures") << "syncphase2"
                                       << R"({"status":{"code":200,"name":"OK"}})" << true << false << 0;
    }
    void synchronousCompletion()
    {
        QFETCH(QString, operation);
        QFETCH(QString, body);
        QFETCH(bool, completed);
        QFETCH(bool, downloaded);
        QFETCH(int, errorCode);
        QVERIFY(scriptAnswer(m_service, "POST", pathOf(operation), 200, body));
        // Registered in every row, also where no download is expected, so an unwanted fetch would
        // succeed and be counted instead of failing quietly.
        QVERIFY(m_service.answer("GET", "/zep/signer/document", 200, QString::fromLatin1(kSignedPdf)));
        // The name on top of this stack becomes the document name in the log line checked below,
        // "contrato.pdf". It is taken off again at the end, so that the next row finds the stack
        // as it was.
        Config::instance()->pushFileName("contrato");
        // Each row gets its own file: "made into a PDF" becomes saved-made_into_a_PDF.pdf. A file
        // left by another row therefore cannot pass for this one's result.
        const QString target = m_dir.filePath(QString("saved-%1.pdf").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (downloaded)
            answerSaveDialog(target);
        ZepClient client;
        QSignalSpy signs(&client, SIGNAL(signFinished(SignatureResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        QSignalSpy saved(Utils::instance(), SIGNAL(signatureToSaveNew(QString, QString)));
        start(client, operation);
        // Completion and error exclude each other, so exactly one of the two is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(signs.count() + errors.count() == 1, 10000);
        // The download begins after the completion has been reported and needs a wait of its own.
        if (downloaded)
            QTRY_COMPARE_WITH_TIMEOUT(documents.count(), 1, 10000);
        QVERIFY(settled(client));

        QCOMPARE(signs.count(), completed ? 1 : 0);
        QCOMPARE(errors.count(), errorCode ? 1 : 0);
        if (errorCode) {
            QCOMPARE(caughtError(errors).first, 200);
            QCOMPARE(caughtError(errors).second.code, errorCode);
            QCOMPARE(caughtError(errors).second.detail, QStringLiteral("assinatura ruim"));
        }
        const QJsonArray fetches = m_service.requestsTo("/zep/signer/document");
        QCOMPARE(fetches.size(), downloaded ? 1 : 0);
        QCOMPARE(documents.count(), downloaded ? 1 : 0);
        if (downloaded) {
            QCOMPARE(FakeService::header(fetches.at(0).toObject(), "code"), QStringLiteral("CODE1"));
            QCOMPARE(FakeService::header(fetches.at(0).toObject(), "hash"), sha256Hex(kSignedPdf));
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kSignedPdf);
            QCOMPARE(saved.count(), 1);
            // Taken from the CN "MARIA SOUZA:12345678901": the number after the colon is dropped
            // and the words are capitalised.
            QCOMPARE(saved.at(0).at(1).toString(), QStringLiteral("Maria Souza"));
            QVERIFY(LogCapture::contains("Download de assinatura finalizado - document name:  \"contrato.pdf\""));
        }
        if (QTest::currentDataTag() == QLatin1String("no signatures"))
            QVERIFY(LogCapture::contains("Hash is empty, skipping download"));
        QVERIFY2(leakedSecret({"CODE1", "PROVIDERTOKEN"}).isEmpty(), "a code or token reached the log");
        Config::instance()->popFileName();
    }

    // A PDF: uploaded whole, then prepared with the upload's own hash, then
    // signed in two phases, fetched and saved.
    void pdfFromUploadToSavedFile()
    {
        const QByteArray pdf = QByteArrayLiteral("%PDF-1.4 original\n%%EOF\n");
        // The quotation marks are there on purpose: they must be escaped in the multipart header
        // and come back unchanged as the file name.
        const QString path = writeFile(QStringLiteral("contrato \"final\".pdf"), pdf);
        // Sets the document that the service hands out as signed, Base64-encoded because it is
        // carried in JSON.
        QVERIFY(m_service.simulate({{"document", QString::fromLatin1(kSignedPdf.toBase64())}}));
        ZepClient client;
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy uploads(&client, SIGNAL(uploadDocumentFinished(QString)));
        QSignalSpy links(&client, SIGNAL(prepareSignerFinished(QString)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.getClientToken("VIDAAS");
        QVERIFY(token.wait(10000));
        // For PADES the upload goes on to the preparation by itself; the test does not call
        // prepareSigner() and just waits for its link.
        client.uploadDocument(token.at(0).at(0).toString(), QUrl::fromLocalFile(path), "12345678901", sha256Base64(pdf),
                              PADES);
        QVERIFY(links.wait(10000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(uploads.count(), 1);
        // Hexadecimal, while the caller passed the same digest as Base64. The preparation has to
        // use the value returned by the upload, and the service's verdict on that request is
        // checked below.
        QCOMPARE(uploads.at(0).at(0).toString(), sha256Hex(pdf)); // the service's own document hash

        const QJsonObject upload = m_service.requestsTo("/zep/signer/document/upload").at(0).toObject();
        QCOMPARE(FakeService::verdict(upload), QStringList());
        QCOMPARE(upload.value("uploaded_sha256").toString(), sha256Base64(pdf));
        // Only the beginning is compared, because the boundary that follows is not fixed.
        QVERIFY(FakeService::header(upload, "Content-Type").startsWith("multipart/form-data; boundary="));
        const QJsonObject part = upload.value("parts").toArray().at(0).toObject();
        QCOMPARE(part.value("filename").toString(), QStringLiteral("contrato \"final\".pdf"));
        // In the header each quotation mark has a backslash before it; the file name the service
        // parsed from it, checked just above, has none.
        QCOMPARE(FakeService::pairs(part.value("headers")).at(0).second,
                 QStringLiteral("form-data; name=\"file\"; filename=\"contrato \\\"final\\\".pdf\""));
        QCOMPARE(FakeService::verdict(m_service.requestsTo(pathOf("prepare_signer")).at(0).toObject()), QStringList());

        const QString code = ZepClient::extractCode(links.at(0).at(0).toString());
        QSignalSpy hashes(&client, SIGNAL(phase1Finished(QList<Hash>, Status)));
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        QSignalSpy saved(Utils::instance(), SIGNAL(signatureToSaveNew(QString, QString)));
        client.phase1(code, m_certificate);
        QVERIFY(hashes.wait(10000));
        const QList<TransactionSignature> signatures = signedHashes(hashes.at(0).at(0).value<QList<Hash>>());
        Config::instance()->pushFileName("contrato");
        // Set up before syncPhase2(), which fetches the document and opens the dialog without
        // another call from here.
        answerSaveDialog(m_dir.filePath("contrato_assinado.pdf"));
        client.syncPhase2(code, signatures);
        QVERIFY(documents.wait(10000));
        QCOMPARE(FakeService::verdict(m_service.requestsTo("/zep/signer/document").at(0).toObject()), QStringList());
        QFile file(m_dir.filePath("contrato_assinado.pdf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kSignedPdf);
        QCOMPARE(saved.count(), 1);
        // The common name of m_certificate, JOAO DA SILVA, with each word capitalised.
        QCOMPARE(saved.at(0).at(1).toString(), QStringLiteral("Joao Da Silva"));
        QCOMPARE(errors.count(), 0);
    }

    // A document that is not a PDF is only prepared; an upload of another
    // standard ends with the upload.
    // The signed document has a bound of its own, far above a JSON answer's:
    // a 5 MiB document is saved whole; one announced past 256 MiB is not
    // read, and its end says why; one cut short is not saved.
    void signedDocumentBound()
    {
        // 5,242,880 filler bytes with 9 before and 7 after them, 5,242,896 in all. The content is
        // ASCII, so it survives the conversion to text for the script.
        const QByteArray pdf = "%PDF-1.7\n" + QByteArray(5 * 1024 * 1024, 'p') + "\n%%EOF\n";
        // The three scripts are used in the order they are added. The first two serve one request
        // each, so the third download gets the last one; changing the order would change what each
        // download below meets.
        QVERIFY(m_service.script({{"method", "GET"},
                                  {"path", pathOf("document")},
                                  {"body", QString::fromLatin1(pdf)},
                                  {"content_type", "application/pdf"},
                                  {"times", 1}}));
        // Announces 314,572,800 bytes, above the bound of 268,435,456, but sends only eight. The
        // refusal must therefore come from the announced length and not from counting what
        // arrived.
        QVERIFY(m_service.script({{"method", "GET"},
                                  {"path", pathOf("document")},
                                  {"body", "%PDF-1.7"},
                                  {"announce_length", 300 * 1024 * 1024},
                                  {"times", 1}}));
        // Announces 4096 bytes and sends twelve, so the answer ends early. It must be reported as
        // a lost connection and not be taken for a short document.
        QVERIFY(m_service.script(
            {{"method", "GET"}, {"path", pathOf("document")}, {"body", "%PDF-1.7 cut"}, {"announce_length", 4096}}));
        ZepClient client;
        QSignalSpy documents(&client, SIGNAL(downloadSignatureFinished(QByteArray)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        answerSaveDialog(m_dir.filePath("grande.pdf"));
        client.downloadSignature("CODE1", "HASH1");
        QVERIFY(documents.wait(20000));
        QFile saved(m_dir.filePath("grande.pdf"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), pdf);

        client.downloadSignature("CODE1", "HASH1");
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        // Still the one from the first download: a refused answer must not be delivered as a
        // document, not even in part. The same is checked after the one cut short.
        QCOMPARE(documents.count(), 1);
        const auto caught = caughtError(errors);
        // The code is 0 although the service did answer with a status, because the answer was
        // given up before its end.
        QCOMPARE(caught.first, 0);
        QCOMPARE(caught.second.detail,
                 QStringLiteral("A resposta do serviço passou do tamanho aceito (256 MiB) e foi descartada."));

        client.downloadSignature("CODE1", "HASH1");
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, 20000);
        QCOMPARE(documents.count(), 1);
        QCOMPARE(caughtError(errors, 1).first, 0);
        QCOMPARE(caughtError(errors, 1).second.detail, QString::fromUtf8(kLost));
    }

    void preparationWithoutUpload_data()
    {
        QTest::addColumn<int>("standard");
        QTest::addColumn<QString>("sent");
        QTest::newRow("raw") << int(RAW) << "RAW";
        QTest::newRow("cades") << int(CADES) << "CADES";
        // 5 lies outside the named standards. The client sends the text "Unknown" for it, the
        // service refuses, and prepared() returns an empty code.
        QTest::newRow("unknown standard") << 5 << "Unknown";
    }
    void preparationWithoutUpload()
    {
        QFETCH(int, standard);
        QFETCH(QString, sent);
        ZepClient client;
        QSignalSpy links(&client, SIGNAL(prepareSignerFinished(QString)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        const QString code = prepared(client, SignatureStandard(standard), "SOMEHASH");
        // Recorded even when the service refuses, so the standard that was sent can be checked in
        // all three rows.
        const QJsonObject record = m_service.requestsTo(pathOf("prepare_signer")).at(0).toObject();
        QCOMPARE(record.value("json").toObject().value("signature_standard").toString(), sent);
        QCOMPARE(code.isEmpty(), sent == "Unknown"); // the service takes only its three standards
        QVERIFY(m_service.requestsTo("/zep/signer/document/upload").isEmpty());

        // An upload of that standard: no preparation follows.
        QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
        QSignalSpy uploads(&client, SIGNAL(uploadDocumentFinished(QString)));
        client.getClientToken("VIDAAS");
        QVERIFY(token.wait(10000));
        // The upload itself is accepted for each of these standards, including the unknown one;
        // only the step after it differs from PADES.
        client.uploadDocument(token.at(0).at(0).toString(), QUrl::fromLocalFile(writeFile("b.p7s", "x")), "s", "H",
                              SignatureStandard(standard));
        QVERIFY(uploads.wait(10000));
        // A preparation would start after the upload signal, so it needs time to show before the
        // count is taken.
        QVERIFY(settled(client));
        // The one record is the preparation made by prepared() above; the upload must not have
        // added a second.
        QCOMPARE(m_service.requestsTo(pathOf("prepare_signer")).size(), 1);
    }

    void unreadableDocumentSendsNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("missing file") << QUrl::fromLocalFile("/nonexistent/dir/contrato.pdf").toString();
        // The path exists but cannot be opened as a file, so testing for existence alone would not
        // be enough.
        QTest::newRow("a folder") << QUrl::fromLocalFile("/").toString();
        // This address has no local path; the client must report it like an unreadable file and
        // not try to fetch it.
        QTest::newRow("not a local file") << "https://example.test/contrato.pdf";
    }
    void unreadableDocumentSendsNothing()
    {
        QFETCH(QString, url);
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.uploadDocument("CLIENTTOKEN", QUrl(url), "s", "H", PADES);
        QCOMPARE(errors.count(), 0); // reported as the next event, after the caller's own step
        QVERIFY(errors.wait(5000));
        QCOMPARE(caughtError(errors).first, 0);
        // Nothing was sent, so there is neither an HTTP code nor a service code to report: both
        // are 0 and the detail carries the message.
        QCOMPARE(caughtError(errors).second.code, 0);
        QVERIFY(caughtError(errors).second.detail.startsWith(QStringLiteral("Não foi possível abrir o documento")));
        QVERIFY(settled(client));
        // Looks at all paths, so neither an upload nor a preparation may have gone out.
        QVERIFY(m_service.requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Must come before the test object, whose members make a key and a certificate while it is
    // being constructed; it is also destroyed last.
    QApplication app(argc, argv);
    StandInWebBridge bridge;
    ZepSignatureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zepsignature.moc"
