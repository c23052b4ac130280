#include "dao/daosupport.h"

#include <QSqlQuery>

#include "core/utils.h"

#include "dataprotection.h"

#include <QDebug>
#include <stdexcept>

namespace DaoSupport {

QString utcText(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QStringLiteral("");
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QDateTime fromUtcText(const QString &text)
{
    // Read field by field: Qt's format parser consults the local time zone
    // at every call, and the catalogue reads this column on every reload.
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return QDateTime();
    bool ok = true;
    auto number = [&text, &ok](int from, int length, QChar after) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const QChar c = text.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                ok = false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (!after.isNull() && text.at(from + length) != after)
            ok = false;
        return value;
    };
    const int year = number(0, 4, QLatin1Char('-'));
    const int month = number(5, 2, QLatin1Char('-'));
    const int day = number(8, 2, QChar());
    const int hour = number(11, 2, QLatin1Char(':'));
    const int minute = number(14, 2, QLatin1Char(':'));
    const int second = number(17, 2, QChar());
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!ok || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QString nowUtcText()
{
    return utcText(QDateTime::currentDateTimeUtc());
}

bool isConstraintViolation(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 19;
}

void showFailure(const QString &title, const QString &message)
{
    Utils::instance()->showWarning(message, true, title, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

bool protectToken(const QString &clear, QString *stored, QString *failure)
{
    try {
        *stored = text(QString::fromStdString(platform::DataProtection::protect(clear.toStdString())));
        return true;
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
        return false;
    }
}

QString unprotectToken(const QString &stored)
{
    const auto clear = platform::DataProtection::unprotect(stored.toStdString());
    if (!clear) {
        qWarning() << "Stored access token cannot be opened by this user";
        return QString();
    }
    return QString::fromStdString(*clear);
}

QString validAccessToken(const QString &select, const QString &key, AccessTokenLookup *outcome)
{
    if (outcome)
        *outcome = AccessTokenLookup::NoValidRow;
    QSqlQuery query;
    query.setForwardOnly(true); // one row is read, once: no cache of the rows
    query.prepare(select);
    query.addBindValue(text(key));
    query.addBindValue(nowUtcText());
    if (!query.exec() || !query.next())
        return QString();
    const QString token = unprotectToken(query.value(0).toString());
    if (outcome)
        *outcome = token.isEmpty() ? AccessTokenLookup::NoToken : AccessTokenLookup::Found;
    return token;
}

} // namespace DaoSupport
