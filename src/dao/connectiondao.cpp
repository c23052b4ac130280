#include "dao/connectiondao.h"

#include "core/config.h"
#include "core/settingkeys.h"
#include "dao/daosupport.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

// created is not a parameter: it keeps its default, the local time at which the object was built.
ConnectionDAO::ConnectionDAO(const QDateTime &validity, const QString &code, const QString &accessToken)
    : validity(validity), code(code), access_token(accessToken)
{
}

bool ConnectionDAO::insert(const ConnectionDAO &connection)
{
    using namespace DaoSupport;
    qDebug() << "Connection validity: " << connection.validity << " created: " << connection.created;
    QString token;
    QString failure;
    if (!protectToken(connection.access_token, &token, &failure)) {
        qDebug() << failure;
        showFailure(QStringLiteral("Conexão"), QStringLiteral("Erro inesperado: ") + failure);
        return false;
    }
    QSqlQuery query;
    query.prepare(QStringLiteral("INSERT INTO connection (created, validity, code, access_token) VALUES (?, ?, ?, ?)"));
    query.addBindValue(utcText(connection.created));
    query.addBindValue(utcText(connection.validity));
    query.addBindValue(text(connection.code));
    query.addBindValue(token);
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    qDebug() << error.text();
    qDebug() << error.nativeErrorCode();
    if (!isConstraintViolation(error))
        showFailure(QStringLiteral("Conexão"), QStringLiteral("Erro inesperado: ") + error.text());
    return false;
}

QString ConnectionDAO::findAccessToken(const QString &code, AccessTokenLookup *outcome)
{
    // The second placeholder receives the current UTC time. Both sides are fixed-width texts, so
    // comparing them as text follows time order: "2024-05-01T09:00:00Z" sorts before
    // "2024-05-01T10:00:00Z". A row that ends at this very second no longer matches.
    return DaoSupport::validAccessToken(
        QStringLiteral("SELECT access_token FROM connection WHERE code = ? AND validity > ?"), code, outcome);
}

bool ConnectionDAO::acceptsAccessToken(const QString &code, const QString &presented)
{
    AccessTokenLookup outcome;
    const QString stored = findAccessToken(code, &outcome);
    // An expired row and an empty stored token both yield an empty text, which would equal an
    // empty presented one. Insisting on Found and on a non-empty argument keeps two empty texts
    // from matching.
    return outcome == AccessTokenLookup::Found && !presented.isEmpty() && stored == presented;
}

namespace {

void updateFailed(const QString &failure)
{
    qDebug() << failure;
    DaoSupport::showFailure(QStringLiteral("Aviso"), QStringLiteral("Erro ao atualizar conexão: ") + failure);
}

// One column of the code's row; a failure is told in its popup.
bool updateColumn(const char *column, const QString &code, const QString &value)
{
    QSqlQuery query;
    // A placeholder can stand only for a value, so the column name is put into the statement
    // itself; it must be a fixed name from this code, never input. A code without a row still
    // answers true.
    query.prepare(QStringLiteral("UPDATE connection SET %1 = ? WHERE code = ?").arg(QLatin1String(column)));
    query.addBindValue(value);
    query.addBindValue(DaoSupport::text(code));
    if (query.exec())
        return true;
    updateFailed(query.lastError().text());
    return false;
}

} // namespace

bool ConnectionDAO::updateAccessToken(const QString &code, const QString &accessToken)
{
    QString token;
    QString failure;
    // When protection fails the row keeps its previous token.
    if (!DaoSupport::protectToken(accessToken, &token, &failure)) {
        updateFailed(failure);
        return false;
    }
    return updateColumn("access_token", code, token);
}

bool ConnectionDAO::updateValidity(const QString &code, const QDateTime &validity)
{
    // A null date-time is stored as an empty text, which sorts before every UTC text, so the
    // connection then counts as expired.
    return updateColumn("validity", code, DaoSupport::utcText(validity));
}

namespace {

// The settings row under a code holds that connection's link, unless the
// code names one of the application's own settings.
void removeLink(const QString &code)
{
    if (!SettingKeys::isKnown(code))
        Config::removeValue(code);
}

} // namespace

bool ConnectionDAO::remove(const QString &code)
{
    using namespace DaoSupport;
    // The link goes before the row: if the deletion fails, a row without a link remains rather
    // than a link without its row.
    removeLink(code);
    QSqlQuery query;
    query.prepare(QStringLiteral("DELETE FROM connection WHERE code = ?"));
    query.addBindValue(text(code));
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    qDebug() << error.text();
    showFailure(QStringLiteral("Aviso"), QStringLiteral("Erro ao remover conexão: ") + error.text());
    return false;
}

int ConnectionDAO::removeExpired()
{
    using namespace DaoSupport;
    const QString now = nowUtcText();
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT code FROM connection WHERE NOT (validity > ?)"));
    query.addBindValue(now);
    if (!query.exec()) {
        qDebug() << query.lastError().text();
        return 0;
    }
    QStringList codes;
    while (query.next())
        codes << query.value(0).toString();
    query.finish();
    if (codes.isEmpty())
        return 0;
    for (const QString &code : qAsConst(codes))
        removeLink(code);
    QSqlQuery removal;
    removal.prepare(QStringLiteral("DELETE FROM connection WHERE NOT (validity > ?)"));
    removal.addBindValue(now);
    if (!removal.exec()) {
        qDebug() << removal.lastError().text();
        return 0;
    }
    qInfo() << "Ended connections removed:" << codes.size();
    return codes.size();
}

int ConnectionDAO::removeLinksWithoutConnection()
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT DISTINCT configuration_name FROM configuration WHERE "
                                 "substr(configuration_value, 1, 6) = 'zep://' AND "
                                 "configuration_name NOT IN (SELECT code FROM connection)"));
    if (!query.exec()) {
        qDebug() << query.lastError().text();
        return 0;
    }
    // Names are collected first and deleted after the loop, so the settings are not changed while
    // the select is still reading them.
    QStringList orphans;
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (!SettingKeys::isKnown(name))
            orphans << name;
    }
    for (const QString &name : qAsConst(orphans))
        removeLink(name);
    if (!orphans.isEmpty())
        qInfo() << "Links of ended connections removed:" << orphans.size();
    return orphans.size();
}
