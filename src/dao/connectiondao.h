#pragma once

#include "dao/accesstokenlookup.h"

#include <QDateTime>
#include <QString>

// One browser connection made through the gateway and the access token
// issued on it (table connection). Tokens are stored protected.
class ConnectionDAO
{
public:
    ConnectionDAO() = default;
    ConnectionDAO(const QDateTime &validity, const QString &code, const QString &accessToken);

    // A duplicate code answers false without telling the user.
    static bool insert(const ConnectionDAO &connection);
    // The token of the connection while it is valid, else an empty text;
    // outcome tells a missing or expired row from one without a token.
    static QString findAccessToken(const QString &code, AccessTokenLookup *outcome = nullptr);
    // Whether presented is the non-empty token issued on a valid connection.
    static bool acceptsAccessToken(const QString &code, const QString &presented);
    static bool updateAccessToken(const QString &code, const QString &accessToken);
    // The row's validity follows its session's expiry.
    static bool updateValidity(const QString &code, const QDateTime &validity);
    // The row, and the link kept in the settings under its code.
    static bool remove(const QString &code);
    // At start: rows past their validity (their sessions ended with the
    // process that held them), with the links kept under their codes.
    // Answers how many went.
    static int removeExpired();
    // At start: settings rows whose name is none of the application's keys
    // and whose value is a zep:// link of a connection without a row.
    // Answers how many went.
    static int removeLinksWithoutConnection();

    QDateTime created = QDateTime::currentDateTime();
    QDateTime validity;
    QString code;
    QString access_token;
};
