#pragma once

#include "dao/accesstokenlookup.h"

#include <QDateTime>
#include <QString>

// A cloud provider's access token kept for one cloud certificate (table
// token), one row per serial. Tokens are stored protected.
class TokenDAO
{
public:
    TokenDAO() = default;
    TokenDAO(const QString &serial, const QString &accessToken, const QDateTime &validity);

    // Replaces the row of the same serial.
    static bool insert(const TokenDAO &token);
    // The token of that certificate while it is valid, else an empty text;
    // outcome tells a missing or expired row from one without a token.
    static QString findAccessToken(const QString &serial, AccessTokenLookup *outcome = nullptr);
    static bool hasValidToken();
    static bool removeAll();

    QDateTime created = QDateTime::currentDateTime();
    QDateTime validity;
    QString serial;
    QString access_token;
};
