/*
 * Sends the client's requests to the service and turns the answers into signals or windows.
 * Requests pass through track, which lists the reply as pending and, when it finishes, hands it to
 * the member function chosen at the call. That function reads the reply into a ServiceAnswer, lets
 * ReplyJudge decide on it and then emits a result or an error. The network manager is borrowed
 * from ManagerPool while replies are pending, whereas the cookies stay with the client. A client
 * told to go when settled deletes itself once no reply is pending and no window awaits an answer,
 * so code that shows a window with slots of this client must set answerAwaited, and those slots
 * must clear it.
 */
#include "network/zepclient.h"

#include "core/config.h"
#include "core/logging.h"
#include "core/startup.h"
#include "core/utils.h"
#include "network/managerpool.h"
#include "network/singlesendbody.h"
#include "network/zepclientsupport.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRandomGenerator>

const QString ZepClient::signerPath = QStringLiteral("/zep/signer");
const QString ZepClient::applicationPath = QStringLiteral("/zep/restful/application");

namespace ZepClientSupport {

QString signerVersion()
{
    return QStringLiteral(OSM_VERSION);
}

// Shared by the embedded page's refusal and by getClientTokenFinished, so both show the same text.
// 426 is HTTP's Upgrade Required.
Status oldVersionStatus()
{
    return Status{426, QString(),
                  QStringLiteral("Não é possível executar a ação porque a versão deste aplicativo está muito antiga. "
                                 "Por favor, atualize para a mais atual e repita o procedimento.")};
}

// Nothing is put between host and path, so the path must begin with a slash.
QString ownLink(const QString &path)
{
    return QStringLiteral("zep://") + linkHost() + path;
}

QNetworkRequest formRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    return request;
}

QNetworkRequest jsonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

QByteArray bearer(const QString &accessToken)
{
    return "Bearer " + accessToken.toUtf8();
}

} // namespace ZepClientSupport

using namespace ZepClientSupport;

namespace {
// One hook for the whole process, shared by the clients. As a local static it is built on first
// use, so it exists however early it is set.
SignatureRetryHook &retryHook()
{
    static SignatureRetryHook hook;
    return hook;
}

} // namespace

QString signatureStandardName(SignatureStandard standard)
{
    // There is no default case, so a compiler can warn when a new standard is left out. A value
    // outside the enumeration falls through to Unknown.
    switch (standard) {
    case RAW:
        return QStringLiteral("RAW");
    case CADES:
        return QStringLiteral("CADES");
    case PADES:
        return QStringLiteral("PADES");
    }
    return QStringLiteral("Unknown");
}

ZepClient::ZepClient(QString host, QObject *parent) : QObject(parent)
{
    // The signals' types by name, for connections by signature text: once a process.
    static const bool typesRegistered = [] {
        ServiceRecords::registerTypes();
        qRegisterMetaType<SignatureStandard>("SignatureStandard");
        qRegisterMetaType<TransactionSignature>("TransactionSignature");
        qRegisterMetaType<QList<TransactionSignature>>("QList<TransactionSignature>");
        return true;
    }();
    Q_UNUSED(typesRegistered)

    this->host = host.isEmpty() ? Config::instance()->host() : host;
    connect(Config::instance(), SIGNAL(hostChanged()), this, SLOT(updateHost()));
    cookieJar = new QNetworkCookieJar(this);
}

ZepClient::~ZepClient()
{
    // What this client still waits for ends with it; the manager, idle
    // again, serves the next client.
    abortPending();
}

// Drops the outstanding requests without calling their slots, then returns the manager. Used by
// the destructor and by giveUp.
void ZepClient::abortPending()
{
    for (const QPointer<QNetworkReply> &reply : qAsConst(pendingReplies)) {
        // The list holds guarded pointers, which turn null when a reply is destroyed elsewhere.
        if (!reply)
            continue;
        // Must come before abort, which emits finished at once: the handler in track would
        // otherwise change the list during this loop and call a slot of a client that is going
        // away.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // Emptied before the next call, because giveBackIdleManager keeps the manager as long as the
    // list has entries.
    pendingReplies.clear();
    giveBackIdleManager();
}

void ZepClient::giveUp()
{
    // Cuts all receivers off from this client's signals first, so that nothing done below can
    // reach them.
    disconnect();
    Utils::instance()->closePopupsOf(this);
    answerAwaited = false;
    abortPending();
    deleteLater();
}

// The request to go is remembered: a client still busy now is deleted later, by whichever step
// ends its last wait.
void ZepClient::goWhenSettled()
{
    goesWhenSettled = true;
    goIfSettled();
}

void ZepClient::goIfSettled()
{
    // Deletion is deferred because the callers are still running inside this object. A request or
    // window started in the meantime makes the test fail, and the client stays until that has
    // ended too.
    if (goesWhenSettled && pendingReplies.isEmpty() && !answerAwaited)
        deleteLater();
}

QNetworkAccessManager *ZepClient::network()
{
    // Borrowed at the first request and kept for others that overlap it; after giveBackIdleManager
    // the next request borrows again.
    if (!manager)
        manager = ManagerPool::take();
    return manager;
}

void ZepClient::giveBackIdleManager()
{
    // A manager with a reply still running must not go to another client, so it is returned when
    // the last one has ended.
    if (!manager || !pendingReplies.isEmpty())
        return;
    ManagerPool::giveBack(manager);
    manager = nullptr;
}

// Replaces the host even if another was passed to the constructor: that one holds until Config
// reports a change. Requests already sent are not affected.
void ZepClient::updateHost()
{
    host = Config::instance()->host();
}

// ---- Encodings -------------------------------------------------------------

QByteArray ZepClient::encodeItems(const QueryItems &items)
{
    // Serves both addresses and form bodies. Names and values are encoded apart, so separators
    // inside them survive: scope with "a b" and x with "1&2" become scope=a%20b&x=1%262. A space
    // turns into %20, not a plus sign.
    QByteArray out;
    for (const auto &item : items) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    return out;
}

QByteArray ZepClient::jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Uses the alphabet with - and _ in place of + and /. For 32 bytes the result has 43 characters
// without padding and 44 with it.
QString ZepClient::base64Url(const QByteArray &bytes, bool padding)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padding)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

QUrl ZepClient::buildUrl(const QString &host, const QString &basePath, const QString &path, const QueryItems &items)
{
    // The three parts are joined as they are, so each path has to bring its own leading slash.
    QUrl url(host + basePath + path, QUrl::TolerantMode);
    // The query is already percent-encoded, and strict mode takes it as it stands. Without items
    // no query is set, so the address gets no trailing question mark.
    if (!items.isEmpty())
        url.setQuery(QString::fromLatin1(encodeItems(items)), QUrl::StrictMode);
    return url;
}

QString ZepClient::pkceChallenge(const QString &verifier)
{
    // The hash runs over the verifier's text, not over the random bytes behind it, because the
    // text is what the service receives and hashes for its comparison. Base64url text is plain
    // ASCII, so toLatin1 loses nothing.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256), false);
}

PkceCodes ZepClient::createPkceCodes()
{
    // The array starts uninitialised and is filled as eight 32-bit numbers. A size that is not a
    // multiple of four would leave its last bytes unset. 32 bytes give a verifier of 43
    // characters, the shortest PKCE allows.
    QByteArray random(32, Qt::Uninitialized);
    // system() draws from the operating system's generator; a seeded generator could make the
    // verifier predictable.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    PkceCodes codes;
    codes.verifier = base64Url(random, false);
    codes.challenge = pkceChallenge(codes.verifier);
    return codes;
}

// ---- Starting requests -----------------------------------------------------

QNetworkReply *ZepClient::track(QNetworkReply *reply, ReplySlot slot, qint64 limit)
{
    AnswerBound::watch(reply, limit);
    pendingReplies.append(reply);
    // With this client as context, the connection ends when the client is destroyed, so the
    // handler cannot run on a deleted object.
    connect(reply, &QNetworkReply::finished, this, [this, reply, slot]() {
        // Taken off first: the slot may start the client's next request.
        pendingReplies.removeAll(reply);
        keepCookies(reply);
        // Before the slot, so that the request it leads to, of this client or
        // of the next, takes the manager whose connection has just been freed.
        giveBackIdleManager();
        (this->*slot)(reply);
        // Follows the slot, which still reads the reply, and is deferred because the reply is in
        // the middle of emitting its own signal.
        reply->deleteLater();
        // Comes last, so that a request or window the slot has just started still keeps the client
        // alive.
        goIfSettled();
    });
    return reply;
}

QNetworkRequest ZepClient::withOwnCookies(QNetworkRequest request) const
{
    // The manager's jar stays empty, as it serves one client after another;
    // each client sends and keeps its own cookies.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const QList<QNetworkCookie> cookies = cookieJar->cookiesForUrl(request.url());
    if (!cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    return request;
}

void ZepClient::keepCookies(QNetworkReply *reply)
{
    // Automatic saving is turned off in withOwnCookies, so the answer's cookies would be lost if
    // they were not copied into the client's jar here.
    const auto cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (!cookies.isEmpty())
        cookieJar->setCookiesFromUrl(cookies, reply->url());
}

QNetworkReply *ZepClient::get(const QNetworkRequest &request, ReplySlot slot, qint64 limit)
{
    return track(network()->get(withOwnCookies(request)), slot, limit);
}

QNetworkReply *ZepClient::post(const QNetworkRequest &request, const QByteArray &body, ReplySlot slot)
{
    return post(request, new SingleSendBody(body), slot);
}

QNetworkReply *ZepClient::post(const QNetworkRequest &request, SingleSendBody *body, ReplySlot slot)
{
    // Sent once: a connection lost before the answer is reported, not retried.
    return track(SingleSendBody::post(network(), withOwnCookies(request), body), slot);
}

// A failure found before anything was sent reaches the receivers as a
// later event, like every answer, so a caller's next step runs first.
void ZepClient::reportLater(int httpCode, const Status &status)
{
    // The code and status are copied into the call, and with this client as context the event is
    // dropped if the client is destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this, httpCode, status]() { emit error(httpCode, status); }, Qt::QueuedConnection);
}

// Returns true when the answer was a failure; the error signal has then already been emitted, and
// the caller must just return, or receivers would hear of one request twice.
bool ZepClient::failedExactly(const ServiceAnswer &answer, ReplyJudge::ExactFailure failure)
{
    const ReplyVerdict verdict = ReplyJudge::exact(answer, failure);
    if (verdict.success)
        return false;
    qDebug() << "error: " << answer.errorText;
    emit error(answer.httpCode, verdict.status);
    return true;
}

// Same contract as failedExactly, but judged by ReplyJudge::range, with the lead opening the log
// line.
bool ZepClient::failedInRange(const ServiceAnswer &answer, ReplyJudge::StatusSource source, const char *lead)
{
    const ReplyVerdict verdict = ReplyJudge::range(answer, source);
    if (verdict.success)
        return false;
    qInfo() << lead << shownPart(answer.reasonPhrase);
    emit error(answer.httpCode, verdict.status);
    return true;
}

// ---- Notifications ---------------------------------------------------------

void ZepClient::getNotification()
{
    qDebug() << "Doing getNotification";
    const QUrl url = buildUrl(host, signerPath, QStringLiteral("/notification"),
                              {{QStringLiteral("machineId"), Config::instance()->getMachineId()},
                               {QStringLiteral("version"), signerVersion()},
                               {QStringLiteral("platform"), QStringLiteral("WINDOWS")}});
    get(formRequest(url), &ZepClient::notificationFinished);
}

void ZepClient::notificationFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (debugLinesWritten())
        qDebug() << "response: " << shownPart(answer.body);
    // A failed answer ends quietly here: notifications were not asked for by the user, so no error
    // is emitted.
    if (!ReplyJudge::notificationContent(answer).success)
        return;
    // Kept in a member because the windows appear one after another, each opened by the answer to
    // the one before. A missing or mistyped member gives an empty array, and nothing is shown.
    notifications = answer.json.value(QStringLiteral("notifications")).toArray();
    notificationIndex = 0;
    if (!notifications.isEmpty())
        showNotification(0);
}

void ZepClient::nextNotification()
{
    // Cleared first and set again by showNotification if another one follows. With two entries,
    // the first answer moves the index to 1 and shows the second; the next moves it to 2, shows
    // nothing and lets the client go if it was asked to.
    answerAwaited = false;
    ++notificationIndex;
    if (notificationIndex < notifications.size())
        showNotification(notificationIndex);
    goIfSettled();
}

void ZepClient::showNotification(int index)
{
    const QJsonObject item = notifications.at(index).toObject();
    // Set before the window is requested: if it were answered before the call returned, setting
    // the flag afterwards would leave the client waiting for good. Both buttons lead to
    // nextNotification, so either one moves on.
    answerAwaited = true;
    Utils::instance()->showWarning(ServiceRecords::textMember(item, QStringLiteral("message")), false,
                                   ServiceRecords::textMember(item, QStringLiteral("title")), this,
                                   SLOT(nextNotification()), SLOT(nextNotification()), false, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

// ---- Client token and certificate discovery --------------------------------

void ZepClient::getClientToken(QString psc)
{
    qInfo() << "Solicitando Client Token";
    // The token request names this provider NEOID; other names are sent unchanged.
    if (psc == QLatin1String("SERPROID"))
        psc = QStringLiteral("NEOID");
    post(formRequest(buildUrl(host, signerPath, QStringLiteral("/client_token_app"))),
         formBody({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                   {QStringLiteral("signerVersion"), signerVersion()},
                   {QStringLiteral("client_id"), QString()},
                   {QStringLiteral("client_secret"), QString()},
                   {QStringLiteral("psc"), psc}}),
         &ZepClient::getClientTokenFinished);
}

void ZepClient::getClientTokenFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    // Tested before the general judgement, so that the user is told to update instead of seeing a
    // generic failure.
    if (answer.httpCode == 426) {
        emit error(426, oldVersionStatus());
        return;
    }
    if (failedExactly(answer, ReplyJudge::ExactFailure::ErrorText))
        return;
    qInfo() << "Client token recuperado";
    emit getClientTokenFinished(ServiceRecords::textMember(answer.json, QStringLiteral("access_token")));
}

void ZepClient::certificateDiscovery(QString accessToken)
{
    qInfo() << "Iniciando descoberta de certificados";
    QNetworkRequest request = jsonRequest(buildUrl(host, applicationPath, QStringLiteral("/certificate-discovery")));
    request.setRawHeader("authorization", bearer(accessToken));
    get(request, &ZepClient::certificateDiscoveryFinished);
}

void ZepClient::certificateDiscoveryFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (debugLinesWritten())
        qDebug() << "response: " << shownPart(answer.body);
    if (failedExactly(answer, ReplyJudge::ExactFailure::BodyStatus))
        return;
    const QList<PSCCertificate> certificates = ServiceRecords::parsePSCCertificates(answer.json);
    qInfo() << "Descoberta de certificados finalizada";
    emit certificateDiscoveryFinished(certificates);
}

// ---- Credits -----------------------------------------------------------------

void ZepClient::getAmountCredits(QString identifier)
{
    qInfo() << "getAmountCredits for idenfier: " << identifier;
    post(jsonRequest(buildUrl(host, signerPath, QStringLiteral("/amount_credit"))),
         jsonBody({{QStringLiteral("identifiers"), QJsonArray{identifier}}}), &ZepClient::getAmountCreditsFinished);
}

void ZepClient::getAmountCreditsFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    // An info line: the balance is always logged, cut as every answer is.
    qInfo() << "getAmountCreditsFinished" << shownPart(answer.body);
    if (failedInRange(answer, ReplyJudge::StatusSource::WholeBody, "getAmountCredits error"))
        return;
    qInfo() << "getAmountCredits success";
    // One identifier was asked about, so the first entry is the one read. A missing or empty list
    // ends up as an empty object, not as a failure.
    const QJsonObject first = answer.json.value(QStringLiteral("credits")).toArray().at(0).toObject();
    const qint32 usage = ServiceRecords::intMember(first, QStringLiteral("usage"));
    const qint32 limit = ServiceRecords::intMember(first, QStringLiteral("limit"));
    // Credits are left only when the limit exceeds the usage: limit 10 with usage 9 gives true,
    // with usage 10 gives false. The subtraction runs in 64 bits because extreme 32-bit values
    // could overflow.
    emit getAmountCreditsFinished(qint64(limit) - qint64(usage) > 0);
}

void ZepClient::askReleaseCredit(QString identifier, bool driverSign)
{
    qInfo() << "Entering em askReleaseCredit for identifier :" << identifier;
    // Kept for later steps: releaseCredit sends the identifier, the success notice shows it, and
    // driverSign decides in retrySignature who repeats the signature.
    creditIdentifier = identifier;
    this->driverSign = driverSign;
    answerAwaited = true;
    Utils::instance()->showWarning(
        QStringLiteral("O usuário ") + identifier + QStringLiteral(" não possui créditos para realizar a assinatura."),
        true, QStringLiteral("Créditos insuficientes"), this, SLOT(releaseCredit()), SLOT(declineCredit()), true,
        QStringLiteral("Solicitar Créditos"), QStringLiteral("Ok"));
}

// "Ok" (or the title bar) leaves the signature abandoned; whoever waits on
// it learns so.
void ZepClient::declineCredit()
{
    qInfo() << "Credit request declined by the user";
    // Cleared before the signal, so that a receiver calling goWhenSettled in response finds the
    // client settled.
    answerAwaited = false;
    emit creditDeclined();
    goIfSettled();
}

void ZepClient::releaseCredit()
{
    // No goIfSettled is needed here, because the request posted below keeps the client alive until
    // its answer has been handled.
    answerAwaited = false;
    Utils::instance()->showLoading(QStringLiteral("Aguarde"), QStringLiteral("Liberando créditos"));
    qDebug() << "Entering releaseCredit";
    post(formRequest(buildUrl(host, signerPath, QStringLiteral("/request_credit"))),
         formBody({{QStringLiteral("identifier"), creditIdentifier}}), &ZepClient::releaseCreditFinished);
}

void ZepClient::releaseCreditFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    // The loading window is this request's own: it closes whatever the answer,
    // so that an error shown next is not left behind it.
    Utils::instance()->closeLoadingDialog();
    if (failedInRange(answer, ReplyJudge::StatusSource::WholeBody, "releaseCredit error"))
        return;
    qInfo() << "credits added";
    // Holds the client for the retry: its reply has already left the pending list, so without the
    // flag it could be deleted while the notice is open.
    answerAwaited = true;
    // No reject button shows; the title bar's close only ends the wait.
    Utils::instance()->showWarning(QStringLiteral("Créditos foram adicionados com sucesso para o usuário ")
                                       + creditIdentifier + QStringLiteral(". Tente assinar novamente."),
                                   false, QStringLiteral("Créditos adicionados"), this, SLOT(doRetrySignature()),
                                   SLOT(creditNoticeClosed()), false, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}

void ZepClient::creditNoticeClosed()
{
    answerAwaited = false;
    goIfSettled();
}

void ZepClient::setSignatureRetryHook(SignatureRetryHook hook)
{
    retryHook() = std::move(hook);
}

// The argument is ignored. The retry runs before goIfSettled, so requests it starts on this client
// are counted first.
void ZepClient::doRetrySignature(bool)
{
    answerAwaited = false;
    retrySignature();
    goIfSettled();
}

void ZepClient::retrySignature()
{
    qInfo() << "Should handle as driverSign: " << driverSign;
    // A signature asked for by the driver is repeated by whoever receives the signal; a local one
    // goes through the hook.
    if (driverSign) {
        qDebug() << "emit driverReleaseCredit";
        emit driverReleaseCredit(true);
        return;
    }
    // Both functions must be set before either is called, since the first supplies the document
    // and the second signs it.
    const SignatureRetryHook &hook = retryHook();
    if (!hook.document || !hook.signLocalDoc) {
        qWarning() << "No signature controller to retry the signature with";
        return;
    }
    // Asked for at the moment of the retry, so the document is the one the hook names now, not one
    // remembered from the first attempt.
    const QUrl document = hook.document();
    qInfo() << "Do retry of signature with fileURL: " << document;
    hook.signLocalDoc(document);
}

// Accepts a null pointer, and closes the file without deleting it, so ownership stays where it
// was.
void ZepClient::closeDevice(QFile *file)
{
    if (file)
        file->close();
}
