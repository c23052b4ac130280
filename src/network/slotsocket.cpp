#include "network/slotsocket.h"

#include "core/config.h"
#include "core/logging.h"
#include "core/peerjson.h"
#include "core/startup.h"
#include "crypto/errors.h"
#include "dao/connectiondao.h"
#include "dao/socertificatedao.h"
#include "network/gatewayaddress.h"
#include "network/holderidentifier.h"
#include "network/sessionwarnings.h"
#include "network/signaturebatch.h"
#include "network/slotcertificatetoken.h"
#include "network/zepclient.h"
#include "core/utils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <openssl/rand.h>

namespace {

const QString kTitle = QStringLiteral("Conexão");
const int kPingMs = 30000;
const int kExpiryCheckMs = 30000;
const int kMaxAttempts = 5;
// Page requests kept while a signature request is signed: far more than a
// page sends, bounded all the same.
const int kMaxWaiting = 64;
const qint64 kMaxWaitingBytes = 2 * SlotSocket::maxIncomingBytes;

QString urlWithoutPort(const QString &serviceUrl)
{
    return QUrl(serviceUrl).adjusted(QUrl::RemovePort).toString();
}

void redact(QJsonObject &object)
{
    static const QStringList secret{QStringLiteral("access_token"), QStringLiteral("code"),
                                    QStringLiteral("verifier"),     QStringLiteral("value"),
                                    QStringLiteral("reconnect_token"), QStringLiteral("state")};
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject()) {
            QJsonObject inner = it.value().toObject();
            redact(inner);
            it.value() = inner;
        } else if (it.value().isString() && secret.contains(it.key())) {
            it.value() = it.key();
        }
    }
}

// Base64 of exactly 32 bytes (a SHA-256 digest), nothing else.
bool isDigestText(const QString &hash)
{
    const auto decoded = QByteArray::fromBase64Encoding(hash.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

const QString kSignatureTitle = QStringLiteral("Erro ao realizar assinatura");

} // namespace

SlotSocket::SlotSocket(QObject *parent) : QObject(parent), warnings(new SessionWarnings(this)) {}

SlotSocket::~SlotSocket()
{
    delete request;
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
}

QString SlotSocket::randomToken()
{
    QByteArray bytes(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size()) != 1) {
        // The system generator as a fallback; never a fixed value.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    }
    return ZepClient::base64Url(bytes, false);
}

QString SlotSocket::hashBase64Url(const QByteArray &bytes)
{
    return ZepClient::base64Url(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), false);
}

QString SlotSocket::fingerprint(const QString &code)
{
    return hashBase64Url(code.toUtf8()).left(8);
}

QString SlotSocket::codeForLog() const
{
    return fingerprint(request ? request->code : QString());
}

QJsonObject SlotSocket::statusPayload(int code, const QString &detail)
{
    const char *name = QMetaEnum::fromType<StatusEnum>().valueToKey(code);
    QJsonObject status{{QStringLiteral("code"), code},
                       {QStringLiteral("name"), QString::fromLatin1(name ? name : "")},
                       {QStringLiteral("detail"), detail}};
    qDebug() << "Status payload created: " << redactedText(status);
    return status;
}

QString SlotSocket::redactedText(const QJsonObject &object)
{
    QJsonObject copy = object;
    redact(copy);
    return shownPart(QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact)));
}

bool SlotSocket::isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SlotSocket::requestUrl(QString linkText, QString code)
{
    qInfo() << "Inciando requestUrl";
    if (!isLink(linkText))
        return;
    link = linkText;
    const QString generated = hashBase64Url(randomToken().toLatin1());
    delete request;
    request = new ConnectionRequest(ConnectionRequest::fromLink(linkText, generated));
    if (!code.isEmpty())
        request->code = code;
    openSocket();
}

namespace {

std::function<QDateTime()> &sessionClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

void SlotSocket::setClock(std::function<QDateTime()> clock)
{
    sessionClock() = std::move(clock);
}

QDateTime SlotSocket::now()
{
    return sessionClock() ? sessionClock()().toUTC() : QDateTime::currentDateTimeUtc();
}

void SlotSocket::setExpiry(QDateTime value)
{
    m_expiry = value.toUTC();
    if (lifetimeEnd.isValid() && m_expiry > lifetimeEnd)
        m_expiry = lifetimeEnd;
    // The row is the expiry's record, not a second judge of it.
    if (rowWritten)
        ConnectionDAO::updateValidity(request->code, m_expiry);
}

QDateTime SlotSocket::expiry() const
{
    return m_expiry;
}

ConnectionRequest *SlotSocket::connectionRequest() const
{
    return request;
}

void SlotSocket::setFrameSink(std::function<void(const QByteArray &)> sink)
{
    frameSink = std::move(sink);
}

void SlotSocket::openSocket()
{
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Qt refuses (and hangs up on) anything larger before reading it in.
    socket->setMaxAllowedIncomingFrameSize(quint64(maxIncomingBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxIncomingBytes));
    connect(socket, SIGNAL(textMessageReceived(QString)), this, SLOT(onTextMessageReceived(QString)));
    connect(socket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(onSocketStateChanged(QAbstractSocket::SocketState)));
    connect(socket, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(onSslErrors(QList<QSslError>)));
    connect(socket, SIGNAL(connected()), this, SLOT(onSocketConnected()));
    connect(socket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(onSocketError(QAbstractSocket::SocketError)));
    connect(socket, SIGNAL(disconnected()), this, SLOT(onDisconnected()));
    connect(socket, SIGNAL(pong(quint64, QByteArray)), this, SLOT(onPong(quint64)));
    pingTimer = new QTimer(this);
    pingTimer->setObjectName(QStringLiteral("pingTimer"));
    connect(pingTimer, SIGNAL(timeout()), this, SLOT(ping()));
    pingTimer->start(kPingMs);
    expiryTimer = new QTimer(this);
    expiryTimer->setObjectName(QStringLiteral("expiryTimer"));
    connect(expiryTimer, SIGNAL(timeout()), this, SLOT(checkAndDisconnectExpiredConnection()));
    expiryTimer->start(kExpiryCheckMs);
    reconnectTimer = new QTimer(this);
    reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    connect(reconnectTimer, SIGNAL(timeout()), this, SLOT(reconnectSocket()));

    lossCounted = false;
    if (!frameSink)
        socket->open(QUrl(webSocketUrl(request->serviceUrl)));
}

void SlotSocket::onSocketConnected()
{
    qInfo() << "Socket with code " << codeForLog() << " connected!";
    // A session that never reached the gateway has nothing to resume.
    if (reconnectAttempts == 0 || identificationId.isEmpty()) {
        qInfo() << "Socket with code " << codeForLog() << " identification";
        sendIdentification();
    } else {
        qInfo() << "Socket with code " << codeForLog() << " reconnect on attempt " << reconnectAttempts << "/5";
        sendReconnect();
    }
    emit connected(this);
}

void SlotSocket::onSocketStateChanged(QAbstractSocket::SocketState state)
{
    qInfo() << "Socket with code " << codeForLog() << " " << state;
    if (state == QAbstractSocket::UnconnectedState) {
        qInfo() << "Socket with code " << codeForLog() << " disconnected!";
        pingTimer->stop();
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    } else if (state == QAbstractSocket::ConnectedState && !closing) {
        pingTimer->start(kPingMs);
    }
}

void SlotSocket::onSslErrors(QList<QSslError> errors)
{
    for (const QSslError &error : errors)
        qWarning() << "SSL ERROR: " << error.errorString();
}

void SlotSocket::onDisconnected()
{
    qInfo() << "Socket with code " << codeForLog() << " disconnected!";
    if (closing) {
        // Nothing more arrives on a closed session.
        deleteLater();
        return;
    }
    qWarning() << "Connection with socket with code " << codeForLog() << " lost!";
    connectionLost();
}

void SlotSocket::onSocketError(QAbstractSocket::SocketError error)
{
    qWarning() << "Socket with code " << codeForLog() << " - Error: " << error;
    if (error == QAbstractSocket::RemoteHostClosedError && !closing) {
        qWarning() << "Connection with socket with code " << codeForLog() << " lost!";
        connectionLost();
    }
}

void SlotSocket::connectionLost()
{
    // Qt reports one remote close through both error() and disconnected().
    if (lossCounted)
        return;
    lossCounted = true;
    // Its answer had nowhere to go.
    dropBatch("the connection was lost");
    const int n = ++reconnectAttempts;
    if (n > kMaxAttempts) {
        reconnectTimer->stop();
        qWarning() << "Socket with code " << codeForLog() << " canceled";
        Utils::instance()->closeLoadingDialog();
        if (isApplicationActive())
            warnings->show(QStringLiteral("Comunicação com o servidor interrompida, conexão cancelada"), true, kTitle);
        return;
    }
    reconnectTimer->start(5000 * (1 << n));
    qInfo() << "Socket with code " << codeForLog() << " trying to reconnect " << n << "/5";
    if (n == 1 && isApplicationActive())
        Utils::instance()->showLoading(
            kTitle, QStringLiteral("Problemas na comunicação com o servidor, tentando reconectar ao servidor: ") +
                        urlWithoutPort(request->serviceUrl));
}

void SlotSocket::reconnectSocket()
{
    if (closing || frameSink || socket->state() == QAbstractSocket::ConnectedState)
        return;
    qInfo() << "Socket with code " << codeForLog() << " trying to reconnect...";
    lossCounted = false;
    socket->open(QUrl(webSocketUrl(request->serviceUrl)));
}

void SlotSocket::applyScopeRule()
{
    if (closing)
        return;
    // A signature request in progress is answered before the scope rule.
    if (!batch && request->scope != signature_session && signatureAnswered) {
        qInfo() << "closing connection because of scope";
        closeSession();
        return;
    }
    qDebug() << "sent ping on " << codeForLog();
    socket->ping(QByteArray());
}

void SlotSocket::ping()
{
    applyScopeRule();
}

void SlotSocket::onPong(quint64 elapsed)
{
    qDebug() << "received pong from " << codeForLog() << ", elapsed time: " << elapsed << " ms";
}

bool SlotSocket::isExpired() const
{
    return !m_expiry.isValid() || now() >= m_expiry;
}

void SlotSocket::checkAndDisconnectExpiredConnection()
{
    if (batch) {
        expiryCheckDue = true;
        return;
    }
    if (!isExpired())
        return;
    sendDisconnect(QStringLiteral("expired_connection"));
    expiryTimer->stop();
    pingTimer->stop();
}

void SlotSocket::closeSession()
{
    qInfo() << "Close socket";
    if (closing) {
        qInfo() << "Já desconectado";
        return;
    }
    closing = true;
    sendDisconnect(QStringLiteral("user_denied"));
    pingTimer->stop();
    expiryTimer->stop();
    reconnectTimer->stop();
    const bool open = socket->state() != QAbstractSocket::UnconnectedState;
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    ConnectionDAO::remove(request->code);
    emit disconnected(request->code);
    qInfo() << "Socket Closed";
    if (!open)
        deleteLater();
}

void SlotSocket::onSlotLoaded()
{
    Utils::instance()->showLoading(QStringLiteral("Conexão realizada com sucesso"),
                                   QStringLiteral("Retornando ao navegador..."));
    // Not on the session, which may end (and go) within these 3 s.
    QTimer::singleShot(3000, notificationClient(), &SlotSocket::notifyAfterConnection);
    sendAuthorize();
    emit authorized(this);
}

ZepClient *SlotSocket::notificationClient()
{
    // One for every session, living until the process ends: the answer and
    // the notifications it brings, shown one after the other, outlive the
    // session that asked.
    static ZepClient *client = new ZepClient(Config::instance()->host(), nullptr);
    return client;
}

void SlotSocket::notifyAfterConnection()
{
    notificationClient()->getNotification();
    Utils::instance()->closeLoadingDialog();
}

void SlotSocket::warningTimeout()
{
    notifyAfterConnection();
}

void SlotSocket::newCertificateToken(const char *noCertificateSlot)
{
    if (certificateToken) {
        certificateToken->disconnect(this);
        certificateToken->deleteLater();
    }
    // A child, so that it goes with the session.
    certificateToken = new SlotCertificateToken(this);
    connect(certificateToken, SIGNAL(loaded()), this, SLOT(onSlotLoaded()));
    connect(certificateToken, SIGNAL(noA1A3()), this, noCertificateSlot);
    connect(certificateToken, SIGNAL(onlyA1()), this, SLOT(onOnlyA1()));
    connect(certificateToken, SIGNAL(cancel()), this, SLOT(onCancel()));
    certificateToken->setRequester(request->requesterText());
    certificateToken->loadCertificates(refuseA1);
}

void SlotSocket::onNoA1A3()
{
    const bool asked = warnings->ask(
        QStringLiteral("Não foi encontrado certificado digital. Instale um certificado em arquivo (.pfx) ou conecte "
                       "um token e clique em OK para continuar.") +
            QStringLiteral("<br><br>Dúvida? Acesse nossa ") +
            QStringLiteral("<a href=\"https://ajuda.osmirandel.com.br/certificados-digitais\">ajuda</a>"),
        false, kTitle, this, SLOT(insertedToken()), SLOT(onCancel()));
    // A question no one can answer would hold the connection for good.
    if (!asked)
        onCancel();
}

void SlotSocket::insertedToken()
{
    newCertificateToken(SLOT(onNoA1A3PluginToken()));
}

void SlotSocket::onNoA1A3PluginToken()
{
    warnings->show(
        QStringLiteral("Não é possível continuar com a autorização, não há certificados importados!"), true, kTitle);
    qInfo() << "Entrou no onCancel()";
    closeSession();
}

void SlotSocket::onOnlyA1()
{
    warnings->show(
        QStringLiteral("Não foram encontrados certificados aceitos pelo requisitante: token, cartão ou nuvem."), true,
        kTitle);
}

void SlotSocket::onCancel()
{
    qInfo() << "Entrou no onCancel()";
    closeSession();
}

// ---- messages ----

void SlotSocket::sendMessage(const QJsonObject &message)
{
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Indented);
    qDebug() << "Send socket: " << redactedText(message);
    qDebug() << "socket proxy: " << socket->proxy().type();
    qint64 sent = bytes.size();
    if (frameSink)
        frameSink(bytes);
    else
        sent = socket->sendBinaryMessage(bytes);
    qDebug() << "sent: " << sent;
    qDebug() << "Send socket done - do ping";
    applyScopeRule();
}

void SlotSocket::sendIdentification()
{
    identificationId = randomToken();
    const QJsonObject so{{QStringLiteral("name"), QSysInfo::productType()},
                         {QStringLiteral("version"), QSysInfo::productVersion()},
                         {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()}};
    const QJsonObject app{{QStringLiteral("name"), QStringLiteral("osmirandel-signer")},
                          {QStringLiteral("version"), QStringLiteral("1.9.17")},
                          {QStringLiteral("so"), so}};
    const QJsonObject payload{
        {QStringLiteral("identification_token"), hashBase64Url(request->codeChallenge.toUtf8())},
        {QStringLiteral("app"), app}};
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/identification")},
                            {QStringLiteral("request_id"), identificationId},
                            {QStringLiteral("machine_id"), Config::instance()->getMachineId()},
                            {QStringLiteral("payload"), payload}});
}

void SlotSocket::sendAuthorize()
{
    authorizeId = randomToken();
    if (!lifetimeEnd.isValid())
        lifetimeEnd = now().addSecs(request->lifetime);
    ConnectionDAO::insert(ConnectionDAO(m_expiry, request->code, QString()));
    rowWritten = true;
    Config::setValue(request->code, link);
    const QJsonObject payload{{QStringLiteral("code"), request->code}, {QStringLiteral("state"), request->state}};
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/authorize")},
                            {QStringLiteral("request_id"), authorizeId},
                            {QStringLiteral("payload"), payload}});
}

void SlotSocket::sendReconnect()
{
    Utils::instance()->closeLoadingDialog();
    if (isApplicationActive())
        warnings->showAgain(QStringLiteral("Comunicação com o servidor restabelecida"), false, kTitle);
    QString token;
    if (!accessToken.isEmpty()) {
        qInfo() << "reconnect_token is access_token";
        token = accessToken;
    } else if (!request->code.isEmpty()) {
        qInfo() << "reconnect_token is code";
        token = request->code;
    } else {
        qInfo() << "reconnect_token is sha256(code_challenge)";
        token = hashBase64Url(request->codeChallenge.toUtf8());
    }
    reconnectId = randomToken();
    reconnectAnswered = false;
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/reconnect")},
                            {QStringLiteral("request_id"), reconnectId},
                            {QStringLiteral("payload"), QJsonObject{{QStringLiteral("reconnect_token"), token}}}});
}

void SlotSocket::sendDisconnect(QString error)
{
    if (!disconnectId.isEmpty() || !request || !socket)
        return;
    disconnectId = randomToken();
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/disconnect")},
                            {QStringLiteral("request_id"), disconnectId},
                            {QStringLiteral("redirect_uri"), request->redirectUri},
                            {QStringLiteral("state"), request->state},
                            {QStringLiteral("code"), request->code},
                            {QStringLiteral("error"), error}});
}

void SlotSocket::denyAuthorization()
{
    sendDisconnect(QStringLiteral("user_denied"));
}

void SlotSocket::onTextMessageReceived(QString text)
{
    // A text the parser would leak on reads as no message.
    const QJsonObject message = PeerJson::parse(text.toUtf8()).object();
    const QJsonValue requestValue = message.value(QStringLiteral("request"));
    // One signature request at a time: the page's later requests wait for
    // its answer, in order; its cancel and the gateway's answers do not.
    if (batch && requestValue.isString() && requestValue.toString() != QLatin1String("/disconnect")) {
        if (waiting.size() >= kMaxWaiting || waitingBytes + text.size() > kMaxWaitingBytes) {
            qWarning() << "Request dropped, too many wait for the signature request:"
                       << shownPart(requestValue.toString());
            return;
        }
        qDebug() << "Waits for the signature request: " << redactedText(message);
        waiting.append({message, text.size()});
        waitingBytes += text.size();
        return;
    }
    dispatch(message);
}

void SlotSocket::dispatch(const QJsonObject &message)
{
    qDebug() << "Receive data: " << redactedText(message);
    const QJsonValue requestValue = message.value(QStringLiteral("request"));
    const QJsonValue idValue = message.value(QStringLiteral("request_id"));
    if (message.value(QStringLiteral("restriction")).toString() == QLatin1String("noa1"))
        refuseA1 = true;
    if (!idValue.isString()) {
        qWarning() << "Invalid json format";
        sendMessage(QJsonObject{
            {QStringLiteral("status"), statusPayload(GATEWAY_MESSAGE_INVALID_JSON, QStringLiteral("Invalid json format"))}});
        return;
    }
    const QString requestId = idValue.toString();
    // The expiry is judged after a signature request's answer, not during it.
    if (!batch && isExpired()) {
        if (!requestValue.isString()) {
            closeSession();
            return;
        }
        // Kept in UTC for the checks; told in local time, always in this one form.
        const QString detail = QStringLiteral("Session expired at: ") + m_expiry.toLocalTime().toString(Qt::TextDate);
        qWarning() << "Websoket will be closed." << detail;
        sendMessage(QJsonObject{{QStringLiteral("status"), statusPayload(SIGNER_MESSAGE_EXPIRED, detail)}});
        return;
    }
    if (!requestValue.isString())
        gatewayAnswer(message, requestId);
    else
        pageRequest(message, requestValue.toString(), requestId);
}

void SlotSocket::gatewayAnswer(const QJsonObject &message, const QString &requestId)
{
    const QJsonObject status = message.value(QStringLiteral("status")).toObject();
    const int code = status.value(QStringLiteral("code")).toInt(0);
    qInfo() << "Connection status " << shownPart(status.value(QStringLiteral("name")).toString());
    if (code == GATEWAY_MESSAGE_ACCEPTED) {
        if (!identificationId.isEmpty() && requestId == identificationId) {
            qInfo() << "IDENTIFICATION";
            // Once: a copy would list the certificates and ask the user again,
            // and a second choice would sign under the first one's token.
            if (certificateToken) {
                qInfo() << "Identification accepted already; the copy is ignored";
                return;
            }
            // A first opening that failed counts its losses from here on,
            // as a reconnection does from its acceptance.
            if (reconnectAttempts > 0) {
                reconnectAttempts = 0;
                reconnectTimer->stop();
                Utils::instance()->closeLoadingDialog();
            }
            newCertificateToken(SLOT(onNoA1A3()));
        } else if (!authorizeId.isEmpty() && requestId == authorizeId) {
            qInfo() << "AUTHORIZE";
        } else if (!reconnectId.isEmpty() && requestId == reconnectId) {
            qInfo() << "RECONNECT";
            // Once per reconnection sent, for the same reason.
            if (reconnectAnswered) {
                qInfo() << "Reconnection accepted already; the copy is ignored";
                return;
            }
            reconnectAnswered = true;
            reconnectAttempts = 0;
            if (certificateToken) {
                if (accessToken.isEmpty() && certificateToken->isUnlocked()) {
                    qInfo() << "reconnect before token";
                    sendAuthorize();
                }
            } else {
                qInfo() << "reconnect before authorize";
                sendIdentification();
            }
            reconnectTimer->stop();
        } else if (!disconnectId.isEmpty() && requestId == disconnectId) {
            qInfo() << "DISCONNECT";
            closeSession();
        } else {
            const QString detail = QStringLiteral("RequestId ") + requestId + QStringLiteral(" not found");
            qWarning() << shownPart(detail);
            sendMessage(QJsonObject{{QStringLiteral("status"), statusPayload(GATEWAY_MESSAGE_INVALID_JSON, detail)}});
        }
        return;
    }
    if (code == GATEWAY_MESSAGE_CODE_CHALLENGE_ALREADY_USED) {
        warnings->show(QStringLiteral("Campo code_challenge do request de authorize deve ser único"), true, kTitle);
        qWarning() << "message not accepted: " << redactedText(message);
        denyAuthorization();
        return;
    }
    if (code == UPGRADE_REQUIRED) {
        warnings->show(
            QStringLiteral("Não é possível executar a ação porque a versão deste aplicativo está muito antiga. Por "
                           "favor, atualize para a mais atual e repita o procedimento."),
            true, kTitle);
        closeSession();
        return;
    }
    qWarning() << "message not accepted: " << redactedText(message);
    denyAuthorization();
}

void SlotSocket::answerStatus(QJsonObject answer, int code, const QString &detail)
{
    answer.insert(QStringLiteral("status"), statusPayload(code, detail));
    sendMessage(answer);
}

void SlotSocket::pageRequest(const QJsonObject &message, const QString &name, const QString &requestId)
{
    const QString presented = message.value(QStringLiteral("access_token")).toString();
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    QJsonObject answer;
    if (!requestId.isEmpty())
        answer.insert(QStringLiteral("request_id"), requestId);
    if (name != QLatin1String("/token")) {
        // The session's own token and expiry decide (the expiry was checked).
        // A page may cancel with the token it holds, none before "/token";
        // everything else needs the issued token.
        const bool accepted =
            presented == accessToken && (!accessToken.isEmpty() || name == QLatin1String("/disconnect"));
        if (!accepted) {
            answerStatus(answer, GATEWAY_MESSAGE_REJECTED, QStringLiteral("Access token is invalid"));
            return;
        }
    }
    if (name == QLatin1String("/token")) {
        answerToken(answer, payload);
    } else if (name == QLatin1String("/signature")) {
        answerSignature(answer, payload);
    } else if (name == QLatin1String("/certificate-discovery")) {
        answerCertificateDiscovery(answer, payload);
    } else if (name == QLatin1String("/disconnect")) {
        // The answer first: after a signature its scope rule ends the session
        // ("user_denied") as it would after any message.
        answerStatus(answer, GATEWAY_MESSAGE_ACCEPTED, QString());
        qInfo() << "Disconnect request received";
        const bool first = !closing;
        closing = true;
        ConnectionDAO::remove(request->code);
        pingTimer->stop();
        expiryTimer->stop();
        reconnectTimer->stop();
        // A repeated request is answered again; the session ends once.
        if (first)
            emit disconnected(request->code);
        // A repeated request is answered, and its window is not shown again.
        warnings->show(cancelledText, true, kTitle);
    } else {
        qWarning() << "Request doesnt exists";
        sendMessage(QJsonObject{{QStringLiteral("status"), statusPayload(GATEWAY_MESSAGE_INVALID_JSON,
                                                                         QStringLiteral("Request doesnt exists"))}});
    }
}

void SlotSocket::answerToken(QJsonObject answer, const QJsonObject &payload)
{
    qDebug() << "Oauth token payload: " << redactedText(payload);
    const QJsonObject code = payload.value(QStringLiteral("code")).toObject();
    const QString value = code.value(QStringLiteral("value")).toString();
    const QString verifier = code.value(QStringLiteral("verifier")).toString();
    const QString redirectUri = payload.value(QStringLiteral("redirect_uri")).toString();
    if (value != request->code) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_CODE, QStringLiteral("code param is invalid"));
        return;
    }
    if (redirectUri != request->redirectUri) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_REDIRECT_URI, QStringLiteral("redirect_uri param is invalid"));
        return;
    }
    if (hashBase64Url(verifier.toUtf8()) != request->codeChallenge) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_CODE_VERIFIER, QStringLiteral("code_verifier param is invalid"));
        return;
    }
    CertificateDAO chosen;
    try {
        if (!certificateToken)
            throw CertificateError{QStringLiteral("There aren't available certificate")};
        chosen = certificateToken->chosenCertificate();
    } catch (const CertificateError &e) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_SIGNATURE, e.message);
        return;
    }
    accessToken = hashBase64Url(randomToken().toLatin1());
    ConnectionDAO::updateAccessToken(request->code, accessToken);
    QJsonObject tokenPayload{{QStringLiteral("access_token"), accessToken},
                             {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                             {QStringLiteral("expires_in"), request->lifetime},
                             {QStringLiteral("scope"), signatureScopeName(request->scope)}};
    QString type;
    if (isValidCnpj(chosen.identifier))
        type = QStringLiteral("CNPJ");
    else if (isValidCpf(chosen.identifier))
        type = QStringLiteral("CPF");
    if (type.isEmpty()) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_CODE, QStringLiteral("Invalid CPF or CNPJ"));
        return;
    }
    tokenPayload.insert(QStringLiteral("authorized_identification_type"), type);
    tokenPayload.insert(QStringLiteral("authorized_identification"), chosen.identifier);
    answer.insert(QStringLiteral("payload"), tokenPayload);
    answerStatus(answer, GATEWAY_MESSAGE_ACCEPTED, QString());
    // The first answer starts the lifetime; a later one cannot extend it.
    const QDateTime answered = now();
    if (!tokenAnswered) {
        tokenAnswered = true;
        lifetimeEnd = answered.addSecs(request->lifetime);
    }
    setExpiry(answered.addSecs(request->lifetime));
    emit tokenized(request->code, accessToken);
}

void SlotSocket::answerSignature(QJsonObject answer, const QJsonObject &payload)
{
    const QJsonArray hashes = payload.value(QStringLiteral("hashes")).toArray();
    const QString alias = payload.value(QStringLiteral("certificate_alias")).toString();
    qDebug() << "Oauth signature payload: " << hashes.size() << "hashes";
    if (request->scope == single_signature && hashes.size() > 1) {
        answerStatus(answer, SIGNER_MESSAGE_NOT_SINGLE_SIGNATURE,
                     QStringLiteral("Access token is single_signature and the request has multiples hash to sign"));
        return;
    }
    CertificateDAO certificate;
    try {
        if (!certificateToken)
            throw CertificateError{QStringLiteral("There aren't available certificate")};
        certificate = certificateToken->findByAlias(alias);
    } catch (const CertificateError &e) {
        answerStatus(answer, SIGNER_MESSAGE_INVALID_SIGNATURE, e.message);
        return;
    }
    for (const QJsonValue &element : hashes) {
        if (!isDigestText(element.toObject().value(QStringLiteral("hash")).toString())) {
            answerStatus(answer, SIGNER_MESSAGE_INVALID_SIGNATURE, SignatureBatch::invalidRequestText());
            return;
        }
    }
    // One key per request, whatever the number of hashes.
    std::shared_ptr<UnlockedKey> key;
    if (!certificate.subject.isEmpty() && !hashes.isEmpty()) {
        try {
            key = certificateToken->openKey(certificate);
        } catch (const P11Error &e) {
            const QString last = opensslLastError().message;
            qWarning() << "Erro ao abrir a chave:" << e.message << last;
            answerStatus(answer, SIGNER_MESSAGE_SIGNATURE_FAILURE, e.message + QStringLiteral(" DEBUG ") + last);
            return;
        } catch (const PasswordError &e) {
            qWarning() << "Erro ao abrir a chave:" << e.message;
            answerStatus(answer, SIGNER_MESSAGE_SIGNATURE_FAILURE, SignatureBatch::keyMissingText());
            return;
        }
    }
    // A store key too is opened once for the whole request.
    std::optional<platform::PrivateKey> storeKey;
    if (!key && !hashes.isEmpty()) {
        qInfo() << "Windows SO sign of" << hashes.size() << "hashes with serial " << certificate.serial;
        storeKey = SOCertificateDAO().openKey(certificate.serial);
    }
    batch.reset(new SignatureBatch(hashes, key, std::move(storeKey)));
    batchAnswer = answer;
    signBatchSlice();
}

bool SlotSocket::isEnding() const
{
    // The page's cancel, the user's removal or any disconnection sent.
    return closing || !disconnectId.isEmpty();
}

void SlotSocket::dropBatch(const char *reason)
{
    if (batch) {
        qInfo() << "Signature request dropped," << reason << ":" << batch->signedCount() << "of" << batch->size()
                << "signed, nothing sent";
        batch.reset();
    }
    if (!waiting.isEmpty()) {
        qInfo() << "Requests waiting behind it dropped:" << waiting.size();
        waiting.clear();
        waitingBytes = 0;
    }
}

void SlotSocket::signBatchSlice()
{
    if (!batch)
        return;
    if (isEnding()) {
        dropBatch("the connection is closing");
        return;
    }
    // About 50 ms a slice, then the event loop runs before the next. When a
    // turn of the loop itself takes long (windows drawn, files written), the
    // slice grows so that signing keeps most of the time.
    const qint64 turn = batchSliced ? batchTurn.elapsed() : 0;
    const SignatureBatch::Progress progress = batch->signSlice(int(qBound<qint64>(50, 8 * turn, 250)));
    if (progress == SignatureBatch::Progress::More) {
        if (!batchSliced)
            qInfo() << "Signing" << batch->size() << "hashes in slices";
        batchSliced = true;
        batchTurn.start();
        QTimer::singleShot(0, this, &SlotSocket::signBatchSlice);
        return;
    }
    QScopedPointer<SignatureBatch> done(batch.take());
    const QJsonObject answer = batchAnswer;
    batchAnswer = QJsonObject();
    if (batchSliced)
        qInfo() << "Signed" << done->signedCount() << "of" << done->size() << "hashes";
    batchSliced = false;
    if (progress == SignatureBatch::Progress::Failed) {
        const SignatureBatch::Failure &failure = done->failure();
        if (!failure.popup.isEmpty())
            warnings->show(failure.popup, true, kSignatureTitle);
        answerStatus(answer, failure.status, failure.detail);
    } else {
        QJsonObject signed_ = answer;
        signed_.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("signatures"), done->signatures()}});
        // The scope rule waits for the flag: set after the answer went out.
        answerStatus(signed_, GATEWAY_MESSAGE_ACCEPTED, QString());
        signatureAnswered = true;
    }
    afterBatch();
}

void SlotSocket::afterBatch()
{
    // What waited for the batch's answer, in order: the expiry check, then
    // the page's later requests (one of which may start the next batch).
    if (expiryCheckDue) {
        expiryCheckDue = false;
        checkAndDisconnectExpiredConnection();
    }
    while (!batch && !waiting.isEmpty()) {
        const auto next = waiting.takeFirst();
        waitingBytes -= next.second;
        dispatch(next.first);
    }
}

void SlotSocket::answerCertificateDiscovery(QJsonObject answer, const QJsonObject &payload)
{
    const QString alias = payload.value(QStringLiteral("certificate_alias")).toString();
    qDebug() << "Oauth certificate discovery payload: " << redactedText(payload);
    CertificateDAO certificate;
    try {
        if (!certificateToken)
            throw CertificateError{QStringLiteral("There aren't available certificate")};
        certificate = certificateToken->findByAlias(alias);
    } catch (const CertificateError &e) {
        answerStatus(answer, SIGNER_MESSAGE_CERTIFICATE_ERROR, QStringLiteral("Certificate error: ") + e.message);
        return;
    }
    if (alias.isEmpty())
        qInfo() << "certificado: " << certificate.common_name << certificate.type;
    const QJsonObject entry{{QStringLiteral("alias"), SlotCertificateToken::alias(certificate)},
                            {QStringLiteral("certificate"), certificate.certificate}};
    answer.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("certificates"), QJsonArray{entry}}});
    answerStatus(answer, GATEWAY_MESSAGE_ACCEPTED, QString());
}
