#pragma once

#include <QDateTime>
#include <QSqlError>
#include <QString>
#include <QVariantList>

#include "dao/accesstokenlookup.h"

class QSqlQuery;

// Shared by the table classes: value binding, the stored date-time form,
// duplicate detection, the failure popup and the lookups' statements.
namespace DaoSupport {

// A null text bound as such becomes SQL NULL; the tables want empty texts.
inline QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// "yyyy-MM-ddTHH:mm:ssZ" of the instant in UTC; empty for a null date-time.
QString utcText(const QDateTime &dateTime);
// The stored UTC text back as a UTC date-time; null when it is in another form.
QDateTime fromUtcText(const QString &text);
// The current UTC time in the stored form: rows whose validity text is
// later than this are valid.
QString nowUtcText();

// SQLite's constraint violation (19), also as an extended result code.
bool isConstraintViolation(const QSqlError &error);

// The warning popup of a failed write ("Ok" and "Cancelar", marked as an error).
void showFailure(const QString &title, const QString &message);

// Protected form of an access token for the table; false when the user's
// protection key cannot be used.
bool protectToken(const QString &clear, QString *stored, QString *failure);
// The clear token of a stored value (older clear values pass unchanged);
// empty when a protected value cannot be opened.
QString unprotectToken(const QString &stored);

// Runs a reading statement on the default connection with values bound in
// order, forward only. Each text is compiled once per open connection and
// kept for the next run (compiling was most of a lookup's cost); a closed or
// replaced connection gets it compiled anew. The query stands before its
// first row; read it at once and finish() it, which ends SQLite's read
// transaction. Null when the statement cannot run.
QSqlQuery *runReading(const QString &statement, const QVariantList &values);

// The clear access token of the row that `select` (one bound key, then the
// current UTC time) finds, telling no valid row from a row without a token.
QString validAccessToken(const QString &select, const QString &key, AccessTokenLookup *outcome);

} // namespace DaoSupport
