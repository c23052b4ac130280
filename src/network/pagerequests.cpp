/*
 * Answers a page's token exchange, signature, certificate discovery and disconnection messages,
 * each result leaving through the answered signal. Messages enter at holdWhileSigning() and, when
 * not held, at serve(), which checks the access token and picks the method that completes the
 * answer. A signature request can outlast that call: it becomes m_batch, and signSlice() works it
 * off over several turns of the event loop. A non-null m_batch is what makes other requests wait;
 * once it is done, afterSignature() hands them back in order through resumed.
 */
#include "network/pagerequests.h"

#include "core/logging.h"
#include "crypto/errors.h"
#include "dao/connectiondao.h"
#include "dao/socertificatedao.h"
#include "network/holderidentifier.h"
#include "network/sessionwarnings.h"
#include "network/signaturebatch.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"

#include <QDebug>
#include <QJsonArray>
#include <QTimer>

namespace {

const QString kSignatureTitle = QStringLiteral("Erro ao realizar assinatura");
const QString kNoCertificate = QStringLiteral("There aren't available certificate");
// Page requests kept while a signature request is signed: far more than a
// page sends, bounded all the same.
const int kMaxWaiting = 64;
const qint64 kMaxWaitingBytes = 2 * SlotSocket::maxIncomingBytes;

// Base64 of exactly 32 bytes (a SHA-256 digest), nothing else.
bool isDigestText(const QString &hash)
{
    // Without the abort option the decoder skips characters outside the alphabet, so a text with
    // stray characters could still come out as 32 bytes. A missing hash reads as empty, decodes to
    // 0 bytes and is refused.
    const auto decoded = QByteArray::fromBase64Encoding(hash.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

} // namespace

// As a child of the session this object is deleted with it, so m_session is used without a check.
PageRequests::PageRequests(SlotSocket *session, SessionWarnings *warnings, std::function<bool()> ending)
    : QObject(session), m_session(session), m_warnings(warnings), m_ending(std::move(ending))
{
}

// Defined here because the header only forward-declares SignatureBatch, and QScopedPointer needs
// the complete type to delete it.
PageRequests::~PageRequests() = default;

// Completes and sends an answer. It works on its own copy, so request_id and payload must already
// be inserted when it is called.
void PageRequests::answerStatus(QJsonObject answer, int code, const QString &detail)
{
    answer.insert(QStringLiteral("status"), SlotSocket::statusPayload(code, detail));
    emit answered(answer);
}

// True means the caller is done with the message, whether it was queued or dropped. A message
// without a text "request" is left to the caller, and "/disconnect" passes so that a page can
// cancel while its signature is being made.
bool PageRequests::holdWhileSigning(const QJsonObject &message, qint64 size)
{
    const QJsonValue requestValue = message.value(QStringLiteral("request"));
    if (!m_batch || !requestValue.isString() || requestValue.toString() == QLatin1String("/disconnect"))
        return false;
    // Count and bytes are bounded separately: the 65th request is refused however short it is, and
    // a few large ones can fill the queue earlier. A total exactly at the byte bound still fits.
    if (m_waiting.size() >= kMaxWaiting || m_waitingBytes + size > kMaxWaitingBytes) {
        qWarning() << "Request dropped, too many wait for the signature request:" << shownPart(requestValue.toString());
        return true;
    }
    qDebug() << "Waits for the signature request: " << SlotSocket::redactedText(message);
    m_waiting.append({message, size});
    m_waitingBytes += size;
    return true;
}

void PageRequests::serve(const QJsonObject &message, const QString &name, const QString &requestId)
{
    // A missing token reads as an empty string, which equals m_accessToken before the exchange.
    // That is why the check below also asks for a non-empty issued token: otherwise a "/signature"
    // without a token would pass before "/token".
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
            presented == m_accessToken && (!m_accessToken.isEmpty() || name == QLatin1String("/disconnect"));
        if (!accepted) {
            answerStatus(answer, SlotSocket::GATEWAY_MESSAGE_REJECTED, QStringLiteral("Access token is invalid"));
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
        answerStatus(answer, SlotSocket::GATEWAY_MESSAGE_ACCEPTED, QString());
        qInfo() << "Disconnect request received";
        emit disconnectRequested();
    } else {
        // Reached only with the issued token, since the check above refuses an unknown name
        // without it first.
        qWarning() << "Request doesnt exists";
        emit answered(QJsonObject{
            {QStringLiteral("status"), SlotSocket::statusPayload(SlotSocket::GATEWAY_MESSAGE_INVALID_JSON,
                                                                 QStringLiteral("Request doesnt exists"))}});
    }
}

// Turns both ways of having no certificate, no chooser set yet or a CertificateError from the
// search, into false with a reason. Callers thus need no handler and choose their own status code;
// certificate is left as it was.
bool PageRequests::certificateFor(const QString &alias, CertificateDAO &certificate, QString &reason) const
{
    if (!m_certificates) {
        reason = kNoCertificate;
        return false;
    }
    try {
        certificate = m_certificates->findByAlias(alias);
    } catch (const CertificateError &e) {
        reason = e.message;
        return false;
    }
    return true;
}

// Compares the page's code, redirect address and verifier, in that order, with the connection
// request the session holds. A mismatch in one of them returns before a token is made.
void PageRequests::answerToken(QJsonObject answer, const QJsonObject &payload)
{
    const ConnectionRequest *request = m_session->connectionRequest();
    qDebug() << "Oauth token payload: " << SlotSocket::redactedText(payload);
    const QJsonObject code = payload.value(QStringLiteral("code")).toObject();
    const QString value = code.value(QStringLiteral("value")).toString();
    const QString verifier = code.value(QStringLiteral("verifier")).toString();
    const QString redirectUri = payload.value(QStringLiteral("redirect_uri")).toString();
    if (value != request->code) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_CODE, QStringLiteral("code param is invalid"));
        return;
    }
    if (redirectUri != request->redirectUri) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_REDIRECT_URI,
                     QStringLiteral("redirect_uri param is invalid"));
        return;
    }
    // The challenge came with the connection request and the verifier comes only now: hashing it
    // must reproduce the challenge, so knowing the code alone does not get a token.
    if (SlotSocket::hashBase64Url(verifier.toUtf8()) != request->codeChallenge) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_CODE_VERIFIER,
                     QStringLiteral("code_verifier param is invalid"));
        return;
    }
    CertificateDAO chosen;
    QString missing;
    // The empty alias asks for the certificate chosen in the session; its identifier goes into the
    // answer further down.
    if (!certificateFor(QString(), chosen, missing)) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_SIGNATURE, missing);
        return;
    }
    // Replaces an earlier token: "/token" needs none itself, so a repeated exchange is possible,
    // and requests with the former token are refused from then on. The connection's record, found
    // by its code, gets the same value.
    m_accessToken = SlotSocket::hashBase64Url(SlotSocket::randomToken().toLatin1());
    ConnectionDAO::updateAccessToken(request->code, m_accessToken);
    QJsonObject tokenPayload{{QStringLiteral("access_token"), m_accessToken},
                             {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                             {QStringLiteral("expires_in"), request->lifetime},
                             {QStringLiteral("scope"), signatureScopeName(request->scope)}};
    // Stays empty when the identifier is neither a valid CNPJ nor a valid CPF, which the test
    // below turns into an error answer.
    QString type;
    if (isValidCnpj(chosen.identifier))
        type = QStringLiteral("CNPJ");
    else if (isValidCpf(chosen.identifier))
        type = QStringLiteral("CPF");
    if (type.isEmpty()) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_CODE, QStringLiteral("Invalid CPF or CNPJ"));
        return;
    }
    tokenPayload.insert(QStringLiteral("authorized_identification_type"), type);
    tokenPayload.insert(QStringLiteral("authorized_identification"), chosen.identifier);
    answer.insert(QStringLiteral("payload"), tokenPayload);
    answerStatus(answer, SlotSocket::GATEWAY_MESSAGE_ACCEPTED, QString());
    emit tokenIssued();
}

// Checks scope, certificate and digests before a key is opened, then hands the work to a batch. It
// must not run while m_batch is set, because the reset() near its end would destroy the running
// batch unanswered; holdWhileSigning() is what keeps requests away until then.
void PageRequests::answerSignature(QJsonObject answer, const QJsonObject &payload)
{
    const QJsonArray hashes = payload.value(QStringLiteral("hashes")).toArray();
    const QString alias = payload.value(QStringLiteral("certificate_alias")).toString();
    qDebug() << "Oauth signature payload: " << hashes.size() << "hashes";
    // The limit is on the hashes of one request: one passes, two are refused. An empty list passes
    // too.
    if (m_session->connectionRequest()->scope == single_signature && hashes.size() > 1) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_NOT_SINGLE_SIGNATURE,
                     QStringLiteral("Access token is single_signature and the request has multiples hash to sign"));
        return;
    }
    CertificateDAO certificate;
    QString missing;
    if (!certificateFor(alias, certificate, missing)) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_SIGNATURE, missing);
        return;
    }
    // One bad digest refuses the whole request, so a page does not get signatures for part of its
    // list.
    for (const QJsonValue &element : hashes) {
        if (!isDigestText(element.toObject().value(QStringLiteral("hash")).toString())) {
            answerStatus(answer, SlotSocket::SIGNER_MESSAGE_INVALID_SIGNATURE, SignatureBatch::invalidRequestText());
            return;
        }
    }
    // One key per request, whatever the number of hashes.
    std::shared_ptr<UnlockedKey> key;
    if (!certificate.subject.isEmpty() && !hashes.isEmpty()) {
        try {
            key = m_certificates->openKey(certificate);
        } catch (const P11Error &e) {
            const QString last = opensslLastError().message;
            qWarning() << "Erro ao abrir a chave:" << e.message << last;
            answerStatus(answer, SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE,
                         e.message + QStringLiteral(" DEBUG ") + last);
            return;
        } catch (const PasswordError &e) {
            // The page gets a fixed text here, and the exception's own message goes only to the
            // log.
            qWarning() << "Erro ao abrir a chave:" << e.message;
            answerStatus(answer, SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE, SignatureBatch::keyMissingText());
            return;
        }
    }
    // A store key too is opened once for the whole request.
    std::optional<platform::PrivateKey> storeKey;
    // Reached with no key when the certificate has no subject or openKey() gave none; the system
    // store is then searched by serial number. An empty hash list opens neither key.
    if (!key && !hashes.isEmpty()) {
        qInfo() << "Windows SO sign of" << hashes.size() << "hashes with serial " << certificate.serial;
        storeKey = SOCertificateDAO().openKey(certificate.serial);
    }
    // From here isSigning() is true and later requests wait. The answer is kept beside the batch
    // because it already carries the request_id.
    m_batch.reset(new SignatureBatch(hashes, key, std::move(storeKey)));
    m_batchAnswer = answer;
    // The first slice runs at once, so a short request is answered before serve() returns.
    signSlice();
}

// The reason is used for the log only. Neither answered nor signatureFinished is emitted from
// here.
void PageRequests::drop(const char *reason)
{
    if (m_batch) {
        qInfo() << "Signature request dropped," << reason << ":" << m_batch->signedCount() << "of" << m_batch->size()
                << "signed, nothing sent";
        m_batch.reset();
    }
    if (!m_waiting.isEmpty()) {
        qInfo() << "Requests waiting behind it dropped:" << m_waiting.size();
        // List and byte total are cleared together; a leftover total would make holdWhileSigning()
        // refuse requests too early.
        m_waiting.clear();
        m_waitingBytes = 0;
    }
}

void PageRequests::signSlice()
{
    // drop() may have removed the batch while the timer's call was still pending.
    if (!m_batch)
        return;
    // Asked before each slice, so a session that starts closing between two slices stops the
    // signing at the next one.
    if (m_ending()) {
        drop("the connection is closing");
        return;
    }
    // About 50 ms a slice, then the event loop runs before the next. When a
    // turn of the loop itself takes long (windows drawn, files written), the
    // slice grows so that signing keeps most of the time.
    const qint64 turn = m_sliced ? m_turn.elapsed() : 0;
    // The slice is eight times the last turn, held between 50 and 250 ms: a turn of 3 ms gives 24,
    // raised to 50; 20 ms gives 160; 40 ms gives 320, cut to 250. The first slice has no turn to
    // measure and gets 50.
    const SignatureBatch::Progress progress = m_batch->signSlice(int(qBound<qint64>(50, 8 * turn, 250)));
    if (progress == SignatureBatch::Progress::More) {
        if (!m_sliced)
            qInfo() << "Signing" << m_batch->size() << "hashes in slices";
        m_sliced = true;
        // Started after the slice, so the next call measures the event loop's share and not the
        // signing.
        m_turn.start();
        // A zero timer lets the event loop run before the next slice. With this object as context,
        // the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, &PageRequests::signSlice);
        return;
    }
    // Taken out before the answer is sent, so that isSigning() is already false for whoever reacts
    // to it. The answer is moved to a local for the same reason: a request resumed below may start
    // a batch and fill m_batchAnswer again.
    QScopedPointer<SignatureBatch> done(m_batch.take());
    const QJsonObject answer = m_batchAnswer;
    m_batchAnswer = QJsonObject();
    if (m_sliced)
        qInfo() << "Signed" << done->signedCount() << "of" << done->size() << "hashes";
    m_sliced = false;
    if (progress == SignatureBatch::Progress::Failed) {
        // The reference points into the finished batch, which lives until this method returns.
        // Signatures made before the failure are not sent.
        const SignatureBatch::Failure &failure = done->failure();
        if (!failure.popup.isEmpty())
            m_warnings->show(failure.popup, true, kSignatureTitle);
        answerStatus(answer, failure.status, failure.detail);
    } else {
        QJsonObject signed_ = answer;
        signed_.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("signatures"), done->signatures()}});
        // The scope rule waits for the flag: set after the answer went out.
        answerStatus(signed_, SlotSocket::GATEWAY_MESSAGE_ACCEPTED, QString());
        m_signatureAnswered = true;
    }
    afterSignature();
}

void PageRequests::afterSignature()
{
    // What waited for the answer, in order: the session's expiry check, then
    // the page's later requests (one of which may start the next signature).
    emit signatureFinished();
    // A resumed signature request that needs more slices sets m_batch, which ends the loop; the
    // rest then waits for that batch. If it finishes at once, its own nested call empties the
    // queue and this loop finds nothing left.
    while (!m_batch && !m_waiting.isEmpty()) {
        // Entry and bytes are removed before the signal, because its receiver may come back into
        // this object and must find the queue consistent.
        const auto next = m_waiting.takeFirst();
        m_waitingBytes -= next.second;
        emit resumed(next.first);
    }
}

// Answers with a list of exactly one certificate, the named one or, for an empty alias, the chosen
// one. No key is opened for it.
void PageRequests::answerCertificateDiscovery(QJsonObject answer, const QJsonObject &payload)
{
    const QString alias = payload.value(QStringLiteral("certificate_alias")).toString();
    qDebug() << "Oauth certificate discovery payload: " << SlotSocket::redactedText(payload);
    CertificateDAO certificate;
    QString missing;
    if (!certificateFor(alias, certificate, missing)) {
        answerStatus(answer, SlotSocket::SIGNER_MESSAGE_CERTIFICATE_ERROR,
                     QStringLiteral("Certificate error: ") + missing);
        return;
    }
    if (alias.isEmpty())
        qInfo() << "certificado: " << certificate.common_name << certificate.type;
    const QJsonObject entry{{QStringLiteral("alias"), SlotCertificateToken::alias(certificate)},
                            {QStringLiteral("certificate"), certificate.certificate}};
    answer.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("certificates"), QJsonArray{entry}}});
    answerStatus(answer, SlotSocket::GATEWAY_MESSAGE_ACCEPTED, QString());
}
