/*
 * Keeps the signature history within its row limit and reads it back newest first. insert stores a
 * row and then calls trim, which deletes at most one row, so a table that starts within the limit
 * stays there as long as rows arrive through insert. trim and findLatest sort by the same
 * kSigningTime expression and use id to order rows signed in the same second. The queries run on
 * Qt's default connection, which must be open first.
 */
#include "dao/signaturedao.h"

#include "dao/daosupport.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// This layout and the positions in kSigningTime belong together: 05/03/2024 14:07:09 is rebuilt as
// 2024030514:07:09, which sorts correctly as text. findLatest also parses stored rows with it, so
// a new layout would leave older rows with an invalid date.
const char *const kDateFormat = "dd/MM/yyyy hh:mm:ss";

// The stored text does not sort by time; this rebuilds it as
// "yyyyMMdd" + "hh:mm:ss" from its fixed positions.
const char *const kSigningTime =
    "(substr(sign_date, 7, 4) || substr(sign_date, 4, 2) || substr(sign_date, 1, 2) || substr(sign_date, 12, 8))";

} // namespace

SignatureDAO::SignatureDAO(const QString &company, const QString &fileType, const QString &details)
    : file_type(fileType), company(company), details(details)
{
}

bool SignatureDAO::insert(const SignatureDAO &entry)
{
    using DaoSupport::text;
    QSqlQuery query;
    query.prepare(QStringLiteral("INSERT INTO signature (file_type, sign_date, company, details) VALUES (?, ?, ?, ?)"));
    query.addBindValue(text(entry.file_type));
    query.addBindValue(text(entry.sign_date.toString(QLatin1String(kDateFormat))));
    query.addBindValue(text(entry.company));
    query.addBindValue(text(entry.details));
    if (!query.exec()) {
        qDebug() << query.lastError().text();
        return false;
    }
    // The row is already stored here, so a false from trim reports a failed cleanup, not a lost
    // entry.
    return trim();
}

bool SignatureDAO::trim()
{
    QSqlQuery count;
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM signature")) || !count.next()) {
        qDebug() << count.lastError().text();
        return false;
    }
    if (count.value(0).toInt() <= maxEntries)
        return true;
    QSqlQuery remove;
    // At 51 rows this leaves 50. Among equal times the lowest id goes first, the reverse of the
    // order in findLatest.
    if (!remove.exec(QStringLiteral("DELETE FROM signature WHERE id = (SELECT id FROM signature ORDER BY %1 ASC, "
                                    "id ASC LIMIT 1)")
                         .arg(QLatin1String(kSigningTime)))) {
        qDebug() << remove.lastError().text();
        return false;
    }
    return true;
}

QVector<SignatureDAO> SignatureDAO::findLatest(qint32 count)
{
    QVector<SignatureDAO> entries;
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT id, file_type, company, details, sign_date FROM signature ORDER BY %1 "
                                 "DESC, id DESC LIMIT ?")
                      .arg(QLatin1String(kSigningTime)));
    query.addBindValue(count);
    if (!query.exec()) {
        // The caller gets an empty list, the same answer as for an empty history.
        qDebug() << query.lastError().text();
        return entries;
    }
    while (query.next()) {
        SignatureDAO entry;
        entry.id = query.value(0).toInt();
        entry.file_type = query.value(1).toString();
        entry.company = query.value(2).toString();
        entry.details = query.value(3).toString();
        entry.sign_date = QDateTime::fromString(query.value(4).toString(), QLatin1String(kDateFormat));
        entries.append(entry);
    }
    qDebug() << "signaturelist Lenth: " << entries.size();
    return entries;
}

bool SignatureDAO::removeAll()
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("DELETE FROM signature"))) {
        qDebug() << query.lastError().text();
        return false;
    }
    return true;
}
