#pragma once

#include "records/servicerecords.h"
#include "network/answerbound.h"
#include "network/replyjudge.h"
#include "network/signaturescope.h"
#include "records/transactionsignature.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class SingleSendBody;
class SlotSocket;
class ZepClientOwner;

// Signature standard of a prepared signature.
enum SignatureStandard : qint32 { RAW = 0, CADES = 1, PADES = 2 };

// "RAW", "CADES", "PADES"; "Unknown" for any other value.
QString signatureStandardName(SignatureStandard standard);

// How a retry after granted credits reaches the signature controller, which
// lives above this layer: main installs both functions. Until then a retry
// is only logged.
struct SignatureRetryHook
{
    std::function<QUrl()> document;                 // the document kept for retries
    std::function<void(const QUrl &)> signLocalDoc; // signs it again
};

struct PkceCodes
{
    QString challenge;
    QString verifier;
};

// Client of the remote signing service's REST interface. Every user makes
// its own, held by a ZepClientOwner, which alone releases it; callers
// connect its signals by signature text, then call one operation. Each reply
// is handled by the slot of the operation that sent it.
class ZepClient : public QObject
{
    Q_OBJECT
    friend class ZepClientOwner;

public:
    using QueryItems = QList<QPair<QString, QString>>;

    explicit ZepClient(QString host = QString(), QObject *parent = nullptr);
    ~ZepClient() override;

    // Operations; each starts one request or opens one page.
    void getClientToken(QString psc);
    void authorize(PscType psc, QString loginHint, SignatureScope scope);
    void authorizeSigner(QString prepareCode, PscType psc, QString loginHint, qint32 lifetime, SignatureScope scope);
    void requestToken(QString path, QString code, QString codeVerifier, PscType psc);
    void certificateDiscovery(QString accessToken);
    void phase1(QString code, QString certificate);
    void phase2(QString code, QList<TransactionSignature> signatures);
    void syncPhase2(QString code, QList<TransactionSignature> signatures);
    void sign(QString code, QString accessToken, bool download);
    void syncSign(QString code, QString accessToken, bool download);
    void downloadSignature(QString code, QString documentHash);
    void prepareSigner(QString accessToken, QString signer, QString hash, SignatureStandard standard);
    void uploadDocument(QString accessToken, QUrl fileUrl, QString signer, QString hash, SignatureStandard standard);
    void getAmountCredits(QString identifier);
    void authorizeOtp(QString psc, QString loginHint, QString certificate, SignatureScope scope);
    void requestTokenOtp(QString path, QString code, QString codeVerifier, PscType psc);
    void invalidateOtp();

    // RFC 7636, method S256; 32 bytes from the system's secure generator.
    static PkceCodes createPkceCodes();
    // Base64url, without padding, of the SHA-256 of the verifier's ASCII text.
    static QString pkceChallenge(const QString &verifier);

    // The value of the link's first "code" query item; empty when it has none.
    static QString extractCode(const QString &link);

    // {"signatures": [{"transaction_id", "raw_signature"}, ...]} in list order.
    static QByteArray buildPhase2Body(const QList<TransactionSignature> &signatures);

    static void setSignatureRetryHook(SignatureRetryHook hook);

    static Status parseStatus(const QJsonObject &object) { return ServiceRecords::parseStatus(object); }
    static SignatureResponse parseSignatureResponse(const QJsonObject &body)
    {
        return ServiceRecords::parseSignatureResponse(body);
    }

    // Encoders. Names and values are fully percent-encoded as UTF-8, so
    // "+", "&", "=", blanks and non-ASCII text survive any standard decoder.
    static QByteArray encodeItems(const QueryItems &items);
    static QByteArray formBody(const QueryItems &items) { return encodeItems(items); }
    static QByteArray jsonBody(const QJsonObject &object);
    static QString base64Url(const QByteArray &bytes, bool padding);
    // host + base path + path, with the query items in the given order.
    static QUrl buildUrl(const QString &host, const QString &basePath, const QString &path,
                         const QueryItems &items = QueryItems());

    QString currentHost() const { return host; }
    // Whether a provider's redirect is awaited (an authorisation opened and
    // its redirect not yet used).
    bool awaitsRedirect() const { return !codeVerifier.isEmpty(); }
    // Whether the answer to a request of this client is still awaited.
    bool awaitsAnswer() const { return !pendingReplies.isEmpty(); }

    static const QString signerPath;      // "/zep/signer"
    static const QString applicationPath; // "/zep/restful/application"

signals:
    void phase1Finished(QList<Hash> hashes, Status status);
    void signFinished(SignatureResponse signatureResponse);
    void getClientTokenFinished(QString accessToken);
    void uploadDocumentFinished(QString documentHash);
    void certificateDiscoveryFinished(QList<PSCCertificate> certificates);
    void prepareSignerFinished(QString registeredLink);
    void downloadSignatureFinished(QByteArray signature);
    void oauthTokenFinished(TokenResponse token);
    void getAmountCreditsFinished(bool hasCredit);
    void driverReleaseCredit(bool hasCredit);
    // The user answered the credit question without asking for credits.
    void creditDeclined();
    // The one-time-password authorisation ended without a seed and without
    // error(): refused, or its exchange failed; the user was told already.
    void otpNotGranted();
    void error(int httpCode, Status status);

public slots:
    void receiveOauthUri(QString uri);
    void receiveOauthUriOTP(QString uri);
    void receiveSignerOauthUri(QString uri);
    void windowClosed();
    void nextNotification();
    void getNotification();
    void releaseCredit();
    void askReleaseCredit(QString identifier, bool driverSign = false);
    void declineCredit();
    void doRetrySignature(bool removeSerial = false);

private slots:
    void phase1Finished(QNetworkReply *reply);
    void signFinished(QNetworkReply *reply);
    void syncSignFinished(QNetworkReply *reply);
    void getClientTokenFinished(QNetworkReply *reply);
    void uploadDocumentFinished(QNetworkReply *reply);
    void certificateDiscoveryFinished(QNetworkReply *reply);
    void prepareSignerFinished(QNetworkReply *reply);
    void downloadSignatureFinished(QNetworkReply *reply);
    void oauthTokenFinished(QNetworkReply *reply);
    void oauthTokenOTPFinished(QNetworkReply *reply);
    void notificationFinished(QNetworkReply *reply);
    void closeDevice(QFile *file);
    void OTPAuthFinished(QNetworkReply *reply);
    void OTPInvalidateFinished(QNetworkReply *reply);
    void releaseCreditFinished(QNetworkReply *reply);
    void getAmountCreditsFinished(QNetworkReply *reply);
    void updateHost();
    // The title bar closed the notice of granted credits: no retry comes.
    void creditNoticeClosed();

private:
    using ReplySlot = void (ZepClient::*)(QNetworkReply *);

    // Ways of releasing, for ZepClientOwner. Both delete the client later,
    // never inside one of its own signals.
    // Its work is given up: nobody hears of it any more, its popups close
    // unanswered and its pending requests are hung up on.
    void giveUp();
    // It goes once nothing of it may call back: no request pending and no
    // popup of its own awaiting the user's answer.
    void goWhenSettled();
    void goIfSettled();
    void abortPending();
    // After granted credits: the endpoint's request goes on, or the
    // signature controller signs the kept document again.
    void retrySignature();

    // Ties this reply to its own slot, so a late answer of an earlier
    // request never reaches a newer handler.
    // Its answer is read up to limit bytes (AnswerBound); while any is
    // pending the client holds its manager.
    QNetworkReply *track(QNetworkReply *reply, ReplySlot slot, qint64 limit = AnswerBound::kJson);
    // The manager this client's requests go on: the one it holds, else one
    // taken from the pool of idle managers.
    QNetworkAccessManager *network();
    // Back to the pool once no request of this client is pending, so that
    // the next request, of this client or another, finds its connections open.
    void giveBackIdleManager();
    // The request with this client's cookies, kept apart from the manager's,
    // which serves other clients after this one.
    QNetworkRequest withOwnCookies(QNetworkRequest request) const;
    void keepCookies(QNetworkReply *reply);
    QNetworkReply *get(const QNetworkRequest &request, ReplySlot slot, qint64 limit = AnswerBound::kJson);
    QNetworkReply *post(const QNetworkRequest &request, const QByteArray &body, ReplySlot slot);
    QNetworkReply *post(const QNetworkRequest &request, SingleSendBody *body, ReplySlot slot);
    void showNotification(int index);
    // Records this client as the one awaiting the provider's redirect and
    // opens the page in the system browser.
    void openAuthorization(const QUrl &url);
    // The verifier of the pending authorisation, which one redirect uses up.
    QString takeCodeVerifier();
    bool endedAsTooOld(const QString &uri);
    void providerRedirect(const QString &uri, const QString &tokenPath, int refusalHttpCode);
    QNetworkRequest buildPhase2Request(const QString &path, const QString &code) const;
    QNetworkRequest buildSignRequest(const QString &path, const QString &code, const QString &accessToken) const;
    void storeSeed(const QString &seed, qint32 expiresIn);
    bool opensInWebWindow(const QString &address) const;
    void reportLater(int httpCode, const Status &status);
    // Judge an answer of the exact or the range kind; a failure is logged
    // (the range kind under lead, with the reason phrase) and reported
    // through error. True when the answer failed.
    bool failedExactly(const ServiceAnswer &answer, ReplyJudge::ExactFailure failure);
    bool failedInRange(const ServiceAnswer &answer, ReplyJudge::StatusSource source, const char *lead);

    QString host;
    QJsonArray notifications;
    qint32 notificationIndex = 0;
    bool downloadPdf = true;
    QString uploadToken;
    QString uploadSigner;
    QString uploadHash;
    SignatureStandard uploadStandard = RAW;
    QString signatureCode;
    QString otpCode;
    QString signerSubjectDn;
    QPointer<QFile> uploadFile; // owned by the multipart body
    QString creditIdentifier;
    bool driverSign = false;
    // Lent from the pool of idle managers while a request of this client is
    // pending, and used by no other client meanwhile.
    QNetworkAccessManager *manager = nullptr;
    PscType psc;
    QString certificateType;
    QString codeVerifier;
    QString otpCertificate;
    // The gateway session a one-time-password page asked for.
    QPointer<SlotSocket> otpSession;
    // This client's cookies and its replies not yet finished.
    QNetworkCookieJar *cookieJar = nullptr;
    QList<QPointer<QNetworkReply>> pendingReplies;
    // A popup of this client (the credit question, the notice of granted
    // credits, a notification) waits for the user, who answers through its slots.
    bool answerAwaited = false;
    bool goesWhenSettled = false;
};

Q_DECLARE_METATYPE(SignatureStandard)
