#pragma once

#include "network/connectionrequest.h"
#include "network/sessionlifetime.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QSslError>
#include <QString>
#include <functional>

class PageRequests;
class QTimer;
class QWebSocket;
class SessionWarnings;
class SlotCertificateToken;
class ZepClient;

// One browser connection through the service's gateway: the socket and its
// reconnection, the gateway's side of the protocol (identification,
// authorisation, reconnection, disconnection), the certificate choice, and
// the session's end by scope, expiry, the user or the page. The page's own
// requests are served by its PageRequests.
class SlotSocket : public QObject
{
    Q_OBJECT
public:
    enum StatusEnum {
        GATEWAY_MESSAGE_ACCEPTED = 910,
        UPGRADE_REQUIRED = 426,
        GATEWAY_MESSAGE_REJECTED = 911,
        SIGNER_MESSAGE_NOT_SINGLE_SIGNATURE = 912,
        SIGNER_MESSAGE_INVALID_SIGNATURE = 913,
        SIGNER_MESSAGE_SIGNATURE_FAILURE = 914,
        SIGNER_MESSAGE_INVALID_CODE = 915,
        SIGNER_MESSAGE_INVALID_REDIRECT_URI = 916,
        SIGNER_MESSAGE_INVALID_CODE_VERIFIER = 917,
        GATEWAY_MESSAGE_INVALID_JSON = 918,
        SIGNER_MESSAGE_CERTIFICATE_ERROR = 919,
        GATEWAY_MESSAGE_AUTHORIZE_LINK_DOESNT_EXISTS = 920,
        GATEWAY_MESSAGE_INVALID_HANDSHAKE_TOKEN = 921,
        GATEWAY_MESSAGE_INVALID_RECONNECT_TOKEN = 922,
        GATEWAY_MESSAGE_INVALID_REQUEST = 923,
        GATEWAY_MESSAGE_BUFFER_TOO_LARGE = 924,
        SIGNER_MESSAGE_EXPIRED = 925,
        GATEWAY_MESSAGE_CODE_CHALLENGE_ALREADY_USED = 926,
        SIGNER_NO_CERTIFICATE_A1_A3 = 927
    };
    Q_ENUM(StatusEnum)

    explicit SlotSocket(QObject *parent = nullptr);
    ~SlotSocket() override;

    void requestUrl(QString link, QString code);
    // Kept in UTC, whether given in local time or in UTC.
    void setExpiry(QDateTime expiry);
    QDateTime expiry() const;
    ConnectionRequest *connectionRequest() const;
    void sendDisconnect(QString error);
    void closeSession();

    // A session without a gateway, for tests and fuzz targets: set before
    // requestUrl, the socket is never opened and every frame the session
    // would send goes to sink instead; frames from the gateway are then fed
    // to the onTextMessageReceived slot.
    void setFrameSink(std::function<void(const QByteArray &frame)> sink);

    // Sessions live until their websocket closes, owned by no one: once the
    // application's event loop has ended, those still alive are deleted,
    // without a word to their gateways; their sockets go with the deferred
    // deletions that follow.
    static void releaseAll();

    // 43 characters of base64url (no padding) of 32 random bytes.
    static QString randomToken();
    // Base64url (no padding) of the SHA-256 of bytes.
    static QString hashBase64Url(const QByteArray &bytes);
    static QJsonObject statusPayload(int code, const QString &detail);
    // The object as a log line may show it: secret values replaced by their
    // field names, and no more than a short prefix of a long message.
    static QString redactedText(const QJsonObject &object);

    // The largest frame and message taken from the gateway: room for a
    // request of thousands of hashes, not for what would exhaust memory.
    static constexpr qint64 maxIncomingBytes = 4 * 1024 * 1024;
    // A short stand-in for a connection code in log lines.
    static QString fingerprint(const QString &code);

    // The time (UTC) every session's expiry is set and checked by; tests
    // set another clock, null goes back to the system's.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

signals:
    void connected(SlotSocket *session);
    void authorized(SlotSocket *session);
    void disconnected(QString code);
    void tokenized(QString code, QString accessToken);

private slots:
    void onTextMessageReceived(QString text);
    void onSocketStateChanged(QAbstractSocket::SocketState state);
    void onSslErrors(QList<QSslError> errors);
    void onSocketConnected();
    void onSlotLoaded();
    void onCancel();
    void insertedToken();
    void onNoA1A3();
    void onOnlyA1();
    void onNoA1A3PluginToken();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void ping();
    void onPong(quint64 elapsed);
    void reconnectSocket();
    void checkAndDisconnectExpiredConnection();
    void warningTimeout();

private:
    void openSocket();
    void connectionLost();
    void sendMessage(const QJsonObject &message);
    void applyScopeRule();
    void sendIdentification();
    void sendAuthorize();
    void sendReconnect();
    void denyAuthorization();
    void newCertificateToken(const char *noCertificateSlot);
    void dispatch(const QJsonObject &message);
    void gatewayAnswer(const QJsonObject &message, const QString &requestId);
    // What the page's requests leave to the session.
    void tokenIssued();
    void pageDisconnected();
    void signatureFinished();
    bool isEnding() const;
    static ZepClient *notificationClient();
    // The service's notifications after a connection is made.
    static void notifyAfterConnection();
    QString codeForLog() const;
    static bool isApplicationActive();

    qint32 reconnectAttempts = 0;
    // A loss is counted once per opening of the socket, whichever of Qt's
    // error and disconnected signals reports it first.
    bool lossCounted = true;
    SlotCertificateToken *certificateToken = nullptr;
    QWebSocket *socket = nullptr;
    QScopedPointer<ConnectionRequest> request;
    // The expiry, and the lifetime that bounds it.
    SessionLifetime lifetime;
    bool closing = false;
    QString link;
    QString identificationId;
    QString authorizeId;
    QString reconnectId;
    QString disconnectId;
    bool reconnectAnswered = false;
    // The connection row exists (the authorisation wrote it).
    bool rowWritten = false;
    QTimer *pingTimer = nullptr;
    QTimer *expiryTimer = nullptr;
    QTimer *reconnectTimer = nullptr;
    const QString cancelledText = QStringLiteral("Conexão cancelada.");
    bool refuseA1 = false;
    // The session's warning windows: one at a time, a text once.
    SessionWarnings *warnings = nullptr;
    // The page's requests, with the access token issued to the page and
    // whether a signature answer went out.
    PageRequests *pages = nullptr;
    // The expiry check came while a signature request was signed.
    bool expiryCheckDue = false;
    std::function<void(const QByteArray &)> frameSink;
};
