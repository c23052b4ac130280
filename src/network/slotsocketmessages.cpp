// The session's side of the websocket messages: what it sends the gateway,
// the dispatcher of what arrives and the gateway's answers; the page's
// requests go on to PageRequests. Frames and their log lines.
#include "network/slotsocket.h"

#include "core/config.h"
#include "core/logging.h"
#include "core/peerjson.h"
#include "core/utils.h"
#include "dao/connectiondao.h"
#include "network/pagerequests.h"
#include "network/sessionwarnings.h"
#include "network/slotcertificatetoken.h"
#include "network/zepclient.h"
#include "network/zepclientsupport.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <QWebSocket>

#include <openssl/rand.h>

namespace {

const QString kTitle = QStringLiteral("Conexão");

// Works in place and goes down into nested objects: {"payload":{"code":"abc"}} becomes
// {"payload":{"code":"code"}}. Only strings are replaced, so a numeric status code such as 910
// stays readable in the log.
void redact(QJsonObject &object)
{
    static const QStringList secret{QStringLiteral("access_token"),    QStringLiteral("code"),
                                    QStringLiteral("verifier"),        QStringLiteral("value"),
                                    QStringLiteral("reconnect_token"), QStringLiteral("state")};
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject()) {
            QJsonObject inner = it.value().toObject();
            redact(inner);
            // toObject() gave a copy, so the redacted object has to be written back.
            it.value() = inner;
        } else if (it.value().isString() && secret.contains(it.key())) {
            it.value() = it.key();
        }
    }
}

} // namespace

QString SlotSocket::randomToken()
{
    QByteArray bytes(32, '\0');
    // RAND_bytes returns 1 on success only. The fallback fills the same 32 bytes as 8 words of 4
    // bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size()) != 1) {
        // The system generator as a fallback; never a fixed value.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    }
    return ZepClient::base64Url(bytes, false);
}

// Encodes the raw 32-byte digest, not its hexadecimal text, which gives 43 characters.
QString SlotSocket::hashBase64Url(const QByteArray &bytes)
{
    return ZepClient::base64Url(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), false);
}

// The same code gives the same 8 characters, so a session can be followed through the log without
// its code being written there. An empty code has a fingerprint too, so codeForLog works before
// there is a request.
QString SlotSocket::fingerprint(const QString &code)
{
    return hashBase64Url(code.toUtf8()).left(8);
}

// The name is looked up in StatusEnum, so 925 gives SIGNER_MESSAGE_EXPIRED. A number outside the
// enum yields a null key, sent as an empty name.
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
    // The copy keeps the caller's message whole, as redact overwrites values and the original may
    // still have to be sent.
    QJsonObject copy = object;
    redact(copy);
    return shownPart(QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact)));
}

// Every frame of the session leaves here, as binary. The scope rule at the end may close the
// session before this returns, so callers set their ids and flags before they call it. The socket
// must exist even with a frame sink, since its proxy is logged.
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
    // A new id for each identification sent, so an answer to an earlier one no longer matches.
    identificationId = randomToken();
    const QJsonObject so{{QStringLiteral("name"), QSysInfo::productType()},
                         {QStringLiteral("version"), QSysInfo::productVersion()},
                         {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()}};
    const QJsonObject app{{QStringLiteral("name"), QStringLiteral("osmirandel-signer")},
                          {QStringLiteral("version"), ZepClientSupport::signerVersion()},
                          {QStringLiteral("so"), so}};
    // The challenge goes out hashed. sendReconnect falls back on this same hash when it has
    // neither an access token nor a code.
    const QJsonObject payload{{QStringLiteral("identification_token"), hashBase64Url(request->codeChallenge.toUtf8())},
                              {QStringLiteral("app"), app}};
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/identification")},
                            {QStringLiteral("request_id"), identificationId},
                            {QStringLiteral("machine_id"), Config::instance()->getMachineId()},
                            {QStringLiteral("payload"), payload}});
}

// Runs when the certificate is loaded, and again from gatewayAnswer if the connection was restored
// before the page had its token.
void SlotSocket::sendAuthorize()
{
    authorizeId = randomToken();
    // Before the insert, because the row takes its expiry from the lifetime.
    lifetime.authorised(request->lifetime);
    ConnectionDAO::insert(ConnectionDAO(lifetime.expiry(), request->code, QString()));
    // From here on setExpiry also updates the row.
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
    // The token that proves the session is the latest one it has: the access token once issued,
    // else the code, else the hash sent at identification.
    QString token;
    if (!pages->accessToken().isEmpty()) {
        qInfo() << "reconnect_token is access_token";
        token = pages->accessToken();
    } else if (!request->code.isEmpty()) {
        qInfo() << "reconnect_token is code";
        token = request->code;
    } else {
        qInfo() << "reconnect_token is sha256(code_challenge)";
        token = hashBase64Url(request->codeChallenge.toUtf8());
    }
    reconnectId = randomToken();
    // Goes with the new id: the answer to this reconnection is to be accepted, once, even if an
    // earlier one was.
    reconnectAnswered = false;
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/reconnect")},
                            {QStringLiteral("request_id"), reconnectId},
                            {QStringLiteral("payload"), QJsonObject{{QStringLiteral("reconnect_token"), token}}}});
}

// Sends one disconnect per session, with disconnectId serving as the mark that it went out.
// Without a request or a socket there is no one to tell, and it returns.
void SlotSocket::sendDisconnect(QString error)
{
    if (!disconnectId.isEmpty() || !request || !socket)
        return;
    // Set before sending, since the scope rule run by sendMessage may call closeSession, which
    // calls this again; the id already set stops the second frame.
    disconnectId = randomToken();
    sendMessage(QJsonObject{{QStringLiteral("request"), QStringLiteral("/disconnect")},
                            {QStringLiteral("request_id"), disconnectId},
                            {QStringLiteral("redirect_uri"), request->redirectUri},
                            {QStringLiteral("state"), request->state},
                            {QStringLiteral("code"), request->code},
                            {QStringLiteral("error"), error}});
}

// Does not close the session itself: that follows when the gateway accepts the disconnect and
// gatewayAnswer calls closeSession.
void SlotSocket::denyAuthorization()
{
    sendDisconnect(QStringLiteral("user_denied"));
}

void SlotSocket::onTextMessageReceived(QString text)
{
    // A text the parser would leak on reads as no message.
    const QJsonObject message = PeerJson::parse(text.toUtf8()).object();
    // The gateway's answers are not held behind a signature request.
    if (!pages->holdWhileSigning(message, text.size()))
        dispatch(message);
}

// Sorts a message in a fixed order: the restriction, the id, the expiry, then its kind. A message
// with a text in "request" is the page's; one without is taken as the gateway's answer. Text that
// could not be parsed arrives as an empty object and ends at the id check.
void SlotSocket::dispatch(const QJsonObject &message)
{
    qDebug() << "Receive data: " << redactedText(message);
    const QJsonValue requestValue = message.value(QStringLiteral("request"));
    const QJsonValue idValue = message.value(QStringLiteral("request_id"));
    // Read before the checks that may return. The flag is only ever raised here, so a later
    // message without the restriction does not lift it.
    if (message.value(QStringLiteral("restriction")).toString() == QLatin1String("noa1"))
        refuseA1 = true;
    if (!idValue.isString()) {
        qWarning() << "Invalid json format";
        sendMessage(QJsonObject{{QStringLiteral("status"),
                                 statusPayload(GATEWAY_MESSAGE_INVALID_JSON, QStringLiteral("Invalid json format"))}});
        return;
    }
    const QString requestId = idValue.toString();
    // The expiry is judged after a signature request's answer, not during it.
    if (!pages->isSigning() && lifetime.isExpired()) {
        // In an expired session a gateway answer has nothing left to start, so the session closes
        // at once. A page request is first told why, with status 925, and the end is left to the
        // expiry timer.
        if (!requestValue.isString()) {
            closeSession();
            return;
        }
        // Kept in UTC for the checks; told in local time, always in this one form.
        const QString detail =
            QStringLiteral("Session expired at: ") + lifetime.expiry().toLocalTime().toString(Qt::TextDate);
        qWarning() << "Websoket will be closed." << detail;
        sendMessage(QJsonObject{{QStringLiteral("status"), statusPayload(SIGNER_MESSAGE_EXPIRED, detail)}});
        return;
    }
    if (!requestValue.isString())
        gatewayAnswer(message, requestId);
    else
        pages->serve(message, requestValue.toString(), requestId);
}

// Matches the answer to the request it belongs to by id, then takes the next step: identification
// leads to the certificates, reconnection resumes where the session stopped, disconnection closes
// it. Any status but acceptance ends the session one way or another.
void SlotSocket::gatewayAnswer(const QJsonObject &message, const QString &requestId)
{
    const QJsonObject status = message.value(QStringLiteral("status")).toObject();
    // A missing or non-numeric code reads as 0, which matches no case and is refused at the end.
    const int code = status.value(QStringLiteral("code")).toInt(0);
    qInfo() << "Connection status " << shownPart(status.value(QStringLiteral("name")).toString());
    if (code == GATEWAY_MESSAGE_ACCEPTED) {
        // An id is empty until its request is sent; without the isEmpty checks, an answer with an
        // empty request_id would match a request never made.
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
                // From 0, a later loss has all five attempts again, starting with the 10 s delay.
                reconnectAttempts = 0;
                reconnectTimer->stop();
                Utils::instance()->closeLoadingDialog();
            }
            newCertificateToken(SLOT(onNoA1A3()));
        } else if (!authorizeId.isEmpty() && requestId == authorizeId) {
            // Nothing more to do: sendAuthorize wrote the row when it sent the request.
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
            // Resumes by how far the session had come. With an unlocked certificate but no access
            // token, the authorisation is sent again; with an access token, or a certificate
            // choice still open, nothing is repeated; with no choice started, the identification
            // was never accepted and goes out anew.
            if (certificateToken) {
                if (pages->accessToken().isEmpty() && certificateToken->isUnlocked()) {
                    qInfo() << "reconnect before token";
                    sendAuthorize();
                }
            } else {
                qInfo() << "reconnect before authorize";
                sendIdentification();
            }
            // The timer repeats, so without this it would go on firing on a connection that is
            // back.
            reconnectTimer->stop();
        } else if (!disconnectId.isEmpty() && requestId == disconnectId) {
            qInfo() << "DISCONNECT";
            // The disconnect is out already, so closeSession sends no second one and goes on to
            // close the socket and remove the row.
            closeSession();
        } else {
            // An accepted status for an id this session does not know, such as that of an
            // identification since replaced, is answered with an error and changes nothing else.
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
        // Closes at once, where denyAuthorization would wait for the gateway to accept the
        // disconnect.
        closeSession();
        return;
    }
    // Any other status, including a missing one, is a refusal: the gateway is told user_denied.
    qWarning() << "message not accepted: " << redactedText(message);
    denyAuthorization();
}
