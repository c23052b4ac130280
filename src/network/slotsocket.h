#pragma once

#include "network/connectionrequest.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QSslError>
#include <QString>
#include <functional>

class QTimer;
class QWebSocket;
class SessionWarnings;
class SignatureBatch;
class SlotCertificateToken;
class ZepClient;

// One browser connection through the service's gateway: identifies the
// application, has a certificate chosen and unlocked, authorises the
// connection and serves the page's requests until scope, expiry, the user
// or the page ends it.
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
    void gatewayAnswer(const QJsonObject &message, const QString &requestId);
    void pageRequest(const QJsonObject &message, const QString &request, const QString &requestId);
    void answerToken(QJsonObject answer, const QJsonObject &payload);
    void answerSignature(QJsonObject answer, const QJsonObject &payload);
    void answerCertificateDiscovery(QJsonObject answer, const QJsonObject &payload);
    void answerStatus(QJsonObject answer, int code, const QString &detail);
    void dispatch(const QJsonObject &message);
    // A large signature request is signed in slices, the event loop running
    // between them; its answer goes out when all are signed.
    void signBatchSlice();
    void afterBatch();
    void dropBatch(const char *reason);
    bool isEnding() const;
    bool isExpired() const;
    static ZepClient *notificationClient();
    // The service's notifications after a connection is made.
    static void notifyAfterConnection();
    QString codeForLog() const;
    static bool isApplicationActive();

    qint32 reconnectAttempts = 0;
    // A loss is counted once per opening of the socket, whichever of Qt's
    // error and disconnected signals reports it first.
    bool lossCounted = true;
    QString accessToken;
    SlotCertificateToken *certificateToken = nullptr;
    QWebSocket *socket = nullptr;
    ConnectionRequest *request = nullptr;
    QDateTime m_expiry;
    // The latest expiry the session may have: the first token answer's time
    // plus the lifetime (before it, the first authorisation's). Neither a
    // reconnection nor a repeated token moves it.
    QDateTime lifetimeEnd;
    bool tokenAnswered = false;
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
    bool signatureAnswered = false;
    // The session's warning windows: one at a time, a text once.
    SessionWarnings *warnings = nullptr;
    // The signature request being signed, its answer so far, and the page's
    // requests that came after it (each with its size).
    QScopedPointer<SignatureBatch> batch;
    QJsonObject batchAnswer;
    bool batchSliced = false;
    QElapsedTimer batchTurn;
    bool expiryCheckDue = false;
    QList<QPair<QJsonObject, qint64>> waiting;
    qint64 waitingBytes = 0;
    std::function<void(const QByteArray &)> frameSink;
};
