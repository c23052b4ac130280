#include "dao/daosupport.h"

#include "ui/utils.h"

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
    // Date and time are read apart: parsing the whole text as local time
    // would lose instants that fall into a daylight-saving gap.
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return QDateTime();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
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

} // namespace DaoSupport
