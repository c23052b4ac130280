// Provider authorisation in the system browser, the providers' redirects,
// the token exchange and the one-time-password authorisation.
#include "network/zepclient.h"

#include "network/conexaomodel.h"
#include "core/config.h"
#include "core/logging.h"
#include "network/linkkinds.h"
#include "core/utils.h"
#include "network/slotsocket.h"
#include "network/zepclientsupport.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonValue>
#include <QNetworkReply>

using namespace ZepClientSupport;

namespace {

// The embedded page hands over this bare word in place of a redirect link, so endedAsTooOld
// compares it with the whole uri, case included.
const QString kIncompatibleVersion = QStringLiteral("incompatibleVersion");
const QString kUserDenied = QStringLiteral("user_denied");
const QString kOtpTitle = QStringLiteral("Tokenização");

// The 1001 inside the status stays the same for both browser flows. The separate code that
// providerRedirect emits beside it varies: 1001 for receiveOauthUri and 0 for
// receiveSignerOauthUri.
Status refusedStatus()
{
    return Status{1001, QStringLiteral("Erro durante o processo de Autorização"),
                  QStringLiteral("Autorização negada pelo PSC")};
}

// What a provider's redirect carries, read from its parsed query.
struct Redirect
{
    QString code;
    QString error;
    // Kept apart from the error text, because an error item with an empty value is still a refusal
    // and could not be told from no error by the text alone.
    bool hasError = false;

    // The first non-empty code and the first error win; later duplicates are skipped. Items
    // code=A, code=B and an error with no text give code A, hasError true and an empty error, so
    // granted() is false although a code is there.
    explicit Redirect(const QString &link)
    {
        for (const auto &item : linkQueryItems(link)) {
            if (item.first == QLatin1String("code") && code.isEmpty())
                code = item.second;
            else if (item.first == QLatin1String("error") && !hasError) {
                error = item.second;
                hasError = true;
            }
        }
    }
    // Only a redirect that carries a code and no error can be exchanged.
    bool granted() const { return !hasError && !code.isEmpty(); }
};

// The three null arguments are the receiver and its two slots, so the user's answer calls nothing
// here. For that reason answerAwaited is not set, and the client may be deleted while the window
// still shows.
void showOtpWarning(const QString &message, bool error)
{
    Utils::instance()->showWarning(message, error, kOtpTitle, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

void showOtpRefusal()
{
    showOtpWarning(QStringLiteral("Erro durante o processo de Autorização: \n\n")
                       + QStringLiteral("Autorização negada pelo PSC"),
                   true);
}

// Supplies the scheme's usual port when the address names none, so that an https address without a
// port equals the same one with 443 written out. Schemes other than https fall back to 80.
int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// The web window shows pages over https, or pages of the service this
// client talks to; an address of any other kind (another scheme, a plain
// http host) is not opened.
bool ZepClient::opensInWebWindow(const QString &address) const
{
    // Strict parsing makes a malformed address invalid instead of repairing it into something the
    // service did not send. QUrl also lowers the case of scheme and host, so the comparisons below
    // need no case handling.
    const QUrl page(address, QUrl::StrictMode);
    if (!page.isValid() || page.host().isEmpty())
        return false;
    if (page.scheme() == QLatin1String("https"))
        return true;
    // Scheme, host and port must all match. With a plain http service on port 8080, a page on the
    // same host that names no port counts as port 80 and is not opened.
    const QUrl service(host);
    return page.scheme() == service.scheme() && page.host() == service.host() && portOf(page) == portOf(service);
}

QString ZepClient::extractCode(const QString &link)
{
    return linkQueryItem(link, QStringLiteral("code"));
}

void ZepClient::openAuthorization(const QUrl &url)
{
    // Registered before the browser starts, so that a redirect that comes back quickly already
    // finds the client it belongs to. There is one such place in Config, so an authorisation begun
    // later by another client takes it over.
    Config::instance()->pendingOAuthClient = this;
    if (!QDesktopServices::openUrl(url))
        qWarning() << "The system browser could not be opened for the authorisation page";
}

// Ends the pending authorisation and hands out its verifier once; a second call returns an empty
// string. Several callers drop the result and use the call just to cancel.
QString ZepClient::takeCodeVerifier()
{
    // Another client may have registered itself since. Clearing the pointer without this check
    // would cut that client off from its own redirect.
    if (Config::instance()->pendingOAuthClient == this)
        Config::instance()->pendingOAuthClient = nullptr;
    const QString verifier = codeVerifier;
    codeVerifier.clear();
    return verifier;
}

// ---- Browser authorisations --------------------------------------------------

void ZepClient::authorize(PscType psc, QString loginHint, SignatureScope scope)
{
    qDebug() << "Oauth Authorize";
    const PkceCodes pkce = createPkceCodes();
    // Remembered because the exchange needs the provider again when the redirect arrives:
    // providerRedirect passes this member on to requestToken.
    this->psc = psc;
    // The verifier stays in the client and its challenge alone goes out in the browser address;
    // the token exchange later sends the verifier to prove that both came from one place. A second
    // call overwrites it, so a client carries one authorisation at a time.
    codeVerifier = pkce.verifier;
    // The name also picks the scope: SYN is sent signature_session whatever the caller asked for,
    // while other providers get the caller's scope.
    const QString name = pscName(psc);
    openAuthorization(
        buildUrl(host, signerPath, QStringLiteral("/authorize_app"),
                 {{QStringLiteral("response_type"), QStringLiteral("code")},
                  {QStringLiteral("code_challenge"), pkce.challenge},
                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                  {QStringLiteral("scope"),
                   name == QLatin1String("SYN") ? QStringLiteral("signature_session") : signatureScopeName(scope)},
                  {QStringLiteral("lifetime"), QStringLiteral("14400")},
                  {QStringLiteral("psc"), name},
                  {QStringLiteral("login_hint"), loginHint},
                  {QStringLiteral("signerVersion"), signerVersion()},
                  {QStringLiteral("client_id"), QString()},
                  {QStringLiteral("redirect_uri"), ownLink(QStringLiteral("/psc_cloud_import"))}}));
}

// Works like authorize, but carries the caller's prepare code and lifetime, passes the scope on
// without the exception for SYN, sends no signerVersion and names another redirect path.
void ZepClient::authorizeSigner(QString prepareCode, PscType psc, QString loginHint, qint32 lifetime,
                                SignatureScope scope)
{
    const PkceCodes pkce = createPkceCodes();
    this->psc = psc;
    codeVerifier = pkce.verifier;
    openAuthorization(buildUrl(host, signerPath, QStringLiteral("/authorize"),
                               {{QStringLiteral("response_type"), QStringLiteral("code")},
                                {QStringLiteral("prepare_code"), prepareCode},
                                {QStringLiteral("code_challenge"), pkce.challenge},
                                {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                {QStringLiteral("scope"), signatureScopeName(scope)},
                                {QStringLiteral("lifetime"), QString::number(lifetime)},
                                {QStringLiteral("psc"), pscName(psc)},
                                {QStringLiteral("login_hint"), loginHint},
                                {QStringLiteral("client_id"), QString()},
                                {QStringLiteral("redirect_uri"), ownLink(QStringLiteral("/psc_cloud_signer"))}}));
}

// ---- Providers' redirects ----------------------------------------------------

// The embedded page's word that the service refuses this version.
bool ZepClient::endedAsTooOld(const QString &uri)
{
    if (uri != kIncompatibleVersion)
        return false;
    qInfo() << "Incompatible version";
    // Cleared before the signal, because a directly connected receiver may start a new
    // authorisation at once, and clearing afterwards would throw away the new verifier.
    takeCodeVerifier();
    emit error(426, oldVersionStatus());
    return true;
}

void ZepClient::receiveOauthUri(QString uri)
{
    qDebug() << "receiveOauthUri";
    // Tested before the uri is treated as a link: the bare word holds neither code nor error and
    // would otherwise be reported as a provider's refusal, not as an outdated version.
    if (endedAsTooOld(uri))
        return;
    providerRedirect(uri, signerPath + QStringLiteral("/token_app"), 1001);
}

void ZepClient::receiveSignerOauthUri(QString uri)
{
    qDebug() << "Receive Signer Oauth uri: ";
    providerRedirect(uri, signerPath + QStringLiteral("/token"), 0);
}

// One redirect per authorisation: the verifier is used up here, whatever the
// redirect says, so a replayed link is never exchanged.
void ZepClient::providerRedirect(const QString &uri, const QString &tokenPath, int refusalHttpCode)
{
    // Asked before takeCodeVerifier, since that call ends the pending state. An unexpected
    // redirect returns without a signal, so receivers see no error for an authorisation they did
    // not start.
    if (!awaitsRedirect()) {
        qInfo() << "No provider authorisation is pending on this client; the redirect is ignored";
        return;
    }
    const QString verifier = takeCodeVerifier();
    const Redirect redirect(uri);
    if (!redirect.granted()) {
        qInfo() << "Autorização negada"
                << "- error:" << redirect.error;
        emit error(refusalHttpCode, refusedStatus());
        return;
    }
    qDebug() << "Receive Oauth uri: ";
    requestToken(tokenPath, redirect.code, verifier, psc);
}

// ---- Token exchange ------------------------------------------------------------

void ZepClient::requestToken(QString path, QString code, QString codeVerifier, PscType psc)
{
    // Stored for oauthTokenFinished, which judges the answer by provider and is given nothing but
    // the reply.
    this->psc = psc;
    const QString name = pscName(psc);
    qDebug() << "Oauth Token."
             << "path:" << path << " - Psc: " << name;
    // The base path is empty because the callers' path already begins with signerPath. The
    // codeVerifier sent is the parameter, which hides the member of that name; on the redirect's
    // way here the member has already been cleared.
    post(formRequest(buildUrl(host, QString(), path)),
         formBody({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("code_verifier"), codeVerifier},
                   {QStringLiteral("psc"), name},
                   {QStringLiteral("client_id"), QString()},
                   {QStringLiteral("client_secret"), QString()}}),
         &ZepClient::oauthTokenFinished);
}

void ZepClient::oauthTokenFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    qDebug() << "Oauth token Finished";
    // Parsed before the verdict is known, because the failure log below takes the service's error
    // fields from the same record.
    const TokenResponse token = ServiceRecords::parseTokenResponse(answer.json);
    const ReplyVerdict verdict = ReplyJudge::tokenContent(answer, pscName(psc));
    if (!verdict.success) {
        qInfo() << "Error: " << answer.errorText << "Error title: " << shownPart(token.error)
                << "Error description: " << shownPart(token.error_description)
                << "Error uri: " << shownPart(token.error_uri) << "HTTP status:" << answer.httpCode;
        emit error(answer.httpCode, verdict.status);
        return;
    }
    // This is the signal that shares its name with the slot; the TokenResponse argument selects
    // it.
    emit oauthTokenFinished(token);
}

// ---- One-time-password authorisation -----------------------------------------

void ZepClient::authorizeOtp(QString psc, QString loginHint, QString certificate, SignatureScope scope)
{
    qDebug() << "Oauth Authorize OTP";
    const PkceCodes pkce = createPkceCodes();
    qDebug() << "psc: " << psc;
    this->psc = PscType(psc);
    // Decided here from the provider's text and held until storeSeed writes it to Config beside
    // the seed. Any name other than the one tested counts as HSM.
    certificateType = psc == QLatin1String("OSMIRANDEL_SIGNER") ? QStringLiteral("A1") : QStringLiteral("HSM");
    codeVerifier = pkce.verifier;
    // The encoded form is what the member holds: it goes into this request, into requestTokenOtp
    // and into Config. The padding is kept, and encodeItems turns its equals signs into %3D.
    otpCertificate = base64Url(certificate.toUtf8(), true);
    get(QNetworkRequest(buildUrl(host, signerPath, QStringLiteral("/authorize_otp_app"),
                                 {{QStringLiteral("response_type"), QStringLiteral("code")},
                                  {QStringLiteral("code_challenge"), pkce.challenge},
                                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                  {QStringLiteral("scope"), signatureScopeName(scope)},
                                  {QStringLiteral("lifetime"), QString::number(Config::otpLifetime())},
                                  {QStringLiteral("psc"), psc},
                                  {QStringLiteral("login_hint"), loginHint},
                                  {QStringLiteral("certificate"), otpCertificate},
                                  {QStringLiteral("signerVersion"), signerVersion()},
                                  {QStringLiteral("client_id"), QString()}})),
        &ZepClient::OTPAuthFinished);
}

// The answer leads one of four ways: a failure is emitted as an error, a page that may not be
// shown ends in a refusal, a page that may is opened, and without a page the seed is expected in
// the answer itself.
void ZepClient::OTPAuthFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    qDebug() << "OTPAuthFinished";
    const QJsonValue page = answer.json.value(QStringLiteral("oauth_url"));
    // A page address counts only in a 200 answer, so one inside a failing answer is neither opened
    // nor reported as refused.
    const bool pageGiven = answer.httpCode == 200 && page.isString();
    const bool pageOpens = pageGiven && opensInWebWindow(page.toString());
    // Only the page's redirect still needs the verifier.
    if (!pageOpens)
        takeCodeVerifier();
    if (failedExactly(answer, ReplyJudge::ExactFailure::ErrorText))
        return;
    if (pageGiven && !pageOpens) {
        qInfo() << "The authorisation page is neither https nor the service's own; it is not opened";
        showOtpRefusal();
        emit otpNotGranted();
        return;
    }
    if (pageOpens) {
        // The flow continues in receiveOauthUriOTP or windowClosed, connected by signature text,
        // so renaming either slot or changing its parameters must be repeated here. Until one of
        // them runs, the verifier stays stored.
        Utils::instance()->webViewAuthorize(page.toString(), this, SLOT(receiveOauthUriOTP(QString)),
                                            SLOT(windowClosed()), false);
        return;
    }
    const QString seed = ServiceRecords::textMember(answer.json, QStringLiteral("otp_seed"));
    if (seed.isEmpty()) {
        // Storing an empty seed would show codes that no service accepts.
        qInfo() << "The authorisation answer carries neither a seed nor an authorisation page";
        // The code is the answer's own, so an accepted answer that lacks a seed reaches receivers
        // as an error with a successful HTTP code. They must go by the signal, not by the number.
        emit error(answer.httpCode, Status{answer.httpCode, QString(),
                                           QStringLiteral("O serviço não enviou a semente da senha temporária.")});
        return;
    }
    storeSeed(seed, ServiceRecords::intMember(answer.json, QStringLiteral("expires_in")));
}

// Joins the answer's seed and lifetime with what earlier steps left in members: certificate and
// type from authorizeOtp, the code from requestTokenOtp.
void ZepClient::storeSeed(const QString &seed, qint32 expiresIn)
{
    Config::instance()->setTotpInfo(seed, QString::number(expiresIn), otpCertificate, certificateType, otpCode);
}

void ZepClient::receiveOauthUriOTP(QString uri)
{
    qDebug() << "receiveOauthUriOTP";
    if (endedAsTooOld(uri))
        return;
    const Redirect redirect(uri);
    // Tests hasError and not granted(), since a gateway link is handled below without looking at
    // its code. Coming first, this also keeps a redirect that reports an error from opening a
    // connection.
    if (redirect.hasError) {
        qDebug() << "Autorização negada"
                 << "- error:" << redirect.error;
        takeCodeVerifier();
        showOtpRefusal();
        emit otpNotGranted();
        return;
    }
    qDebug() << "Receive Oauth uri: ";
    if (isOtpRedirectLink(uri)) {
        // The service asks for a gateway connection; it lives on by itself,
        // listed nowhere, so the withdrawal ends it through otpSession.
        takeCodeVerifier();
        ConexaoModel model;
        otpSession = model.createSocketInternal(uri);
        return;
    }
    if (!awaitsRedirect()) {
        qInfo() << "No one-time-password authorisation is pending on this client; the redirect is ignored";
        return;
    }
    // Taken before the code is examined, so that a redirect without a code ends the authorisation
    // as well.
    const QString verifier = takeCodeVerifier();
    if (redirect.code.isEmpty()) {
        qDebug() << "Autorização negada"
                 << "- the redirect carries no code";
        showOtpRefusal();
        emit otpNotGranted();
        return;
    }
    requestTokenOtp(signerPath + QStringLiteral("/token_otp_app"), redirect.code, verifier, psc);
}

void ZepClient::windowClosed()
{
    // A redirect that still arrives after the window closed then finds nothing pending. The 10
    // emitted next lies outside the HTTP status range and cannot be mistaken for an answer of the
    // service.
    takeCodeVerifier();
    emit error(10, Status{10, QString(), QStringLiteral("Janela de comunicação com o PSC fechada pelo usuário")});
}

void ZepClient::requestTokenOtp(QString path, QString code, QString codeVerifier, PscType psc)
{
    this->psc = psc;
    qDebug() << "Oauth Token OTP."
             << "path:" << path << " - Psc: " << pscName(psc);
    const QUrl url = buildUrl(host, QString(), path);
    qDebug() << "url: " << url;
    // Saved when the request is sent because storeSeed needs it once the answer is in. Config
    // keeps it with the seed, and invalidateOtp uses the stored code to find the connection to
    // remove.
    otpCode = code;
    post(formRequest(url),
         formBody({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("code_verifier"), codeVerifier},
                   {QStringLiteral("client_id"), QString()},
                   {QStringLiteral("psc"), pscName(psc)},
                   {QStringLiteral("lifetime"), QStringLiteral("30")},
                   {QStringLiteral("certificate"), otpCertificate}}),
         &ZepClient::oauthTokenOTPFinished);
}

void ZepClient::oauthTokenOTPFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    qDebug() << "Oauth token OTP Finished";
    const ReplyVerdict verdict = ReplyJudge::seedContent(answer);
    if (verdict.success) {
        storeSeed(ServiceRecords::textMember(answer.json, QStringLiteral("otp_seed")),
                  ServiceRecords::intMember(answer.json, QStringLiteral("expires_in")));
        showOtpWarning(QStringLiteral("Tokenização realizada com sucesso!"), false);
        return;
    }
    qInfo() << "Error: " << answer.errorText << "json: " << shownPart(answer.body);
    // This failure alone gets a window naming the provider; the others are logged. All of them
    // reach otpNotGranted, and none emits the error signal.
    if (verdict.status.name == QLatin1String("TIMEOUT")) {
        showOtpWarning(QStringLiteral("Erro ao fazer a tokenização:\n A autenticação no serviço ") + pscName(psc)
                           + QStringLiteral(" está fora do ar. Entre em contato com o fornecedor.\n"),
                       true);
    }
    emit otpNotGranted();
}

void ZepClient::invalidateOtp()
{
    qDebug() << "Invalidate OTP";
    Config *config = Config::instance();
    // The cast yields null when Config holds no model or an object of another type, and the
    // removal is then skipped.
    if (auto *connections = qobject_cast<ConexaoModel *>(config->conexaoModel))
        connections->removeSocket(config->totpCode());
    // Covers the connection opened by receiveOauthUriOTP, which the model's list does not hold.
    // Dropping the pointer keeps a second withdrawal from sending the disconnect again.
    if (otpSession) {
        otpSession->sendDisconnect(QStringLiteral("closed_by_user"));
        otpSession = nullptr;
    }
    // Certificate and seed come from Config, not from this client's members, so a client that did
    // not do the enrolment can withdraw it too.
    post(formRequest(buildUrl(host, signerPath, QStringLiteral("/invalidate_otp_app"))),
         formBody({{QStringLiteral("certificate"), config->totpCertificate()},
                   {QStringLiteral("seed"), config->totpSeed()}}),
         &ZepClient::OTPInvalidateFinished);
}

void ZepClient::OTPInvalidateFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    // Asked first so that the body is not cut and formatted when debug lines are off. The answer
    // is logged and nothing more: no signal tells whether the withdrawal succeeded.
    if (debugLinesWritten())
        qDebug() << "OTP Invalidate Finished"
                 << "json: " << shownPart(answer.body);
}
