#pragma once

#include "dao/certificatedao.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QString>
#include <functional>

class SessionWarnings;
class SignatureBatch;
class SlotCertificateToken;
class SlotSocket;

// The requests a web page sends over its browser connection once the user
// has authorised it: the token exchange, signatures and certificate
// discovery, each checked against the access token issued here, and the
// page's own disconnection. One per session; the session hands it the
// page's requests and sends what it answers.
class PageRequests : public QObject
{
    Q_OBJECT
public:
    // ending tells whether the session is closing or has sent its
    // disconnection: a signature request then goes unanswered.
    PageRequests(SlotSocket *session, SessionWarnings *warnings, std::function<bool()> ending);
    ~PageRequests() override;

    // The certificate chooser of the session, once the gateway accepted the
    // identification: the certificate and the key the requests are
    // answered with.
    void setCertificates(SlotCertificateToken *certificates) { m_certificates = certificates; }

    // Serves the page's request name, whose access token the session found
    // unexpired; an empty requestId leaves the answer without one.
    void serve(const QJsonObject &message, const QString &name, const QString &requestId);
    // One signature request at a time: while one is signed, the page's
    // other requests wait for its answer, in order (and are taken back
    // through resumed); its cancel does not. Answers whether the message
    // was held (or dropped, past the bound).
    bool holdWhileSigning(const QJsonObject &message, qint64 size);
    // The signature request being signed and the requests waiting behind
    // it go without an answer.
    void drop(const char *reason);

    bool isSigning() const { return !m_batch.isNull(); }
    // A signature answer went out on this connection.
    bool signatureAnswered() const { return m_signatureAnswered; }
    // Empty until the token exchange.
    QString accessToken() const { return m_accessToken; }

signals:
    // An answer for the page, to send as it stands.
    void answered(const QJsonObject &answer);
    // The token answer went out with a new access token.
    void tokenIssued();
    // The page cancelled the connection; its answer went out.
    void disconnectRequested();
    // A signature request is answered (or failed); the requests that waited
    // for it follow, each through resumed.
    void signatureFinished();
    void resumed(const QJsonObject &message);

private:
    void answerStatus(QJsonObject answer, int code, const QString &detail);
    void answerToken(QJsonObject answer, const QJsonObject &payload);
    void answerSignature(QJsonObject answer, const QJsonObject &payload);
    void answerCertificateDiscovery(QJsonObject answer, const QJsonObject &payload);
    // The certificate a request names (the chosen one for an empty alias),
    // or false with the reason there is none.
    bool certificateFor(const QString &alias, CertificateDAO &certificate, QString &reason) const;
    // A large signature request is signed in slices, the event loop running
    // between them; its answer goes out when all are signed.
    void signSlice();
    void afterSignature();

    SlotSocket *m_session;
    SessionWarnings *m_warnings;
    std::function<bool()> m_ending;
    SlotCertificateToken *m_certificates = nullptr;
    QString m_accessToken;
    bool m_signatureAnswered = false;
    // The signature request being signed, its answer so far, and the page's
    // requests that came after it (each with its size).
    QScopedPointer<SignatureBatch> m_batch;
    QJsonObject m_batchAnswer;
    bool m_sliced = false;
    QElapsedTimer m_turn;
    QList<QPair<QJsonObject, qint64>> m_waiting;
    qint64 m_waitingBytes = 0;
};
