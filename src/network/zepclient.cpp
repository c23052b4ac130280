#include "network/zepclient.h"

#include "core/config.h"
#include "network/replyjudge.h"
#include "core/utils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

const QString ZepClient::signerPath = QStringLiteral("/zep/signer");
const QString ZepClient::applicationPath = QStringLiteral("/zep/restful/application");

namespace {
const char *const kVersion = OSM_VERSION;
}

ZepClient::ZepClient(QString host, QObject *parent) : QObject(parent)
{
    ServiceRecords::registerTypes();
    qRegisterMetaType<SignatureStandard>("SignatureStandard");
    qRegisterMetaType<TransactionSignature>("TransactionSignature");
    qRegisterMetaType<QList<TransactionSignature>>("QList<TransactionSignature>");

    this->host = host.isEmpty() ? Config::instance()->host() : host;
    connect(Config::instance(), SIGNAL(hostChanged()), this, SLOT(updateHost()));
    manager = new QNetworkAccessManager(this);
}

void ZepClient::updateHost()
{
    host = Config::instance()->host();
}

// ---- Encodings -------------------------------------------------------------

QByteArray ZepClient::encodeItems(const QueryItems &items)
{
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

QString ZepClient::base64Url(const QByteArray &bytes, bool padding)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padding)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

QUrl ZepClient::buildUrl(const QString &host, const QString &basePath, const QString &path, const QueryItems &items)
{
    QUrl url(host + basePath + path, QUrl::TolerantMode);
    if (!items.isEmpty())
        url.setQuery(QString::fromLatin1(encodeItems(items)), QUrl::StrictMode);
    return url;
}

QString ZepClient::pkceChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256), false);
}

PkceCodes ZepClient::createPkceCodes()
{
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    PkceCodes codes;
    codes.verifier = base64Url(random, false);
    codes.challenge = pkceChallenge(codes.verifier);
    return codes;
}

// ---- Starting requests -----------------------------------------------------

void ZepClient::dropManagerConnections()
{
    manager->disconnect();
}

QNetworkReply *ZepClient::track(QNetworkReply *reply, ReplySlot slot)
{
    connect(reply, &QNetworkReply::finished, this, [this, reply, slot]() {
        (this->*slot)(reply);
        reply->deleteLater();
    });
    return reply;
}

QNetworkReply *ZepClient::get(const QNetworkRequest &request, ReplySlot slot)
{
    dropManagerConnections();
    return track(manager->get(request), slot);
}

QNetworkReply *ZepClient::post(const QNetworkRequest &request, const QByteArray &body, ReplySlot slot)
{
    dropManagerConnections();
    return track(manager->post(request, body), slot);
}

void ZepClient::unhandledReply(const char *slot, QNetworkReply *reply)
{
    qWarning() << "Resposta sem tratamento:" << slot
               << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// ---- Notifications ---------------------------------------------------------

void ZepClient::getNotification()
{
    qDebug() << "Doing getNotification";
    dropManagerConnections();
    const QUrl url = buildUrl(host, signerPath, QStringLiteral("/notification"),
                              {{QStringLiteral("machineId"), Config::instance()->getMachineId()},
                               {QStringLiteral("version"), QString::fromLatin1(kVersion)},
                               {QStringLiteral("platform"), QStringLiteral("WINDOWS")}});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    get(request, &ZepClient::notificationFinished);
}

void ZepClient::notificationFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    qDebug() << "response: " << QString::fromUtf8(answer.body);
    if (!ReplyJudge::notificationContent(answer).success)
        return;
    notifications = answer.json.value(QStringLiteral("notifications")).toArray();
    notificationIndex = 0;
    if (!notifications.isEmpty())
        showNotification(0);
}

void ZepClient::nextNotification()
{
    ++notificationIndex;
    if (notificationIndex < notifications.size())
        showNotification(notificationIndex);
}

void ZepClient::showNotification(int index)
{
    const QJsonObject item = notifications.at(index).toObject();
    Utils::instance()->showWarning(ServiceRecords::textMember(item, QStringLiteral("message")), false,
                                   ServiceRecords::textMember(item, QStringLiteral("title")), this,
                                   SLOT(nextNotification()), SLOT(nextNotification()), false, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

// ---- Client token and certificate discovery --------------------------------

namespace {
const QString kOldVersionText = QStringLiteral(
    "Não é possível executar a ação porque a versão deste aplicativo está muito antiga. Por favor, atualize "
    "para a mais atual e repita o procedimento.");
}

void ZepClient::getClientToken(QString psc)
{
    qInfo() << "Solicitando Client Token";
    if (psc == QLatin1String("SERPROID"))
        psc = QStringLiteral("NEOID");
    QNetworkRequest request(buildUrl(host, signerPath, QStringLiteral("/client_token_app")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    post(request,
         formBody({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                   {QStringLiteral("signerVersion"), QString::fromLatin1(kVersion)},
                   {QStringLiteral("client_id"), QString()},
                   {QStringLiteral("client_secret"), QString()},
                   {QStringLiteral("psc"), psc}}),
         &ZepClient::getClientTokenFinished);
}

void ZepClient::getClientTokenFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (answer.httpCode == 426) {
        emit error(426, Status{426, QString(), kOldVersionText});
        return;
    }
    const ReplyVerdict verdict = ReplyJudge::exact(answer, ReplyJudge::ExactFailure::ErrorText);
    if (!verdict.success) {
        qDebug() << "error: " << answer.errorText;
        emit error(answer.httpCode, verdict.status);
        return;
    }
    qInfo() << "Client token recuperado";
    emit getClientTokenFinished(ServiceRecords::textMember(answer.json, QStringLiteral("access_token")));
}

void ZepClient::certificateDiscovery(QString accessToken)
{
    qInfo() << "Iniciando descoberta de certificados";
    QNetworkRequest request(buildUrl(host, applicationPath, QStringLiteral("/certificate-discovery")));
    request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    get(request, &ZepClient::certificateDiscoveryFinished);
}

void ZepClient::certificateDiscoveryFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    qDebug() << "response: " << QString::fromUtf8(answer.body);
    const ReplyVerdict verdict = ReplyJudge::exact(answer, ReplyJudge::ExactFailure::BodyStatus);
    if (!verdict.success) {
        qDebug() << "error: " << answer.errorText;
        emit error(answer.httpCode, verdict.status);
        return;
    }
    const QList<PSCCertificate> certificates = ServiceRecords::parsePSCCertificates(answer.json);
    qInfo() << "Descoberta de certificados finalizada";
    emit certificateDiscoveryFinished(certificates);
}

// ---- Reply slots of operations that later endpoint groups send ---------------

void ZepClient::phase1Finished(QNetworkReply *reply) { unhandledReply("phase1Finished", reply); }
void ZepClient::signFinished(QNetworkReply *reply) { unhandledReply("signFinished", reply); }
void ZepClient::syncSignFinished(QNetworkReply *reply) { unhandledReply("syncSignFinished", reply); }
void ZepClient::uploadDocumentFinished(QNetworkReply *reply) { unhandledReply("uploadDocumentFinished", reply); }
void ZepClient::prepareSignerFinished(QNetworkReply *reply) { unhandledReply("prepareSignerFinished", reply); }
void ZepClient::downloadSignatureFinished(QNetworkReply *reply)
{
    unhandledReply("downloadSignatureFinished", reply);
}
void ZepClient::oauthTokenFinished(QNetworkReply *reply) { unhandledReply("oauthTokenFinished", reply); }
void ZepClient::oauthTokenOTPFinished(QNetworkReply *reply) { unhandledReply("oauthTokenOTPFinished", reply); }
void ZepClient::OTPAuthFinished(QNetworkReply *reply) { unhandledReply("OTPAuthFinished", reply); }
void ZepClient::OTPInvalidateFinished(QNetworkReply *reply) { unhandledReply("OTPInvalidateFinished", reply); }
void ZepClient::releaseCreditFinished(QNetworkReply *reply) { unhandledReply("releaseCreditFinished", reply); }
void ZepClient::getAmountCreditsFinished(QNetworkReply *reply)
{
    unhandledReply("getAmountCreditsFinished", reply);
}

void ZepClient::closeDevice(QFile *file)
{
    if (file)
        file->close();
}

// ---- Public slots of later endpoint groups ---------------------------------

void ZepClient::receiveOauthUri(QString) { qWarning() << "receiveOauthUri: not available"; }
void ZepClient::receiveOauthUriOTP(QString) { qWarning() << "receiveOauthUriOTP: not available"; }
void ZepClient::receiveSignerOauthUri(QString) { qWarning() << "receiveSignerOauthUri: not available"; }
void ZepClient::windowClosed()
{
    emit error(10, Status{10, QString(), QStringLiteral("Janela de comunicação com o PSC fechada pelo usuário")});
}
void ZepClient::releaseCredit() { qWarning() << "releaseCredit: not available"; }
void ZepClient::askReleaseCredit(QString, bool) { qWarning() << "askReleaseCredit: not available"; }
void ZepClient::doRetrySignature(bool) { qWarning() << "doRetrySignature: not available"; }
