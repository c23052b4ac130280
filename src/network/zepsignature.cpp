// Signature requests: the two phases, the one-call signature, their
// completion, the signed document's download, the preparation and the upload.
#include "network/zepclient.h"

#include "core/config.h"
#include "core/logging.h"
#include "core/utils.h"
#include "network/singlesendbody.h"
#include "network/zepclientsupport.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace ZepClientSupport;

namespace {

// The published address of ICP-Brasil's AD-RB policy, version 2.2, without
// its scheme: a detached signature under that policy names it, a signature
// made into a PDF does not.
const QByteArray kPolicyAddress = QByteArrayLiteral("politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der");

// The upload's file name: the base name alone (a local path is nobody's
// business at the service), as a quoted string.
QByteArray quotedFileName(const QString &path)
{
    // Only the last part of the path stays: /docs/Plan "A".pdf is sent as "Plan \"A\".pdf", outer
    // quotes included.
    QString name = QFileInfo(path).fileName();
    // A line break in the name would end the header line it is put into.
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    // Backslashes are doubled before the quotes are escaped. In the other order the backslash
    // added for a quote would itself be doubled, and the quote would then close the string early.
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + name.toUtf8() + '"';
}

} // namespace

// ---- Two-phase signature -------------------------------------------------------

void ZepClient::phase1(QString code, QString certificate)
{
    qInfo() << "Assinatura: fase 1: ";
    // The certificate's text is encoded as it stands, with padding: "abcd" becomes YWJjZA==, and
    // its two "=" are percent-encoded in the query.
    const QUrl url = buildUrl(host, signerPath, QStringLiteral("/phase1"),
                              {{QStringLiteral("certificate"), base64Url(certificate.toUtf8(), true)}});
    qDebug() << "Phase1 requeste to " << url;
    QNetworkRequest request(url);
    request.setRawHeader("code", code.toUtf8());
    get(request, &ZepClient::phase1Finished);
}

// Shares its name with the signal it emits; the argument types tell the two apart. A failed answer
// ends in error() instead, so a listener hears one or the other.
void ZepClient::phase1Finished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (failedInRange(answer, ReplyJudge::StatusSource::StatusMember, "pashe 1 error: "))
        return;
    emit phase1Finished(ServiceRecords::parseHashes(answer.json),
                        parseStatus(answer.json.value(QStringLiteral("status")).toObject()));
}

// Shared by phase2 and syncPhase2. The path passed in already begins with signerPath, hence the
// empty base path; the code travels as a header, not in the body.
QNetworkRequest ZepClient::buildPhase2Request(const QString &path, const QString &code) const
{
    qInfo() << "Construindo requisição de fase 2";
    QNetworkRequest request = jsonRequest(buildUrl(host, QString(), path));
    request.setRawHeader("code", code.toUtf8());
    return request;
}

// Each signature keeps the transaction_id it came with, which pairs it with its transaction. An
// empty list gives {"signatures": []}, and the callers send that too.
QByteArray ZepClient::buildPhase2Body(const QList<TransactionSignature> &signatures)
{
    QJsonArray list;
    for (const TransactionSignature &signature : signatures) {
        list.append(QJsonObject{{QStringLiteral("transaction_id"), signature.transaction_id},
                                {QStringLiteral("raw_signature"), signature.raw_signature}});
    }
    return jsonBody({{QStringLiteral("signatures"), list}});
}

// The answer goes to signFinished, which reports success without any signature data; syncPhase2 is
// the variant whose answer carries the signatures.
void ZepClient::phase2(QString code, QList<TransactionSignature> signatures)
{
    qInfo() << "Assinatura: fase 2";
    const QByteArray body = buildPhase2Body(signatures);
    qInfo().noquote() << "Phase2 body: " << QString::fromUtf8(body);
    post(buildPhase2Request(signerPath + QStringLiteral("/phase2"), code), body, &ZepClient::signFinished);
}

void ZepClient::syncPhase2(QString code, QList<TransactionSignature> signatures)
{
    qInfo() << "Assinatura: fase 2 (síncrona)";
    // Kept for syncSignFinished, which needs the same code to download the signed document.
    // downloadPdf is not touched here: it holds what the last sign or syncSign set, or true.
    signatureCode = code;
    const QByteArray body = buildPhase2Body(signatures);
    qInfo().noquote() << "Phase2 body: " << QString::fromUtf8(body);
    post(buildPhase2Request(signerPath + QStringLiteral("/syncphase2"), code), body, &ZepClient::syncSignFinished);
}

// ---- One-call signature --------------------------------------------------------

QNetworkRequest ZepClient::buildSignRequest(const QString &path, const QString &code, const QString &accessToken) const
{
    qInfo() << "Construindo requisição de assinatura";
    const QUrl url = buildUrl(host, QString(), path);
    qInfo() << "Sign request to " << url;
    QNetworkRequest request = jsonRequest(url);
    request.setRawHeader("code", code.toUtf8());
    request.setRawHeader("authorization", bearer(accessToken));
    return request;
}

// Code and token go in the headers and the body stays empty. As with phase2, signFinished reports
// only that the request succeeded.
void ZepClient::sign(QString code, QString accessToken, bool download)
{
    const QNetworkRequest request = buildSignRequest(signerPath + QStringLiteral("/sign"), code, accessToken);
    downloadPdf = download;
    post(request, QByteArray(), &ZepClient::signFinished);
}

void ZepClient::syncSign(QString code, QString accessToken, bool download)
{
    const QNetworkRequest request = buildSignRequest(signerPath + QStringLiteral("/syncSign"), code, accessToken);
    // Both members must outlive this call: syncSignFinished reads them to decide on the download
    // and to ask for it. A second call before the answer arrives replaces them.
    downloadPdf = download;
    signatureCode = code;
    post(request, QByteArray(), &ZepClient::syncSignFinished);
}

// ---- Completion ------------------------------------------------------------------

void ZepClient::signFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (debugLinesWritten())
        qDebug() << shownPart(answer.body);
    // The status is read from the whole body here, while the synchronous answers keep theirs under
    // "status".
    if (failedInRange(answer, ReplyJudge::StatusSource::WholeBody, "sign error: "))
        return;
    qInfo() << "Assinatura finalizada";
    // The response is a default one: listeners learn that the signing ended, not its result.
    emit signFinished(SignatureResponse());
}

// Handles the answers of syncPhase2 and syncSign. The answer as a whole is judged first, then the
// status of its first signature; only after both does the download start and the response go out.
void ZepClient::syncSignFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (failedInRange(answer, ReplyJudge::StatusSource::StatusMember, "sign error: "))
        return;
    qInfo() << "Assinatura síncrona finalizada";
    const SignatureResponse response = parseSignatureResponse(answer.json);
    qInfo() << "Signature Response Status:"
            << shownPart(QJsonDocument(answer.json.value(QStringLiteral("status")).toObject())
                             .toJson(QJsonDocument::Compact));

    // No length check is needed: at(0) of an empty array is an undefined value, which toObject()
    // turns into an empty object. Name, detail and raw signature are then empty, and the download
    // is skipped for want of a hash.
    const QJsonObject first = answer.json.value(QStringLiteral("signatures")).toArray().at(0).toObject();
    const QJsonObject firstStatus = first.value(QStringLiteral("status")).toObject();
    const QString detail = ServiceRecords::textMember(firstStatus, QStringLiteral("detail"));
    // An answer that passed as a whole may still hold a refused signature. With HTTP code 200 and
    // a first status of {"name": "SIGNATURE_INVALID", "detail": "x"}, listeners get error(200,
    // {999, "", "x"}) and no signFinished.
    if (ServiceRecords::textMember(firstStatus, QStringLiteral("name")) == QLatin1String("SIGNATURE_INVALID")) {
        qInfo() << "sign error: " << shownPart(answer.reasonPhrase);
        emit error(answer.httpCode, Status{999, QString(), detail});
        return;
    }
    // Stored before the download is asked for, because downloadSignatureFinished passes it to
    // savePDF.
    signerSubjectDn = ServiceRecords::textMember(answer.json.value(QStringLiteral("signer_certificate")).toObject(),
                                                 QStringLiteral("subject_dn"));
    // Decoded because the policy address can be searched for only in the raw bytes; base64 hides
    // it. Found, the signature is detached and no document is fetched; absent, downloadPdf
    // decides.
    const QByteArray signature =
        QByteArray::fromBase64(ServiceRecords::textMember(first, QStringLiteral("raw_signature")).toLatin1());
    // For a signature made into a PDF the detail is the signed document's hash.
    if (!signature.contains(kPolicyAddress) && downloadPdf)
        downloadSignature(signatureCode, detail);
    // Sent whether or not a download began. The download is requested beforehand, so a client left
    // to finish by a listener of this signal still has a pending request and stays until it is
    // answered.
    emit signFinished(response);
}

// ---- Signed document -------------------------------------------------------------

void ZepClient::downloadSignature(QString code, QString documentHash)
{
    qInfo() << "Iniciando download de assinatura."
            << " - Hash: " << documentHash;
    // Without a hash no request is made and neither downloadSignatureFinished nor error() follows,
    // so a caller must not wait for them.
    if (documentHash.isEmpty()) {
        qInfo() << "Hash is empty, skipping download";
        return;
    }
    const QUrl url = buildUrl(host, signerPath, QStringLiteral("/document"));
    qDebug() << "downloadSignature request to " << url;
    QNetworkRequest request(url);
    request.setRawHeader("code", code.toUtf8());
    request.setRawHeader("hash", documentHash.toUtf8());
    get(request, &ZepClient::downloadSignatureFinished, AnswerBound::kDocument);
}

// The body is the document itself, not JSON, so a failure is judged with ErrorText and the bytes
// are passed on unparsed.
void ZepClient::downloadSignatureFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (failedExactly(answer, ReplyJudge::ExactFailure::ErrorText))
        return;
    // The name is taken only after the answer has passed, so a failed download leaves Config's
    // file names alone.
    const QString name = Config::instance()->popFileName();
    qInfo() << "Download de assinatura finalizado - document name: " << name + QStringLiteral(".pdf");
    // Saving comes before the signal, so listeners are told once savePDF has returned.
    Utils::instance()->savePDF(answer.body, name, signerSubjectDn);
    emit downloadSignatureFinished(answer.body);
}

// ---- Preparation and upload ------------------------------------------------------

void ZepClient::prepareSigner(QString accessToken, QString signer, QString hash, SignatureStandard standard)
{
    qInfo() << "Iniciando prepare_signer";
    QNetworkRequest request = jsonRequest(buildUrl(host, applicationPath, QStringLiteral("/oauth/prepare_signer")));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", bearer(accessToken));
    const QByteArray body =
        jsonBody({{QStringLiteral("signature_standard"), signatureStandardName(standard)},
                  {QStringLiteral("signer"), signer},
                  {QStringLiteral("callback_uri"), QStringLiteral(".")},
                  {QStringLiteral("detached"), QStringLiteral("true")},
                  {QStringLiteral("hashes"), QJsonArray{QJsonObject{{QStringLiteral("hash"), hash}}}}});
    if (debugLinesWritten())
        qDebug().noquote() << "\njson do prepare signer: \n" << QString::fromUtf8(body) << "\n";
    post(request, body, &ZepClient::prepareSignerFinished);
}

void ZepClient::prepareSignerFinished(QNetworkReply *reply)
{
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (failedExactly(answer, ReplyJudge::ExactFailure::BodyStatus))
        return;
    qInfo() << "Link registrado gerado";
    // A missing or non-text link reaches listeners as an empty string, not as an error.
    emit prepareSignerFinished(ServiceRecords::textMember(answer.json, QStringLiteral("registered_link")));
}

// Starts the upload and keeps what uploadDocumentFinished needs for the step after it. With PADES
// that step is prepareSigner, so one call can lead to two signals; with RAW or CADES it ends at
// uploadDocumentFinished.
void ZepClient::uploadDocument(QString accessToken, QUrl fileUrl, QString signer, QString hash,
                               SignatureStandard standard)
{
    qInfo() << "Fazendo upload do documento";
    // Empty for a URL that is not a local file; such a URL is refused below like an unreadable
    // file.
    const QString path = fileUrl.toLocalFile();
    auto *file = new QFile(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        // Nothing is sent for a document that cannot be read.
        qWarning() << "The document to upload cannot be opened:" << path;
        // No body has taken the file over yet, so it is deleted here. The HTTP code reported is 0,
        // as no request was made.
        delete file;
        reportLater(0, Status{0, QString(),
                              QStringLiteral("Não foi possível abrir o documento ") + QFileInfo(path).fileName()});
        return;
    }
    QNetworkRequest request(buildUrl(host, signerPath, QStringLiteral("/document/upload")));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", bearer(accessToken));
    // Streamed from the file, and sent once: Qt's multipart body would be re-sent.
    SingleSendBody *body = SingleSendBody::formData(
        QByteArray("form-data; name=\"file\"; filename=") + quotedFileName(path), file, request);
    // Stored only once the file is open, so a refused document leaves the values of an upload
    // still running untouched.
    uploadToken = accessToken;
    uploadSigner = signer;
    uploadHash = hash;
    uploadStandard = standard;
    // Not to be deleted here: the body owns the file from now on, and the QPointer clears itself
    // when the file goes.
    uploadFile = file;
    post(request, body, &ZepClient::uploadDocumentFinished);
}

void ZepClient::uploadDocumentFinished(QNetworkReply *reply)
{
    // The file of this reply's own body, also when a later upload replaced uploadFile.
    closeDevice(reply->findChild<QFile *>());
    const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
    if (debugLinesWritten())
        qDebug() << "response: " << shownPart(answer.body);
    if (failedExactly(answer, ReplyJudge::ExactFailure::BodyStatus))
        return;
    qInfo() << "Upload de documento finalizado";
    // The client is deleted later at the earliest, so its members can still be read after this
    // signal even if a listener releases it.
    emit uploadDocumentFinished(ServiceRecords::textMember(answer.json, QStringLiteral("document_hash")));
    // The preparation names the hash given to the upload, not the answer's.
    if (uploadStandard == PADES)
        prepareSigner(uploadToken, uploadSigner, uploadHash, PADES);
}
