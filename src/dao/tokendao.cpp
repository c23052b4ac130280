/*
 * Stores one access token per certificate serial and answers which are still valid. insert
 * protects the token before it reaches SQL, and findAccessToken leaves the query and its outcome
 * to DaoSupport::validAccessToken. Validity is decided inside the queries by comparing stored UTC
 * text with the present moment, so expired rows may remain until they are replaced or removeAll
 * runs. insert and removeAll show their failures to the user; hasValidToken does not.
 */
#include "dao/tokendao.h"

#include "dao/daosupport.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

TokenDAO::TokenDAO(const QString &serial, const QString &accessToken, const QDateTime &validity)
    : validity(validity), serial(serial), access_token(accessToken)
{
}

bool TokenDAO::insert(const TokenDAO &token)
{
    using namespace DaoSupport;
    qDebug() << "Token validity: " << token.validity << " created: " << token.created;
    QString stored;
    QString failure;
    // A token that cannot be protected ends the call here, so it is never written in clear and the
    // serial's earlier row stays.
    if (!protectToken(token.access_token, &stored, &failure)) {
        qDebug() << failure;
        showFailure(QStringLiteral("Importação"), QStringLiteral("Erro inesperado: ") + failure);
        return false;
    }
    QSqlQuery query;
    query.prepare(QStringLiteral("REPLACE INTO token (created, validity, serial, access_token) VALUES (?, ?, ?, ?)"));
    query.addBindValue(utcText(token.created));
    // Written as UTC text because the validity queries compare it with nowUtcText; local time
    // would shift expiry by the zone's offset.
    query.addBindValue(utcText(token.validity));
    query.addBindValue(text(token.serial));
    query.addBindValue(stored);
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    qDebug() << error.text();
    qDebug() << error.nativeErrorCode();
    showFailure(QStringLiteral("Importação"), QStringLiteral("Erro inesperado: ") + error.text());
    return false;
}

QString TokenDAO::findAccessToken(const QString &serial, AccessTokenLookup *outcome)
{
    return DaoSupport::validAccessToken(
        QStringLiteral("SELECT access_token FROM token WHERE serial = ? AND validity > ?"), serial, outcome);
}

bool TokenDAO::hasValidToken()
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM token WHERE validity > ?"));
    query.addBindValue(DaoSupport::nowUtcText());
    // A validity equal to the present moment no longer counts, and a failed query gives the same
    // false as having no valid token.
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}

bool TokenDAO::removeAll()
{
    QSqlQuery query;
    if (query.exec(QStringLiteral("DELETE FROM token")))
        return true;
    const QSqlError error = query.lastError();
    qDebug() << error.text();
    DaoSupport::showFailure(QStringLiteral("Aviso"), QStringLiteral("Erro ao remover tokens: ") + error.text());
    return false;
}
