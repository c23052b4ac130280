/*
 * Converts date-times to and from the fixed-width UTC text of the tables, protects and opens
 * access tokens, and runs kept read statements. A token lookup passes through all three:
 * runReading finds or compiles the statement, the row's value is copied out and the query
 * finished, and only then is the token opened. Because each date has the same width and zone, SQL
 * can compare validity with the current time as plain text. The compiled statements live in one
 * map for the whole process, tied to the default connection.
 */
#include "dao/daosupport.h"

#include <QHash>
#include <QPointer>
#include <QSqlDriver>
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
    // 09:30 on 2024-03-01 at UTC-3 becomes "2024-03-01T12:30:00Z". Milliseconds are dropped.
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QDateTime fromUtcText(const QString &text)
{
    // Read field by field: Qt's format parser consults the local time zone
    // at every call, and the catalogue reads this column on every reload.
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return QDateTime();
    bool ok = true;
    // Reads length digits starting at from and checks the separator behind them; a null after
    // skips that check. A bad character only clears ok and reading goes on, so ok must be tested
    // before the values are used. In "2024-03-01T12:30:00Z", number(5, 2, '-') reads 0, then 3,
    // and finds the '-' at index 7.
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
    // The characters behind the day and the seconds, 'T' and 'Z', were checked at the top, so
    // neither call names a separator.
    const int day = number(8, 2, QChar());
    const int hour = number(11, 2, QLatin1Char(':'));
    const int minute = number(14, 2, QLatin1Char(':'));
    const int second = number(17, 2, QChar());
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Digits alone are not enough: "2023-02-30T10:00:00Z" passes number() but is no calendar date,
    // and gives a null date-time.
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
    // An extended code keeps the primary code in its low byte: 2067, a UNIQUE violation, is 8 *
    // 256 + 19, so the mask leaves 19. An error without a numeric code is no violation.
    return ok && (code & 0xff) == 19;
}

void showFailure(const QString &title, const QString &message)
{
    Utils::instance()->showWarning(message, true, title, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

// Turns the exception of a failed protection into false with its message in failure; stored is
// then left untouched.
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

namespace {

// One compiled statement and the connection it was compiled on.
struct Reading
{
    QSqlQuery query;
    // Becomes null when the driver is destroyed, so a new driver at the same address is not taken
    // for the old one.
    QPointer<QSqlDriver> driver;
    // Null marks an entry that has no usable compiled statement.
    const void *connection = nullptr;
};

// SQLite's own handle of the connection: a reopened database has a new one.
const void *connectionOf(const QSqlDatabase &database)
{
    const QVariant handle = database.driver()->handle();
    // The variant holds the SQLite pointer as its value and constData() points at that value,
    // hence the single dereference. The result is only compared, never used to call SQLite.
    return handle.isValid() ? *static_cast<void *const *>(handle.constData()) : nullptr;
}

bool prepareReading(Reading &reading, const QSqlDatabase &database, const QString &statement)
{
    reading.query = QSqlQuery(database);
    reading.query.setForwardOnly(true);
    reading.driver = database.driver();
    reading.connection = connectionOf(database);
    if (reading.query.prepare(statement))
        return true;
    // Without this the next run would take the failed statement for a kept one.
    reading.connection = nullptr;
    return false;
}

bool execReading(QSqlQuery &query, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    return query.exec();
}

} // namespace

QSqlQuery *runReading(const QString &statement, const QVariantList &values)
{
    // The database lives on the GUI thread only; never destroyed, so that
    // nothing runs at exit after the connections are gone.
    static auto *const readings = new QHash<QString, Reading>;
    // The false keeps this call from opening a closed connection by itself.
    const QSqlDatabase database = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    if (!database.isOpen())
        return nullptr;
    // A statement seen for the first time gets an empty entry here, whose null connection forces
    // compilation below. The caller receives a pointer to the kept query itself, so running the
    // same text again discards rows not yet read.
    Reading &reading = (*readings)[statement];
    const bool kept =
        reading.connection && reading.driver == database.driver() && reading.connection == connectionOf(database);
    if (!kept && !prepareReading(reading, database, statement))
        return nullptr;
    // A statement just compiled gets one attempt. A kept one gets a second, newly compiled,
    // because a reopened database may have its handle at the old address and pass the check above.
    if (execReading(reading.query, values))
        return &reading.query;
    // Compiled on a connection that has since been closed and opened again.
    if (kept && prepareReading(reading, database, statement) && execReading(reading.query, values))
        return &reading.query;
    return nullptr;
}

QString validAccessToken(const QString &select, const QString &key, AccessTokenLookup *outcome)
{
    // Set before anything can fail, so that each early return reports no valid row.
    if (outcome)
        *outcome = AccessTokenLookup::NoValidRow;
    QSqlQuery *query = runReading(select, {text(key), nowUtcText()});
    if (!query)
        return QString();
    const bool found = query->next();
    const QString stored = found ? query->value(0).toString() : QString();
    // The value was copied out above, because finish() releases the row.
    query->finish();
    if (!found)
        return QString();
    const QString token = unprotectToken(stored);
    if (outcome)
        *outcome = token.isEmpty() ? AccessTokenLookup::NoToken : AccessTokenLookup::Found;
    return token;
}

} // namespace DaoSupport
