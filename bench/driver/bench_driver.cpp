// Requests of the signing driver per second through the local signing
// endpoint, against the fake service, as a ratio of the same chain of
// service calls (credits, client token, registration, one-call signature)
// made directly by a plain client in the same run. The endpoint listens on
// a free port here; the application writes its log as it does for users
// (debug lines off).
#include "flowtestenv.h"

#include "core/logging.h"
#include "dao/database.h"
#include "flows/driverservice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace flowtest;

namespace {

// One request as the driver sends it; true when it came back signed.
bool driverRequest(quint16 port, const QString &digest)
{
    // The socket belongs to this call alone, so each request pays for a new connection.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // This blocks without running the event loop, yet it succeeds with the endpoint in the same
    // thread: the system completes the connection for a listening port before the server accepts
    // it.
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("{\"serial\": \"" + kCloudSerial.toUtf8() + "\", \"hash\": \"" + digest.toUtf8() + "\"}");
    QByteArray answer;
    // The endpoint lives in this process: the event loop runs while waiting.
    QEventLoop loop;
    // The answer may arrive in pieces, so they are collected. Its end is marked by the endpoint
    // closing the connection, not by a length.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // Gives up after 30 seconds; what has arrived by then is parsed as it stands. The loop is the
    // receiver, so a timer still pending when this function returns is dropped with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // If the connection has already closed, the disconnected signal will not come again and the
    // loop would sit until the timeout.
    if (socket.state() == QAbstractSocket::ConnectedState)
        loop.exec();
    answer += socket.readAll();
    // Broken or empty JSON gives an empty object, whose code reads as 0, so it counts as a failed
    // request.
    return QJsonDocument::fromJson(answer).object().value("code").toInt() == 200;
}

// The same service calls, one after the other, with one plain client.
class PlainClient
{
public:
    PlainClient(QString host, QString providerToken)
        : m_host(std::move(host)), m_providerToken(std::move(providerToken))
    {
    }

    // Each step feeds the next: the client token authorises the registration, and the link that
    // returns holds the code for the signature. An intermediate failure after the credits check is
    // not tested; it leaves empty values behind and shows in the last status.
    bool chain(const QString &digest)
    {
        const QJsonObject credits =
            post("/zep/signer/amount_credit", "application/json",
                 QJsonDocument(QJsonObject{{"identifiers", QJsonArray{kCloudHolder}}}).toJson());
        // No credit entry for the holder ends the chain before a token is requested.
        if (credits.value("credits").toArray().isEmpty())
            return false;
        const QJsonObject token =
            post("/zep/signer/client_token_app", "application/x-www-form-urlencoded",
                 "grant_type=client_credentials&signerVersion=1&client_id=&client_secret=&psc=VIDAAS");
        const QByteArray clientToken = token.value("access_token").toString().toUtf8();
        const QJsonObject prepared =
            post("/zep/restful/application/oauth/prepare_signer", "application/json",
                 QJsonDocument(QJsonObject{{"signature_standard", "RAW"},
                                           {"signer", kCloudHolder},
                                           {"callback_uri", "."},
                                           {"detached", "true"},
                                           {"hashes", QJsonArray{QJsonObject{{"hash", digest}}}}})
                     .toJson(),
                 {{"Accept", "application/json"}, {"Authorization", "Bearer " + clientToken}});
        const QString code = ZepClient::extractCode(prepared.value("registered_link").toString());
        // This call has an empty body: the code and the provider's token, not the client token
        // used above, travel as headers.
        const QJsonObject signature =
            post("/zep/signer/syncSign", "application/json", QByteArray(),
                 {{"code", code.toUtf8()}, {"authorization", "Bearer " + m_providerToken.toUtf8()}});
        return signature.value("status").toObject().value("code").toInt() == 200;
    }

private:
    // Makes an asynchronous request look like a plain call by running a local event loop until the
    // reply is finished. A network error or an answer that is not a JSON object comes back as an
    // empty object.
    QJsonObject post(const QString &path, const QByteArray &type, const QByteArray &body,
                     const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(m_host + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = m_manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // Entering the loop after the reply had finished would miss its signal and wait for the
        // timer.
        if (!reply->isFinished())
            loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        // Left to the event loop to delete, since the reply is a Qt object that may still have
        // events pending.
        reply->deleteLater();
        return answer;
    }

    // One manager for the client's whole life, so HTTP connections can be reused from one call to
    // the next.
    QNetworkAccessManager m_manager;
    QString m_host;
    QString m_providerToken;
};

// Requests per second over count requests; 0 when one failed.
template <typename Request>
double rate(int count, Request request)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // Both sides get digests of the same numbered texts, computed inside the timed loop for
        // both. The first failure ends the measurement, as a rate over fewer requests would
        // mislead.
        if (!request(digestOf("documento " + QByteArray::number(i))))
            return 0;
    }
    // 100 requests in 2 seconds give 50.
    return count / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    // Both arguments are raised to at least 1, so there is a value for the medians and no rate
    // over zero requests.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const int requests = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 100;

    QTemporaryDir root;
    FakeService service;
    if (!service.start()) {
        out << "driver: the fake service does not start\n";
        return 1;
    }
    // The folders are named before freshHome runs, so what it opens can be found under the
    // temporary root.
    qputenv("SIGNER_ZEP_HOME", QFile::encodeName(root.path() + "/home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/xdg"));
    QSqlDatabase handle;
    freshHome(handle, root, service);
    Config::instance()->setLogDebug(false);
    qInstallMessageHandler(logMessageHandler);

    CertificateDAO::insert(cloudRecord());
    // The limit is 1,073,741,824, far above the 1,002 signatures of a default run: 5 runs of 100
    // on both sides and one warm-up each.
    service.simulate({{"credits", QJsonObject{{kCloudHolder, QJsonObject{{"usage", 0}, {"limit", 1 << 30}}}}}});
    const QString providerToken = flowtest::providerToken(service);
    // Stored under the cloud certificate's serial and valid for a day, longer than the benchmark
    // takes. The plain client gets the same token, so both sides sign with equal rights.
    TokenDAO::insert(TokenDAO(kCloudSerial, providerToken, QDateTime::currentDateTime().addDays(1)));

    DriverService driver(nullptr, 0);
    PlainClient plain(service.url(), providerToken);
    // One of each first: connections, the catalogue and the tables warm up.
    driverRequest(driver.serverPort(), digestOf("aquecimento"));
    plain.chain(digestOf("aquecimento"));

    std::vector<double> driverRates, plainRates, ratios;
    for (int run = 0; run < runs; ++run) {
        // The endpoint and the plain client are measured back to back, so each ratio compares two
        // times taken under much the same load.
        const double throughDriver =
            rate(requests, [&](const QString &digest) { return driverRequest(driver.serverPort(), digest); });
        const double direct = rate(requests, [&](const QString &digest) { return plain.chain(digest); });
        // A rate of 0 means a failed request; the program stops here, before the division below.
        if (throughDriver <= 0 || direct <= 0) {
            out << "driver: a request failed (run " << run << ")\n";
            return 1;
        }
        driverRates.push_back(throughDriver);
        plainRates.push_back(direct);
        // 40 requests/s against 50 chains/s give 0.8, just on target. The reported ratio is the
        // median of these pairs, which can differ from the ratio of the two printed medians.
        ratios.push_back(throughDriver / direct);
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    out << "driver: " << requests << " requests a run, " << runs << " runs: " << median(driverRates)
        << " requests/s through the endpoint, " << median(plainRates) << " chains/s with a plain client\n";
    out << "driver rate ratio (target >= 0.8): " << median(ratios) << "\n";
    return 0;
}
