// The local signing endpoint as the signing driver sees it: a TCP client on
// 127.0.0.1:6576, inside a network namespace of the test's own. The fake
// service signs for the provider with a key of the test, so each raw
// signature is checked over the hash its own client sent.

#include "flowfixtures.h"
#include "flowtestenv.h"
#include "logcapture.h"

#include "core/logging.h"
#include "crypto/cryptohelper.h"
#include "flows/driverservice.h"
#include "flows/signaturecontroller.h"
#include "models/certificadomodel.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

using namespace flowtest;

namespace {

// Has a certificate row and, from init(), a provider token, so its requests get past the three
// authorization steps and fail when signing is due: three service requests are made, and
// /zep/signer/syncSign is not among them.
const QString kNoProvider = QStringLiteral("5A5A0002");
// Has a certificate row but no token row, so a request for it has to open the provider's page.
// timeLimit() depends on that to get a request that stays unanswered.
const QString kNoToken = QStringLiteral("5A5A0003");
// Answers are compared byte for byte, so the indentation and the final newline count. This one
// covers what ends before signing begins: unusable input, an unknown serial, declined credits, or
// a refused credit query, client token or registration.
const QByteArray kRefused = "{\n    \"code\": 0,\n    \"error\": \"sError\"\n}\n";
// The answer once signing has begun or the time limit has run out: syncSign refused, a provider
// that is not supported, or a page that does not come back.
const QByteArray kFailed = "{\n    \"code\": 700,\n    \"error\": \"signature failed\"\n}\n";

// Joins the JSON by hand without escaping, so serial and hash must hold no quote or backslash.
// Text outside ASCII goes out as UTF-8, which lets the row with "não é base64!" send a well-formed
// request whose hash is unusable.
QByteArray request(const QString &serial, const QString &hash)
{
    return "{\"serial\": \"" + serial.toUtf8() + "\", \"hash\": \"" + hash.toUtf8() + "\"}";
}

// One connection of the driver: what it wrote and what came back until the
// endpoint closed it.
class DriverClient
{
public:
    // Starts the connection without waiting for it, so connected() must return true before send()
    // or answer() mean anything.
    DriverClient() { m_socket.connectToHost(QStringLiteral("127.0.0.1"), DriverService::defaultPort); }

    // Blocks without running the test's event loop. That works although the endpoint lives in this
    // same thread, because the kernel completes the handshake for a listening socket before the
    // endpoint accepts it.
    bool connected() { return m_socket.waitForConnected(5000); }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // Hands the bytes to the kernel now; otherwise they would wait in Qt's buffer until the
        // event loop next runs.
        m_socket.flush();
    }
    // abort() drops the connection immediately, whereas a normal disconnect would first finish
    // writing what is pending.
    void leave() { m_socket.abort(); }
    // A connection attempt that failed is in this state too, so closed() means "closed by the
    // endpoint" just for a client that was connected before.
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    // Everything the endpoint wrote, once it has closed the connection.
    QByteArray answer(int timeoutMs = 15000)
    {
        (void)QTest::qWaitFor(
            [this] {
                // qWaitFor() runs the event loop between checks, and the endpoint needs that loop
                // to read the request and write its answer. On timeout the result is ignored and
                // the bytes so far are returned, so the caller's comparison fails showing what did
                // arrive.
                m_received += m_socket.readAll();
                return closed();
            },
            timeoutMs);
        // Picks up bytes that came in after the last check. m_received is kept between calls, so a
        // second call returns the whole answer again and not just the new part.
        m_received += m_socket.readAll();
        return m_received;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Python's reading of the endpoint's answer: all it writes until it closes
// (or resets) the connection.
const QString kAnswerOf = QStringLiteral("def answer(s):\n"
                                         "    data=b''\n"
                                         "    while True:\n"
                                         "        try:\n"
                                         "            chunk=s.recv(4096)\n"
                                         "        except (ConnectionResetError, socket.timeout):\n"
                                         "            return data\n"
                                         "        if not chunk:\n"
                                         "            return data\n"
                                         "        data+=chunk\n");

// Another process talking to the endpoint: of this user, or of "nobody".
void startPython(QProcess &process, const QString &script, const QStringList &arguments, bool asNobody)
{
    // With -c, Python puts the first extra argument in sys.argv[1]. The import line goes in front
    // here, so the scripts can use socket and sys without importing them.
    const QStringList python = QStringList{"/usr/bin/python3", "-c", "import socket,sys\n" + script} + arguments;
    // setpriv changes user and group and clears the supplementary groups before it runs Python,
    // which needs the test itself to run as root of its namespace. As the user changes before the
    // script starts, its socket belongs to user 65534 from the beginning.
    if (asNobody)
        process.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + python);
    else
        process.start(python.first(), python.mid(1));
    // Waits until the process exists, so that what follows, such as lowering the descriptor limit
    // in peerUserUnknown(), cannot hinder its start.
    process.waitForStarted();
}

int lowestFreeDescriptor()
{
    int fd = 0;
    // A number is free when fcntl() fails with EBADF; a failure for another reason counts as in
    // use. With 0 to 3 and 5 open the loop stops at 4, which is also the number the kernel gives
    // to the next descriptor opened.
    while (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        ++fd;
    return fd;
}

// The application's log file as an administrator has it (debug lines off),
// written from here until the end of the scope.
class AdministratorLog
{
public:
    AdministratorLog() : m_passedOn(LogCapture::previous())
    {
        // Files left from earlier tests are removed first, so the counts taken from lines() cover
        // this scope alone.
        QDir logs(logsDir());
        for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
            logs.remove(name);
        Config::instance()->setLogDebug(false);
        // previous() gives a reference, so this replaces the handler that LogCapture keeps as its
        // previous one. The old handler was saved in m_passedOn beforehand, and the destructor
        // puts it back.
        LogCapture::previous() = logMessageHandler;
    }
    ~AdministratorLog()
    {
        LogCapture::previous() = m_passedOn;
        // Set to on, not to a remembered value: an instance expects debug lines to be on when it
        // is created.
        Config::instance()->setLogDebug(true);
    }

    // The lines of that level word ("Info", "Critical", ...) that hold part.
    QStringList lines(const QString &level, const QString &part) const
    {
        QStringList found;
        QDir logs(logsDir());
        // The files are read afresh on each call, so a test can act first and then ask for the
        // lines written meanwhile.
        for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                // The level is matched together with the "] " before it and the ": " after it. For
                // "Info" the line must hold "] Info: ", so a message that merely mentions the word
                // is not counted.
                if (line.contains(QStringLiteral("] ") + level + QStringLiteral(": ")) && line.contains(part))
                    found << line;
            }
        }
        return found;
    }

private:
    const QtMessageHandler m_passedOn;
};

} // namespace

// Runs one endpoint and one fake service for all tests, in a single thread. initTestCase() builds
// the certificates and the endpoint once; init() puts service, tokens, popups, captured log and
// time limits back before each test. A test that changes one of these need not restore it, but one
// that adds certificate rows must remove them itself.
class DriverServiceTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    FakeService m_service;
    // init() gives the private half to the fake service, so test and service sign with the same
    // key and the expected answer can be worked out here without asking the service.
    certmaker::PkeyPtr m_providerKey = certmaker::makeRsaKey();
    // Created in initTestCase() once the database is ready and destroyed in cleanupTestCase(). It
    // holds port 6576 all that time, which portTaken() relies on.
    std::unique_ptr<DriverService> m_driver;
    QString m_providerToken;

    // The provider's signature of digest, as the service answers it.
    QString providerSignature(const QString &digest) const
    {
        QString signature;
        signHashWithKey(digest, m_providerKey.get(), signature);
        return signature;
    }

    // The exact text of a successful answer. Comparing it with what a client received checks the
    // layout, the code and the signature at once, and a signature made for another client's hash
    // would not match.
    QByteArray signedAnswer(const QString &digest) const
    {
        return "{\n    \"code\": 200,\n    \"raw_signature\": \"" + providerSignature(digest).toLatin1() + "\"\n}\n";
    }

    // One complete exchange on a connection of its own, returning when the endpoint closes it or
    // the wait runs out. "not connected" equals none of the expected answers, so a failed
    // connection shows up by that text in the comparison.
    QByteArray ask(const QByteArray &bytes)
    {
        DriverClient client;
        if (!client.connected())
            return "not connected";
        client.send(bytes);
        return client.answer();
    }

private slots:
    void initTestCase()
    {
        // Comes first because the inserts below need the database it prepares.
        QVERIFY(prepare(m_handle, m_root, m_service));
        QVERIFY(CertificateDAO::insert(cloudRecord()));
        // The default record with another provider name, which gets as far as registration and is
        // then turned down by the signing flow with a message that names OUTRO.
        CertificateDAO noProvider = cloudRecord(QStringLiteral("OUTRO"));
        noProvider.serial = kNoProvider;
        QVERIFY(CertificateDAO::insert(noProvider));
        CertificateDAO noToken = cloudRecord();
        noToken.serial = kNoToken;
        QVERIFY(CertificateDAO::insert(noToken));
        m_driver = std::make_unique<DriverService>();
        // Checked here so that a port in use stops the run at the start, instead of making each
        // test fail on its connection.
        QVERIFY2(m_driver->isListening(), "port 6576 must be free inside the test's namespace");
    }

    void init()
    {
        // The order matters from here: the reset comes before the key and credits are set, and the
        // token is requested after the reset, since the service would not recognise an older one.
        QVERIFY(m_service.reset());
        // Usage 0 of limit 100 keeps the credit question out of the way; creditQuestion() replaces
        // these numbers to bring it up.
        QVERIFY(
            m_service.simulate({{"cloud_key", QString::fromLatin1(certmaker::privateKeyPem(m_providerKey.get()))},
                                {"credits", QJsonObject{{kCloudHolder, QJsonObject{{"usage", 0}, {"limit", 100}}}}}}));
        // The provider's token is kept for the certificates that have one
        // (the service forgot those it issued before).
        m_providerToken = providerToken(m_service);
        QVERIFY(!m_providerToken.isEmpty());
        // Getting the token was itself a request to the service. Clearing the records here lets
        // the tests compare the complete list of paths with what their own request caused.
        QVERIFY(m_service.clearRecords());
        QVERIFY(TokenDAO::removeAll());
        // Ten minutes of validity outlast a test, so the token does not expire midway and send the
        // request to the provider's page.
        QVERIFY(TokenDAO::insert(TokenDAO(kCloudSerial, m_providerToken, QDateTime::currentDateTime().addSecs(600))));
        QVERIFY(TokenDAO::insert(TokenDAO(kNoProvider, m_providerToken, QDateTime::currentDateTime().addSecs(600))));
        popups().clear();
        LogCapture::clear();
        // timeLimit(), silentConnection() and connectionBound() change these two values on the
        // shared endpoint. Setting them here brings the defaults back even when such a test
        // stopped at a failed check.
        m_driver->setRequestTimeLimit(DriverService::defaultRequestTimeLimitMs);
        m_driver->setReadTimeout(DriverService::defaultReadTimeoutMs);
    }

    // Ends the endpoint while the application object and the fake service still exist.
    void cleanupTestCase() { m_driver.reset(); }

    // The whole road: credits, client token, registration, one-call signature.
    void signsAHash()
    {
        const QString digest = digestOf("documento do driver");
        QCOMPARE(ask(request(kCloudSerial, digest)), signedAnswer(digest));
        // Compares the order as well as the set of requests: a step that is repeated, left out or
        // moved makes this fail.
        QCOMPARE(requestPaths(m_service),
                 (QStringList{"/zep/signer/amount_credit", "/zep/signer/client_token_app",
                              "/zep/restful/application/oauth/prepare_signer", "/zep/signer/syncSign"}));
        for (const QJsonValue &record : m_service.requests())
            QCOMPARE(FakeService::verdict(record.toObject()), QStringList());
        const QJsonObject credits = m_service.requestsTo("/zep/signer/amount_credit").at(0).toObject();
        QCOMPARE(credits.value("json").toObject().value("identifiers").toArray(), QJsonArray{kCloudHolder});
        QCOMPARE(formOf(m_service.requestsTo("/zep/signer/client_token_app").at(0).toObject()).value("psc"),
                 QStringLiteral("VIDAAS"));
        const QJsonObject prepared = m_service.requestsTo("/zep/restful/application/oauth/prepare_signer")
                                         .at(0)
                                         .toObject()
                                         .value("json")
                                         .toObject();
        QCOMPARE(prepared.value("signature_standard").toString(), QStringLiteral("RAW"));
        QCOMPARE(prepared.value("signer").toString(), kCloudHolder);
        // The hash is registered exactly as the driver sent it, without being hashed or encoded a
        // second time.
        QCOMPARE(prepared.value("hashes").toArray().at(0).toObject().value("hash").toString(), digest);
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        QVERIFY(warnings().isEmpty());
    }

    // B's serial is the end of A's, stored before it: choosing B in the main
    // window signs as B with B's provider token, and so does the driver's
    // request for B.
    void serialInsideAnother()
    {
        CertificateDAO holderA = cloudRecord();
        holderA.serial = QStringLiteral("AA5A5A0005");
        // A gets its own identifier while B keeps the default one, so the signer in the
        // registration tells which of the two was chosen.
        holderA.identifier = QStringLiteral("11144477735");
        CertificateDAO holderB = cloudRecord();
        holderB.serial = QStringLiteral("5A5A0005");
        // Set up before the inserts, because a failed QVERIFY leaves the function at once. The
        // rows are then removed on each way out; the tokens need no such care, as init() clears
        // them.
        const auto removeRows = qScopeGuard([&] {
            CertificateDAO::remove(holderA.serial);
            CertificateDAO::remove(holderB.serial);
        });
        QVERIFY(CertificateDAO::insert(holderA));
        QVERIFY(CertificateDAO::insert(holderB));
        const QString tokenA = providerToken(m_service);
        const QString tokenB = providerToken(m_service);
        // The tokens must differ, or the authorization header could not show whose token was used.
        QVERIFY(!tokenA.isEmpty() && !tokenB.isEmpty() && tokenA != tokenB);
        const QDateTime later = QDateTime::currentDateTime().addSecs(600);
        QVERIFY(TokenDAO::insert(TokenDAO(holderA.serial, tokenA, later)));
        QVERIFY(TokenDAO::insert(TokenDAO(holderB.serial, tokenB, later)));
        // Drops the two token requests, so that signedAs() counts from zero.
        QVERIFY(m_service.clearRecords());
        // Who the one signature was registered for, and with which provider token.
        const auto signedAs = [this] {
            const QJsonArray prepared = m_service.requestsTo("/zep/restful/application/oauth/prepare_signer");
            const QJsonArray signatures = m_service.requestsTo("/zep/signer/syncSign");
            // Any count other than one of each returns a text with the counts, which cannot equal
            // asB. The failed comparison then reports, for example, "2 registrations, 1
            // signatures", and at(0) below is reached with one element in each array.
            if (prepared.size() != 1 || signatures.size() != 1)
                return QStringList{
                    QStringLiteral("%1 registrations, %2 signatures").arg(prepared.size()).arg(signatures.size())};
            return QStringList{prepared.at(0).toObject().value("json").toObject().value("signer").toString(),
                               FakeService::header(signatures.at(0).toObject(), "authorization")};
        };
        const QStringList asB{kCloudHolder, QStringLiteral("Bearer ") + tokenB};

        QTemporaryDir documents;
        QFile file(documents.filePath("contrato.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("contrato de B") > 0);
        // Closed before signing starts, so the content is on disk when the controller reads the
        // file.
        file.close();
        CertificadoModel list;
        SignatureController controller(&list);
        controller.signLocalDoc(QUrl::fromLocalFile(file.fileName()));
        QVERIFY(popups().chooseCert(holderB.serial));
        // Signing goes on in the event loop after the choice. The service's records are complete
        // for signedAs() once the success message is there.
        QVERIFY(waitFor([] {
            return popups().newestOpen("warning").message == QStringLiteral("Assinaturas realizadas com sucesso");
        }));
        QCOMPARE(signedAs(), asB);
        QCOMPARE(formOf(m_service.requestsTo("/zep/signer/client_token_app").at(0).toObject()).value("psc"),
                 QStringLiteral("VIDAAS"));

        // The first half left one registration and one signature behind; without clearing them
        // signedAs() would count two of each.
        QVERIFY(m_service.clearRecords());
        const QString digest = digestOf("documento de B");
        QCOMPARE(ask(request(holderB.serial, digest)), signedAnswer(digest));
        QCOMPARE(signedAs(), asB);
    }

    // Every way a request can fail, and the one answer it gets.
    void failures_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("path"); // a request the service refuses; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("popup"); // the start of the one warning's message; empty: no warning
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("signerError"); // the start of the one "[SIGNER ERROR]" line; empty: none
        const QString digest = digestOf("x");
        const QString lead = QStringLiteral("Erro durante a autorização:\n\n");
        // The "requests" column follows the road of signsAHash(): refusing the first step leaves 1
        // request, the second 2, the third 3 and the signature 4. A higher number would mean that
        // the flow went on after a refusal.
        QTest::newRow("credit query refused")
            << kCloudSerial << digest << "/zep/signer/amount_credit" << 401 << QJsonObject{{"code", 401}} << kRefused
            << lead + "Autorização inválida\n"
            << 1 << QString();
        QTest::newRow("client token refused")
            << kCloudSerial << digest << "/zep/signer/client_token_app" << 500 << QJsonObject{} << kRefused
            << lead + "Foi retornado um erro pelo provedor do seu certificado: \n [" << 2
            << "[SIGNER ERROR]  500  -  \"Osmirandel Driver\"  -  \"\"  -  \"Error transferring ";
        QTest::newRow("registration refused")
            << kCloudSerial << digest << "/zep/restful/application/oauth/prepare_signer" << 403
            << QJsonObject{{"code", 1001}} << kRefused
            << "Erro durante o processo de Autorização: \n\nAutorização negada pelo PSC" << 3 << QString();
        QTest::newRow("the flow fails") << kCloudSerial << digest << "/zep/signer/syncSign" << 422
                                        << QJsonObject{{"status", QJsonObject{{"code", 999}, {"detail", "Recusada"}}}}
                                        << kFailed << "Erro de Assinatura:\n\nRecusada" << 4 << QString();
        QTest::newRow("provider not supported")
            << kNoProvider << digest << "" << 0 << QJsonObject{} << kFailed
            << "Erro de Assinatura:\n\nO Osmirandel não dá suporte ao certificado do psc OUTRO\n"
            << 3 << QString();
        // From this row on the input itself is unusable, so the expected count is 0: the request
        // is refused before the service is contacted and without a popup.
        QTest::newRow("unknown serial") << "FFFF" << digest << "" << 0 << QJsonObject{} << kRefused << "" << 0
                                        << QString();
        // The serial must match in full; its first four characters must not find the certificate.
        QTest::newRow("part of a serial")
            << kCloudSerial.left(4) << digest << "" << 0 << QJsonObject{} << kRefused << "" << 0 << QString();
        QTest::newRow("hash not Base64") << kCloudSerial << "não é base64!"
                                         << "" << 0 << QJsonObject{} << kRefused << "" << 0 << QString();
        // Valid Base64 that decodes to 20 bytes, so the refusal comes from the length and not from
        // the decoding.
        QTest::newRow("hash of 20 bytes") << kCloudSerial << QString::fromLatin1(QByteArray(20, 'a').toBase64()) << ""
                                          << 0 << QJsonObject{} << kRefused << "" << 0 << QString();
        QTest::newRow("no serial") << "" << digest << "" << 0 << QJsonObject{} << kRefused << "" << 0 << QString();
    }
    void failures()
    {
        QFETCH(QString, serial);
        QFETCH(QString, hash);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, popup);
        QFETCH(int, requests);
        QFETCH(QString, signerError);
        // Rows without a path leave the service as init() set it, and their failure has to come
        // from the endpoint or the signing flow.
        if (!path.isEmpty())
            QVERIFY(m_service.answer("POST", path, status, body));
        QCOMPARE(ask(request(serial, hash)), answer);
        // Lets requests still under way finish first; one sent after the answer would otherwise
        // escape the count.
        QVERIFY(serviceSettled());
        QCOMPARE(requestPaths(m_service).size(), requests);
        QCOMPARE(warnings().size(), popup.isEmpty() ? 0 : 1);
        if (!popup.isEmpty()) {
            QVERIFY2(warnings().first().message.startsWith(popup), qPrintable(warnings().first().message));
            // The title shows which part gave the warning: the signing flow for kFailed, the
            // authorization for kRefused.
            QCOMPARE(warnings().first().title,
                     answer == kFailed ? QStringLiteral("Assinando documento") : QStringLiteral("Osmirandel Driver"));
        }
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        const QStringList signerErrors = LogCapture::lines().filter("[SIGNER ERROR]");
        QCOMPARE(signerErrors.size(), signerError.isEmpty() ? 0 : 1);
        if (!signerError.isEmpty())
            QVERIFY2(signerErrors.first().startsWith(signerError), qPrintable(signerErrors.first()));
    }

    // No credits left: the user's answer to the question decides.
    void creditQuestion_data()
    {
        QTest::addColumn<bool>("grant");
        QTest::newRow("declined: the refused answer") << false;
        QTest::newRow("granted: the same request goes on") << true;
    }
    void creditQuestion()
    {
        QFETCH(bool, grant);
        // With usage 2 of limit 2 nothing is left, so the request stops at the question while the
        // driver's connection stays open.
        QVERIFY(
            m_service.simulate({{"credits", QJsonObject{{kCloudHolder, QJsonObject{{"usage", 2}, {"limit", 2}}}}}}));
        const QString digest = digestOf("sem créditos");
        DriverClient client;
        QVERIFY(client.connected());
        client.send(request(kCloudSerial, digest));
        QVERIFY(
            waitFor([] { return popups().newestOpen("warning").title == QStringLiteral("Créditos insuficientes"); }));
        // Two popups follow one another when granting: the question, then the notice that credits
        // were added. Both are confirmed before the answer is awaited on the connection opened at
        // the start.
        if (grant) {
            QVERIFY(popups().confirm());
            QVERIFY(
                waitFor([] { return popups().newestOpen("warning").title == QStringLiteral("Créditos adicionados"); }));
            QVERIFY(popups().confirm());
            QCOMPARE(client.answer(), signedAnswer(digest));
        } else {
            QVERIFY(popups().reject());
            QCOMPARE(client.answer(), kRefused);
        }
        // Declining must lead neither to a signature nor to a request for credit.
        QCOMPARE(m_service.requestsTo("/zep/signer/syncSign").size(), grant ? 1 : 0);
        QCOMPARE(m_service.requestsTo("/zep/signer/request_credit").size(), grant ? 1 : 0);
    }

    // The provider's page never comes back: the request ends at its time
    // limit with the failed-flow answer, and the next one is served.
    void timeLimit()
    {
        // Shortens the wait to one second for this test; init() restores the default before the
        // next.
        m_driver->setRequestTimeLimit(1000);
        AdministratorLog log;
        BrowserStandIn browser;
        DriverClient waiting;
        QVERIFY(waiting.connected());
        waiting.send(request(kNoToken, digestOf("página")));
        // Connects and sends while the first request is still unanswered, so its success shows
        // that a request that timed out does not block the one behind it.
        DriverClient next;
        QVERIFY(next.connected());
        const QString digest = digestOf("depois");
        next.send(request(kCloudSerial, digest));
        // Makes sure the first request got as far as the provider's page. Without this check,
        // kFailed could come from an earlier failure and the test would still pass.
        QVERIFY(waitFor([&] { return !browser.opened.isEmpty(); }));
        QCOMPARE(waiting.answer(), kFailed);
        QCOMPARE(next.answer(), signedAnswer(digest));
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        // The authorization that was given up must not stay registered as pending.
        QVERIFY(!Config::instance()->pendingOAuthClient);
        QCOMPARE(log.lines("Info", "the request was not answered in time").size(), 1);
    }

    // How the bytes arrive.
    void requestReading_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("signs");
        const QByteArray whole = request(kCloudSerial, digestOf("y"));
        // The object begins with the 12 bytes {"serial": " so a cut after 17 falls five bytes past
        // the opening quote, and the first read cannot hold a complete request.
        QTest::newRow("split over two writes") << QList<QByteArray>{whole.left(17), whole.mid(17)} << true;
        QTest::newRow("one byte at a time, blanks first") << [&] {
            QList<QByteArray> bytes{" \r\n"};
            for (char c : whole)
                bytes << QByteArray(1, c);
            return bytes;
        }() << true;
        // The request ends with its closing brace: what follows in the same write, here the start
        // of a second object, neither spoils the first nor gets an answer.
        QTest::newRow("bytes after the object are not read") << QList<QByteArray>{whole + "{\"serial\":"} << true;
        QTest::newRow("malformed JSON") << QList<QByteArray>{"{\"serial\": \"X\", \"hash\": }"} << false;
        QTest::newRow("an array") << QList<QByteArray>{"[\"serial\", \"hash\"]"} << false;
        QTest::newRow("members that are not texts") << QList<QByteArray>{"{\"serial\": 5, \"hash\": true}"} << false;
        // The first write passes 20000 bytes without ending the serial; the rest would complete a
        // well-formed object, yet the expected answer is the refusal.
        QTest::newRow("oversized") << QList<QByteArray>{"{\"serial\": \"" + QByteArray(20000, 'A'),
                                                        "\", \"hash\": \"x\"}"}
                                   << false;
    }
    void requestReading()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, signs);
        DriverClient client;
        QVERIFY(client.connected());
        // The endpoint's own log tells how often it has read, something the client's side of the
        // socket cannot show.
        const auto reads = [] { return LogCapture::lines().filter(QStringLiteral("Receive data")).size(); };
        for (int i = 0; i < chunks.size(); ++i) {
            // Counted before sending, so that the read caused by this chunk is the one that raises
            // the number.
            const int before = reads();
            client.send(chunks.at(i));
            // Read before the next goes: each arrives as a read of its own.
            if (i + 1 < chunks.size())
                QVERIFY(waitFor([&] { return reads() > before; }));
        }
        const QByteArray answer = client.answer();
        QCOMPARE(answer, signs ? signedAnswer(digestOf("y")) : kRefused);
        QCOMPARE(m_service.requestsTo("/zep/signer/syncSign").size(), signs ? 1 : 0);
    }

    // A connection that never completes its request is answered and closed.
    void silentConnection()
    {
        // The object below stays incomplete, so this timeout is what ends the connection. 300 ms
        // is well within the 3000 ms that answer() waits, leaving room for a slow machine.
        m_driver->setReadTimeout(300);
        DriverClient client;
        QVERIFY(client.connected());
        client.send("{\"serial\": ");
        QCOMPARE(client.answer(3000), kRefused);
        QVERIFY(m_service.requests().isEmpty());
    }

    // Two drivers at once: each is answered on its own connection with the
    // signature of its own hash.
    void twoClientsAtOnce()
    {
        // Delays the signature so that the second request arrives while the first is still being
        // served.
        QVERIFY(m_service.simulate({{"delays", QJsonObject{{"/zep/signer/syncSign", 200}}}}));
        const QString first = digestOf("primeiro cliente");
        const QString second = digestOf("segundo cliente");
        DriverClient one;
        DriverClient two;
        QVERIFY(one.connected() && two.connected());
        one.send(request(kCloudSerial, first));
        two.send(request(kCloudSerial, second));
        // Waiting for the first client runs the event loop for both. What arrives for the second
        // meanwhile stays in its socket until its own answer() reads it.
        const QByteArray answerOne = one.answer();
        const QByteArray answerTwo = two.answer();
        QCOMPARE(answerOne, signedAnswer(first));
        QCOMPARE(answerTwo, signedAnswer(second));
        const QJsonObject parsed = QJsonDocument::fromJson(answerTwo).object();
        // Checks the signature cryptographically over the second hash, apart from the text
        // comparison above, which rests on the test's own signing.
        QVERIFY(
            flowfixtures::verifies(m_providerKey.get(), second.toLatin1(), parsed.value("raw_signature").toString()));
        // One request at a time: the second starts after the first is signed.
        const QStringList road{"/zep/signer/amount_credit", "/zep/signer/client_token_app",
                               "/zep/restful/application/oauth/prepare_signer", "/zep/signer/syncSign"};
        // If the two requests overlapped, their paths would be mixed; the four steps must appear
        // complete, twice in a row.
        QCOMPARE(requestPaths(m_service), road + road);
    }

    // A driver that leaves before its answer; the endpoint goes on with the next.
    void clientLeavesEarly()
    {
        QVERIFY(m_service.simulate({{"delays", QJsonObject{{"/zep/signer/syncSign", 400}}}}));
        {
            DriverClient leaving;
            QVERIFY(leaving.connected());
            leaving.send(request(kCloudSerial, digestOf("vou embora")));
            // The client leaves once the service has the signature request, so the endpoint is in
            // the middle of the flow and finds nobody to answer when the signature comes.
            QVERIFY(waitForRecords(m_service, "/zep/signer/syncSign"));
            leaving.leave();
        }
        // Takes the delay away for the second driver, whose request has to succeed although the
        // first one's connection is gone.
        QVERIFY(m_service.simulate({{"delays", QJsonObject{}}}));
        const QString digest = digestOf("fico");
        QCOMPARE(ask(request(kCloudSerial, digest)), signedAnswer(digest));
        QVERIFY(LogCapture::contains("the driver left before its answer"));
    }

    // A process of another user is closed without an answer.
    void otherUserRefused()
    {
        AdministratorLog log;
        QProcess other;
        startPython(other,
                    kAnswerOf
                        + "s=socket.create_connection(('127.0.0.1',6576),timeout=5)\n"
                          "s.sendall(sys.argv[1].encode())\n"
                          "print(len(answer(s)))\n",
                    {QString::fromUtf8(request(kCloudSerial, digestOf("de outro usuário")))}, true);
        // Waits through the event loop and not with waitForFinished(): the endpoint runs in this
        // thread and could not refuse the connection while the thread was blocked.
        QVERIFY(waitFor([&] { return other.state() == QProcess::NotRunning; }, 15000));
        // Exit code 0 shows that the script did connect and send; a script that failed early would
        // also leave the service without requests.
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("0"));
        QVERIFY(m_service.requests().isEmpty());
        QCOMPARE(log.lines("Info", "connection of another user refused").size(), 1);
    }

    // A process of another user sends its request and closes at once. Once
    // the kernel alone keeps the closed socket (FIN-WAIT-2 or TIME-WAIT), it
    // names root as its owner, which is this user here. It is not read.
    void peerGoneBeforeRead()
    {
        QProcess other;
        startPython(other,
                    QStringLiteral("import time\n"
                                   "s=socket.create_connection(('127.0.0.1',6576),timeout=5)\n"
                                   "s.sendall(sys.argv[1].encode())\n"
                                   "end='0100007F:%04X' % s.getsockname()[1]\n"
                                   "s.close()\n"
                                   "deadline=time.monotonic()+10\n"
                                   "while time.monotonic()<deadline:\n"
                                   "    rows=[l.split() for l in open('/proc/net/tcp')]\n"
                                   "    if any(r[1]==end and r[3] in ('05','06') for r in rows):\n"
                                   "        break\n"
                                   "    time.sleep(0.01)\n"
                                   "else:\n"
                                   "    sys.exit(3)\n"),
                    {QString::fromUtf8(request(kCloudSerial, digestOf("fecho já")))}, true);
        // Blocking: the endpoint takes the connection only after that.
        QVERIFY(other.waitForFinished(15000));
        // Confirms that the socket had reached one of the two states before the endpoint looked at
        // it, which is the situation under test.
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(waitFor([] { return LogCapture::contains("no process holds its other end"); }));
        // The request's bytes were already waiting in the connection, so this shows that the check
        // of the other end comes before any reading.
        QVERIFY(!LogCapture::contains("Receive data"));
        QVERIFY(m_service.requests().isEmpty());
    }

    // Out of descriptors (the limit lowered to the one the connection takes)
    // the kernel cannot be asked who holds the other end: the connection is
    // refused as such, not as another user's.
    void peerUserUnknown()
    {
        QProcess driver;
        // Started before the limit is lowered, because starting a process takes descriptors too.
        // The script then waits for a line on its input before it connects.
        startPython(driver,
                    kAnswerOf
                        + "sys.stdin.readline()\n"
                          "s=socket.create_connection(('127.0.0.1',6576),timeout=5)\n"
                          "s.sendall(sys.argv[1].encode())\n"
                          "print(len(answer(s)))\n",
                    {QString::fromUtf8(request(kCloudSerial, digestOf("sem descritores")))}, false);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        {
            rlimit lowered = saved;
            // The soft limit is one more than the highest number allowed. If 40 is the lowest free
            // descriptor the limit becomes 41: accepting the connection takes 40, and the next
            // attempt to open something fails, as all lower numbers are in use.
            lowered.rlim_cur = rlim_t(lowestFreeDescriptor() + 1);
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
            // Restores the limit at the end of the block and also when the check below fails, so
            // later tests do not run short of descriptors.
            const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &saved); });
            driver.write("\n");
            QVERIFY(waitFor([] { return LogCapture::contains("the user of its other end cannot be established"); }));
        }
        QVERIFY(waitFor([&] { return driver.state() == QProcess::NotRunning; }, 15000));
        QCOMPARE(driver.readAllStandardOutput().trimmed(), QByteArray("0"));
        // Tells the two refusals apart: both close the connection without an answer, and the log
        // names the reason.
        QVERIFY(!LogCapture::contains("connection of another user refused"));
        QVERIFY(m_service.requests().isEmpty());
        // With descriptors again, the same driver is served.
        const QString digest = digestOf("com descritores");
        QCOMPARE(ask(request(kCloudSerial, digest)), signedAnswer(digest));
    }

    // A process holds more connections than the bound and sends nothing:
    // those beyond it are closed at once, said in one line; once it lets
    // go, the driver is served again.
    void connectionBound()
    {
        // The connections held stay silent, so a short read timeout would close them as well. With
        // a minute, the ones closed during the test are those beyond the bound.
        m_driver->setReadTimeout(60000);
        const int beyond = 8;
        QProcess holder;
        // Opens the bound plus 8 connections and counts those the endpoint closes, seen as an
        // empty read or a reset. It then prints the count and keeps the others open until a line
        // arrives on its input.
        startPython(
            holder,
            QStringLiteral(
                "import select,time\n"
                "held=[socket.create_connection(('127.0.0.1',6576),timeout=5) for _ in range(int(sys.argv[1]))]\n"
                "closed=set()\n"
                "deadline=time.monotonic()+10\n"
                "while len(closed)<int(sys.argv[2]) and time.monotonic()<deadline:\n"
                "    for s in select.select([s for s in held if s not in closed],[],[],0.2)[0]:\n"
                "        try:\n"
                "            gone=not s.recv(1)\n"
                "        except ConnectionResetError:\n"
                "            gone=True\n"
                "        if gone:\n"
                "            closed.add(s)\n"
                "print(len(closed),flush=True)\n"
                "sys.stdin.readline()\n"),
            {QString::number(DriverService::maxConnections + beyond), QString::number(beyond)}, false);
        // The endpoint accepts and closes connections during this wait, which has to run the event
        // loop for that.
        QVERIFY(waitFor([&] { return holder.canReadLine(); }, 20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray::number(beyond));
        // Exactly the bound is still held, so the endpoint neither closed more than the surplus
        // nor kept counting the refused ones.
        QCOMPARE(m_driver->connectionCount(), DriverService::maxConnections);
        QCOMPARE(LogCapture::lines().filter("connections are held").size(), 1);
        // Lets the script end; its exit closes the connections it still holds.
        holder.write("\n");
        QVERIFY(waitFor([&] { return holder.state() == QProcess::NotRunning; }));
        // Waits until the endpoint has noticed them all closing. Asking earlier could meet a full
        // endpoint and be refused.
        QVERIFY(waitFor([&] { return m_driver->connectionCount() == 0; }));
        QVERIFY(m_service.requests().isEmpty());
        const QString digest = digestOf("depois da enxurrada");
        QCOMPARE(ask(request(kCloudSerial, digest)), signedAnswer(digest));
    }

    // The port is taken: said once, and the application goes on.
    void portTaken()
    {
        AdministratorLog log;
        // A second endpoint in the same process meets the port held by m_driver. Its warning and
        // its log line are there as soon as the constructor returns, so no waiting is needed
        // below.
        DriverService second;
        QVERIFY(!second.isListening());
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings().first().title, QStringLiteral("Osmirandel Driver"));
        QVERIFY(warnings().first().message.contains("6576"));
        QCOMPARE(log.lines("Critical", "cannot listen on port 6576").size(), 1);
        // The first endpoint still serves.
        const QString digest = digestOf("ainda aqui");
        QCOMPARE(ask(request(kCloudSerial, digest)), signedAnswer(digest));
    }
};

int main(int argc, char **argv)
{
    // Created before the test object and destroyed after it, because the sockets, processes and
    // waits of the tests depend on the application's event loop.
    QGuiApplication app(argc, argv);
    DriverServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_driverservice.moc"
