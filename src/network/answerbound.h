#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;

// The most an answer of the service may carry. A larger one is not read on:
// its reply is ended at once (by its announced length, else as its bytes
// arrive), and it fails as a network failure (status 0) whose detail says so.
namespace AnswerBound {

// Every JSON answer, the notifications and the log upload's answer included.
constexpr qint64 kJson = 4 * 1024 * 1024;
// The signed document, which goes whole to the save dialog.
constexpr qint64 kDocument = 256 * 1024 * 1024;

void watch(QNetworkReply *reply, qint64 limit);
// Whether watch ended the reply; then failureText is its detail.
bool exceeded(const QNetworkReply *reply);
QString failureText(const QNetworkReply *reply);

} // namespace AnswerBound
