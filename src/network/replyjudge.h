#pragma once

#include "records/servicerecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QNetworkReply;

// What a finished reply of the service carried.
struct ServiceAnswer
{
    int httpCode = 0; // 0: no HTTP answer arrived
    QByteArray body;
    QJsonObject json; // empty unless the body is a JSON object
    bool networkError = false;
    QString errorText;
    QString reasonPhrase;
    // Why a reply that the network layer ended is no answer to use (the
    // connection lost before it, an answer past its bound), in the user's
    // words; also the errorText. Empty otherwise.
    QString failure;

    static ServiceAnswer fromReply(QNetworkReply *reply);
    // No HTTP answer to use, for the reason given (failure and errorText).
    static ServiceAnswer unusable(const QString &failure);
    static ServiceAnswer make(int httpCode, const QByteArray &body, bool networkError = false,
                              const QString &errorText = QString(), const QString &reasonPhrase = QString());
};

struct ReplyVerdict
{
    bool success = false;
    Status status; // the Status to report when !success
};

// The four ways the client's reply slots judge an answer.
namespace ReplyJudge {

// A failure of the answer's own (ServiceAnswer::failure) is the detail of
// every kind's Status.

// Exact kind: success only for 200.
enum class ExactFailure {
    ErrorText, // {status, empty, the reply's error text}
    BodyStatus // the whole body read as a Status
};
ReplyVerdict exact(const ServiceAnswer &answer, ExactFailure failure);

// Range kind: success for 200 to 299; for 400 to 499 the Status is read from
// the body, for any other status it stays the default {-1}.
enum class StatusSource { WholeBody, StatusMember };
ReplyVerdict range(const ServiceAnswer &answer, StatusSource source);

// Content kind: a member of the body decides, whatever the status.
// Token answers fail when "error" is not empty, and also when they are not
// 2xx or carry no access token.
ReplyVerdict tokenContent(const ServiceAnswer &answer, const QString &providerName);
// One-time-password seed answers succeed when "otp_seed" is not empty.
ReplyVerdict seedContent(const ServiceAnswer &answer);
// Notification answers are read unless the body is empty or the reply failed.
ReplyVerdict notificationContent(const ServiceAnswer &answer);

// Log-only kind: always taken.
ReplyVerdict logOnly(const ServiceAnswer &answer);

} // namespace ReplyJudge
