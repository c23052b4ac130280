#pragma once

// What an input of the session target is: a script, one step per line, each
// a letter and its text. The seed generator writes scripts in this form.
//
//   K<query>  further query items of the page's link (first line only)
//   C         the socket connects: the session identifies, or asks to reconnect
//   F<json>   a frame from the gateway or the page, with the words below replaced
//   A<n>      the user picks certificate n of the open choice
//   X         the user cancels the open choice or popup
//   P         the ping timer fires (the scope rule)
//   E         the expiry timer fires
//   L         the connection is lost
//   U         the user removes the connection from the list
//
// Words a frame may hold, replaced by what the session sent or the page knows:
//   @IDENT@ @AUTH@ @RECONNECT@ @DISCONNECT@  the ids of the session's last requests
//   @CODE@ the connection code, @VERIFIER@ the page's code verifier,
//   @REDIRECT@ its redirect address, @TOKEN@ the last access token the session
//   issued, @ALIAS0@ @ALIAS1@ the aliases of the two store certificates,
//   @HASH@ a digest to sign.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

namespace SessionScript {

inline const QString kVerifier = QStringLiteral("fuzz-page-verifier-0123456789-abcdefghijklmnop");
inline const QString kRedirect = QStringLiteral("https://page.test/back?x=1");
inline const QString kPfxPassword = QStringLiteral("fuzz");
inline const QStringList kWords = {
    QStringLiteral("@IDENT@"),      QStringLiteral("@AUTH@"),  QStringLiteral("@RECONNECT@"),
    QStringLiteral("@DISCONNECT@"), QStringLiteral("@CODE@"),  QStringLiteral("@VERIFIER@"),
    QStringLiteral("@REDIRECT@"),   QStringLiteral("@TOKEN@"), QStringLiteral("@ALIAS0@"),
    QStringLiteral("@ALIAS1@"),     QStringLiteral("@HASH@")};

// The page's link; extra holds further query items ("scope=multi_signature").
inline QString link(const QString &challenge, const QString &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("page"));
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("page-state"));
    query.addQueryItem(QStringLiteral("company"), QStringLiteral("Empresa"));
    QString text = QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded);
    if (!extra.isEmpty())
        text += QLatin1Char('&') + extra;
    return text;
}

} // namespace SessionScript
