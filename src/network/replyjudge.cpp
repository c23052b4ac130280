/*
 * Turns a network reply into a plain ServiceAnswer and judges such answers by several rules.
 * fromReply() is the step that reads the reply; the judges see only the copied values. They differ
 * in what counts as success: code 200, any 2xx, a certain JSON member, a non-empty body, or
 * nothing at all. A successful verdict keeps its default status.
 */
#include "network/replyjudge.h"

#include "core/peerjson.h"
#include "network/answerbound.h"

#include <QJsonDocument>
#include <QNetworkReply>

namespace {

// The connection ended after the request left and before its whole answer
// came: the request may have reached the service, and is not sent again; a
// body cut short is no answer either.
bool lostBeforeAnswer(const QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::ContentReSendError
           || reply->error() == QNetworkReply::RemoteHostClosedError;
}

} // namespace

ServiceAnswer ServiceAnswer::fromReply(QNetworkReply *reply)
{
    // Asked first, so an answer over the bound is reported with its own text and its body is not
    // read here.
    if (AnswerBound::exceeded(reply))
        return unusable(AnswerBound::failureText(reply));
    if (lostBeforeAnswer(reply))
        return unusable(QStringLiteral("A conexão com o serviço foi perdida antes da resposta."));
    // Without an HTTP response the code attribute is empty and becomes 0. Qt also reports codes
    // such as 404 as errors, so networkError can be true with a complete body. readAll() consumes
    // the body, so a reply can be converted only once.
    return make(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                reply->error() != QNetworkReply::NoError, reply->errorString(),
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

ServiceAnswer ServiceAnswer::unusable(const QString &failure)
{
    // Code 0 and an empty body keep the code and token checks below from passing; the text is
    // stored as failure too, because exact() and range() let it replace the detail.
    ServiceAnswer answer = make(0, QByteArray(), true, failure);
    answer.failure = failure;
    return answer;
}

ServiceAnswer ServiceAnswer::make(int httpCode, const QByteArray &body, bool networkError, const QString &errorText,
                                  const QString &reasonPhrase)
{
    ServiceAnswer answer;
    answer.httpCode = httpCode;
    answer.body = body;
    answer.json = PeerJson::parse(body).object();
    answer.networkError = networkError;
    answer.errorText = errorText;
    answer.reasonPhrase = reasonPhrase;
    return answer;
}

namespace ReplyJudge {

// Only 200 succeeds; 201 or 204 fails. The caller chooses whether the status comes from the
// network error text or from the JSON body.
ReplyVerdict exact(const ServiceAnswer &answer, ExactFailure failure)
{
    ReplyVerdict verdict;
    verdict.success = answer.httpCode == 200;
    if (verdict.success)
        return verdict;
    if (failure == ExactFailure::ErrorText)
        verdict.status = Status{answer.httpCode, QString(), answer.errorText};
    else
        verdict.status = ServiceRecords::parseStatus(answer.json);
    if (!answer.failure.isEmpty())
        verdict.status.detail = answer.failure;
    return verdict;
}

// A status is read from the body only for 4xx. A 500 fails with the default status, and an
// unusable answer, whose code is 0, gets just its failure text as detail.
ReplyVerdict range(const ServiceAnswer &answer, StatusSource source)
{
    ReplyVerdict verdict;
    verdict.success = answer.httpCode >= 200 && answer.httpCode <= 299;
    if (!verdict.success && answer.httpCode >= 400 && answer.httpCode <= 499) {
        verdict.status = ServiceRecords::parseStatus(
            source == StatusSource::WholeBody ? answer.json : answer.json.value(QStringLiteral("status")).toObject());
    }
    if (!verdict.success && !answer.failure.isEmpty())
        verdict.status.detail = answer.failure;
    return verdict;
}

ReplyVerdict tokenContent(const ServiceAnswer &answer, const QString &providerName)
{
    ReplyVerdict verdict;
    const QString lead = QStringLiteral(" - PSC: ") + providerName;
    // Checked before the HTTP code, so a 200 that carries an "error" member still fails.
    const QString error = ServiceRecords::textMember(answer.json, QStringLiteral("error"));
    if (!error.isEmpty()) {
        verdict.status = Status{answer.httpCode, error,
                                ServiceRecords::textMember(answer.json, QStringLiteral("error_description")) + lead};
        return verdict;
    }
    // Without a token a failed answer is never handed on as one.
    const bool answered = answer.httpCode >= 200 && answer.httpCode <= 299;
    verdict.success = answered && !ServiceRecords::textMember(answer.json, QStringLiteral("access_token")).isEmpty();
    if (!verdict.success) {
        // A 200 without a token gets the fixed text, a 500 its network error text if there is one.
        const QString detail =
            answered || answer.errorText.isEmpty() ? QStringLiteral("Resposta sem token de acesso") : answer.errorText;
        verdict.status = Status{answer.httpCode, QString(), detail + lead};
    }
    return verdict;
}

// Success depends on the "otp_seed" member alone, not on the HTTP code.
ReplyVerdict seedContent(const ServiceAnswer &answer)
{
    ReplyVerdict verdict;
    verdict.success = !ServiceRecords::textMember(answer.json, QStringLiteral("otp_seed")).isEmpty();
    if (!verdict.success)
        verdict.status = ServiceRecords::parseStatus(answer.json.value(QStringLiteral("status")).toObject());
    return verdict;
}

// An empty body fails even with a 2xx code, and the verdict then carries no status detail.
ReplyVerdict notificationContent(const ServiceAnswer &answer)
{
    ReplyVerdict verdict;
    verdict.success = !answer.body.isEmpty() && !answer.networkError;
    return verdict;
}

ReplyVerdict logOnly(const ServiceAnswer &)
{
    ReplyVerdict verdict;
    verdict.success = true;
    return verdict;
}

} // namespace ReplyJudge
