// The connection, signature (history) and token tables.
#include "testhome.h"
#include "logcapture.h"
#include "core/config.h"
#include "core/logging.h"
#include "dao/connectiondao.h"
#include "dao/database.h"
#include "dao/signaturedao.h"
#include "dao/tokendao.h"
#include "recordingutils.h"

#include "dataprotection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <functional>

namespace {

// Refers to the capture's own list, so clearing it between steps limits later checks to the lines
// logged since.
QStringList &logLines = LogCapture::lines();

// The table name is joined into the text because SQL cannot bind identifiers; callers pass fixed
// names. A query that fails gives 0 as well.
int count(const QString &table)
{
    QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    query.next();
    return query.value(0).toInt();
}

// Reads one value straight from the default connection, past the DAO classes, to show what is
// really stored. The statement must have exactly one placeholder, which receives the key.
QString column(const QString &sql, const QString &key)
{
    QSqlQuery query;
    query.prepare(sql);
    query.addBindValue(key);
    // The marker keeps a missing row apart from an empty value. NULL also becomes an empty string
    // below, which is why some callers ask for typeof.
    if (!query.exec() || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).toString();
}

// Renames a table away for the duration of a failure case.
class TableAway
{
public:
    // Renaming keeps the rows, and statements on the old name then fail in the way they would on a
    // missing table. A single arg() call fills both places marked %1.
    explicit TableAway(const QString &table) : m_table(table)
    {
        QSqlQuery().exec(QStringLiteral("ALTER TABLE %1 RENAME TO %1_away").arg(m_table));
    }
    // Runs also when a failed check returns early from the test, so the following tests find the
    // table again. The database must still be open at that point.
    ~TableAway() { QSqlQuery().exec(QStringLiteral("ALTER TABLE %1_away RENAME TO %1").arg(m_table)); }

private:
    QString m_table;
};

// Drops the milliseconds, as the stored texts hold whole seconds: 10:20:30.750 becomes 10:20:30,
// and times derived with addSecs() stay whole too.
QDateTime nowUtcSeconds()
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
}

// The constructor stamps the entry with the present time; replacing it lets a test choose the date
// that decides order and trimming.
SignatureDAO entryAt(const QDateTime &when, const QString &company)
{
    SignatureDAO entry(company, QStringLiteral("PDF"), QStringLiteral("assinado por Maria"));
    entry.sign_date = when;
    return entry;
}

} // namespace

// Checks the three table classes against one real database that stays open across the tests. Their
// functions are static and take no handle, so they reach it through the default connection, which
// m_handle holds. init() empties the tables, the recorded popups and the log, but not the settings
// written through Config; tests that write settings have to leave them fit for the next one.
class TablesTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

private slots:
    void initTestCase()
    {
        QVERIFY(TestHome::open(m_handle));
        LogCapture::install();
    }

    void init()
    {
        // Only the rows go; the tables stay, since creating them is the business of the opening
        // code.
        for (const char *table : {"connection", "signature", "token"})
            QSqlQuery(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        // Taking the warnings empties the record, so a popup from an earlier test cannot be
        // counted in this one.
        popups().takeWarnings();
        logLines.clear();
    }

    // ---- history ----

    void historyKeepsNewestFiftyByDate()
    {
        // 51 days from mid-January: the stored day-first texts sort in another
        // order than the days, across two month boundaries; inserted shuffled.
        const QDateTime first(QDate(2026, 1, 15), QTime(9, 30, 0));
        // One day more than the 50 rows that are kept, so exactly one insertion goes over the
        // limit.
        QVector<int> days(51);
        std::iota(days.begin(), days.end(), 0);
        // The order differs on each run, but not the outcome: the 51st insertion must drop day 0,
        // even when day 0 is the very row just inserted.
        std::shuffle(days.begin(), days.end(), *QRandomGenerator::global());
        for (int day : days) {
            QVERIFY(SignatureDAO::insert(entryAt(first.addDays(day), QString::number(day))));
            // Checked after each insertion, and trim() is never called here, which shows that
            // insert() does the trimming itself.
            QVERIFY(count("signature") <= SignatureDAO::maxEntries);
        }
        QCOMPARE(count("signature"), 50);

        // A negative limit asks for all rows.
        const QVector<SignatureDAO> latest = SignatureDAO::findLatest(-1);
        QCOMPARE(latest.size(), 50);
        // Day 50 is 6 March 2026 and day 1 is 16 January. Sorted as text, "31/01/2026" would come
        // first instead.
        QCOMPARE(latest.first().company, QString("50"));
        QCOMPARE(latest.first().sign_date, first.addDays(50));
        QCOMPARE(latest.last().company, QString("1"));
        // Strictly later, as no two entries share a day.
        for (int i = 1; i < latest.size(); ++i)
            QVERIFY(latest.at(i - 1).sign_date > latest.at(i).sign_date);
    }

    // Each row gives the texts to store, the limit and the texts expected back, newest first. The
    // stored order varies, so neither the insertion order nor the text order gives the right
    // answer throughout.
    void findLatest_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        // As text "31/01/2026" is greater than "01/02/2026", yet the February entry is the newer
        // one.
        QTest::newRow("february after january")
            << QStringList{"31/01/2026 10:00:00", "01/02/2026 09:00:00"} << 1 << QStringList{"01/02/2026 09:00:00"};
        // Here the day and the month both point the wrong way: 31/12 looks greater than 02/01, and
        // only the year puts them right.
        QTest::newRow("year before day") << QStringList{"02/01/2027 00:00:00", "31/12/2026 23:59:59"} << 2
                                         << QStringList{"02/01/2027 00:00:00", "31/12/2026 23:59:59"};
        // One second separates the first two results, and the limit of 2 cuts off the entry of
        // 08:00.
        QTest::newRow("time breaks a same-day tie")
            << QStringList{"05/05/2026 08:00:00", "05/05/2026 18:00:01", "05/05/2026 18:00:00"} << 2
            << QStringList{"05/05/2026 18:00:01", "05/05/2026 18:00:00"};
        // Zero means no rows at all; only a negative limit, as in the next case, lifts the limit.
        QTest::newRow("count 0") << QStringList{"01/01/2026 00:00:00"} << 0 << QStringList{};
        QTest::newRow("negative count gives all") << QStringList{"01/01/2026 00:00:00", "01/03/2026 00:00:00"} << -1
                                                  << QStringList{"01/03/2026 00:00:00", "01/01/2026 00:00:00"};
        QTest::newRow("count above rows")
            << QStringList{"01/01/2026 00:00:00"} << 15 << QStringList{"01/01/2026 00:00:00"};
    }

    void findLatest()
    {
        QFETCH(QStringList, stored);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        const QString format = QStringLiteral("dd/MM/yyyy hh:mm:ss");
        for (const QString &when : stored)
            QVERIFY(SignatureDAO::insert(entryAt(QDateTime::fromString(when, format), when)));
        // Cleared after the insertions, so that the line looked for below can only come from
        // findLatest().
        logLines.clear();
        QStringList answered;
        for (const SignatureDAO &entry : SignatureDAO::findLatest(limit))
            answered << entry.sign_date.toString(format);
        QCOMPARE(answered, expected);
        // The logged number is that of the rows found, not the limit: a limit of 15 with one
        // stored row logs 1. The odd spelling is part of the text to match.
        QVERIFY(logLines.contains(QStringLiteral("signaturelist Lenth:  %1").arg(expected.size())));
    }

    void historyEntryRoundTrip()
    {
        // The apostrophe and the accented letter would break or change a value that was pasted
        // into the SQL text instead of bound. The last argument is a null string, not an empty
        // one.
        const SignatureDAO made(QStringLiteral("Empresa d'Água"), QStringLiteral("XML"), QString());
        // 0 marks an entry that is not stored yet; the database hands out the real id, checked to
        // be above 0 further down.
        QCOMPARE(made.id, 0);
        QVERIFY(qAbs(made.sign_date.secsTo(QDateTime::currentDateTime())) < 5);
        QVERIFY(SignatureDAO::insert(made));
        // The history keeps local time, day first and without a zone mark, unlike the UTC texts of
        // the token table.
        QCOMPARE(column("SELECT sign_date FROM signature WHERE company = ?", made.company),
                 made.sign_date.toString("dd/MM/yyyy hh:mm:ss"));
        // An empty details text is stored, not refused as NULL.
        QCOMPARE(column("SELECT typeof(details) FROM signature WHERE company = ?", made.company), QString("text"));
        // value(0) gives a default entry when the list is empty, so a missing row fails the checks
        // below instead of indexing out of range.
        const SignatureDAO back = SignatureDAO::findLatest(1).value(0);
        QVERIFY(back.id > 0);
        QCOMPARE(back.company, made.company);
        QCOMPARE(back.file_type, QString("XML"));
        QCOMPARE(back.details, QString(""));
        // Compared as text to the second, because the stored form has no milliseconds and the
        // times themselves could differ by a fraction.
        QCOMPARE(back.sign_date.toString("dd/MM/yyyy hh:mm:ss"), made.sign_date.toString("dd/MM/yyyy hh:mm:ss"));
        QCOMPARE(back.sign_date.timeSpec(), Qt::LocalTime);
    }

    // Two entries share the oldest date and 49 later ones follow, 51 in all. The last insertion
    // passes the limit and removes a single row; among equal dates the lower id, "tie-first", is
    // the one to go.
    void trimRemovesOneOldestLowestIdFirst()
    {
        const QDateTime same(QDate(2026, 2, 1), QTime(12, 0, 0));
        QVERIFY(SignatureDAO::insert(entryAt(same, QStringLiteral("tie-first"))));
        QVERIFY(SignatureDAO::insert(entryAt(same, QStringLiteral("tie-second"))));
        for (int i = 0; i < 49; ++i)
            QVERIFY(SignatureDAO::insert(entryAt(same.addDays(1 + i), QStringLiteral("later"))));
        QCOMPARE(count("signature"), 50);
        QCOMPARE(column("SELECT COUNT(*) FROM signature WHERE company = ?", "tie-first"), QString("0"));
        QCOMPARE(column("SELECT COUNT(*) FROM signature WHERE company = ?", "tie-second"), QString("1"));
        // At exactly 50 rows there is nothing to remove, and that still counts as success.
        QVERIFY(SignatureDAO::trim());
        QCOMPARE(count("signature"), 50);

        QVERIFY(SignatureDAO::removeAll());
        QCOMPARE(count("signature"), 0);
        QVERIFY(SignatureDAO::findLatest(10).isEmpty());
    }

    // With the table away, each history call must answer false or an empty list and show no popup.
    // This differs from the connection and token writes, whose failures are shown to the user in
    // failuresShown().
    void historyFailuresOnlyLogged()
    {
        {
            TableAway away(QStringLiteral("signature"));
            QVERIFY(!SignatureDAO::insert(entryAt(QDateTime::currentDateTime(), QStringLiteral("x"))));
            QVERIFY(!SignatureDAO::trim());
            QVERIFY(!SignatureDAO::removeAll());
            QVERIFY(SignatureDAO::findLatest(5).isEmpty());
        }
        QVERIFY(popups().takeWarnings().isEmpty());
    }

    // ---- tokens ----

    void tokenValidity_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one second in the past") << -1 << false;
        QTest::newRow("a day in the past") << -86400 << false;
        // The validity must lie strictly ahead of the present, so a token that ends this very
        // second is already refused.
        QTest::newRow("now") << 0 << false;
        // A minute leaves enough room for the test to finish before the token runs out.
        QTest::newRow("a minute ahead") << 60 << true;
        QTest::newRow("a year ahead") << 365 * 86400 << true;
    }

    void tokenValidity()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(bool, valid);
        const QDateTime validity = nowUtcSeconds().addSecs(offsetSeconds);
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("SER-1"), QStringLiteral("tok-abc"), validity)));
        AccessTokenLookup outcome;
        // A token past its validity gives a null string, and the outcome is NoValidRow, the same
        // as for a serial without any row.
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("SER-1"), &outcome), valid ? QString("tok-abc") : QString());
        QCOMPARE(outcome, valid ? AccessTokenLookup::Found : AccessTokenLookup::NoValidRow);
        QCOMPARE(TokenDAO::hasValidToken(), valid);
        // The row is read past the DAO and is there even when the token has expired: the lookup
        // passes over it and does not delete it.
        QCOMPARE(column("SELECT validity FROM token WHERE serial = ?", "SER-1"),
                 validity.toString("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }

    void tokenValidityInOtherZoneStoredAsUtc()
    {
        // 21:00 on 1 July at three hours behind UTC is 00:00 on 2 July in UTC, so a conversion
        // that was left out would show in the date as well as in the hour.
        const QDateTime local(QDate(2040, 7, 1), QTime(21, 0, 0), Qt::OffsetFromUTC, -3 * 3600);
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("Z"), QStringLiteral("t"), local)));
        QCOMPARE(column("SELECT validity FROM token WHERE serial = ?", "Z"), QString("2040-07-02T00:00:00Z"));
        const QString created = column("SELECT created FROM token WHERE serial = ?", "Z");
        // Twenty characters are ten for the date, one for the T, eight for the time and one for
        // the Z.
        QVERIFY2(created.endsWith('Z') && created.size() == 20, qPrintable(created));
    }

    void tokenReplacedPerSerial()
    {
        const QDateTime later = nowUtcSeconds().addSecs(3600);
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("S"), QStringLiteral("first-token"), later)));
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("S"), QStringLiteral("second-token"), later)));
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("other"), QStringLiteral("other-token"), later)));
        // Three insertions leave two rows, since the second one for "S" replaces the first instead
        // of being refused.
        QCOMPARE(count("token"), 2);
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("S")), QString("second-token"));
        // Serials are compared with their letter case, so "s" does not find the row of "S".
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("s")), QString());
        QVERIFY(TokenDAO::removeAll());
        QCOMPARE(count("token"), 0);
        QVERIFY(!TokenDAO::hasValidToken());
    }

    // A lookup's statement is kept between calls: it answers from the
    // database open now, after the connection was closed and opened again
    // or made anew on another file, and leaves the file free for writers.
    void lookupsFollowTheOpenDatabase()
    {
        const QDateTime later = nowUtcSeconds().addSecs(3600);
        QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("K"), QStringLiteral("kept-token"), later)));
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K")), QString("kept-token"));

        // Another connection writes at once: the lookup ended its read.
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            other.setDatabaseName(m_handle.databaseName());
            // With no waiting time, a read lock left behind by the lookup makes the update fail at
            // once instead of being waited out.
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            QVERIFY(other.open());
            QSqlQuery write(other);
            QVERIFY2(write.exec(QStringLiteral("UPDATE token SET serial = 'K2' WHERE serial = 'K'")),
                     qPrintable(write.lastError().text()));
            other.close();
        }
        // Done after the block, when neither the query nor the handle refers to this connection
        // any more.
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        // The row was renamed from K to K2 by the other connection, so a lookup that repeated its
        // earlier answer would fail here.
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K")), QString());
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K2")), QString("kept-token"));

        m_handle.close();
        // With the database closed the lookup must answer null, and it must not spoil the lookup
        // after the reopening.
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K2")), QString());
        QVERIFY(m_handle.open());
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K2")), QString("kept-token"));

        const QString path = m_handle.databaseName();
        const QString copy = QDir(homeDir()).filePath(QStringLiteral("copy.db"));
        // QFile::copy() does not overwrite, so a copy from an earlier run has to go first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(path, copy));
        m_handle.close();
        // The member lets go of the connection before it is removed, as Qt objects to removing one
        // that is still in use.
        m_handle = QSqlDatabase();
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        // Added without a name, this becomes the default connection again, the one that the DAO
        // functions look for.
        m_handle = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        m_handle.setDatabaseName(copy);
        QVERIFY(m_handle.open());
        // From here on the files differ: the copy knows the serial as C, the first file as K2.
        // Each lookup therefore shows which file answered.
        QVERIFY(QSqlQuery().exec(QStringLiteral("UPDATE token SET serial = 'C' WHERE serial = 'K2'")));
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K2")), QString());
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("C")), QString("kept-token"));

        // Goes back to the first file, which the tests that follow need, and checks the switch of
        // file once more on the way.
        m_handle.close();
        m_handle.setDatabaseName(path);
        QVERIFY(m_handle.open());
        QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("K2")), QString("kept-token"));
    }

    // ---- both token columns: protected at rest, older clear values read ----

    void accessTokensProtected_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("keyColumn");
        QTest::newRow("token") << "token"
                               << "serial";
        QTest::newRow("connection") << "connection"
                                    << "code";
    }

    // Runs the same steps on both tables that hold access tokens: what insert() writes is
    // protected, an older clear value is still read, and a damaged protected value counts as no
    // token.
    void accessTokensProtected()
    {
        QFETCH(QString, table);
        QFETCH(QString, keyColumn);
        const QDateTime later = nowUtcSeconds().addSecs(3600);
        const QString secret = QStringLiteral("eyJ-segredo-de-acesso");
        // Both functions have the same signature, so one name can stand for either. A default
        // argument is not carried through a function pointer, hence the outcome is passed in each
        // call.
        const std::function<QString(const QString &, AccessTokenLookup *)> find =
            table == QLatin1String("token") ? &TokenDAO::findAccessToken : &ConnectionDAO::findAccessToken;
        if (table == QLatin1String("token"))
            QVERIFY(TokenDAO::insert(TokenDAO(QStringLiteral("K1"), secret, later)));
        else
            QVERIFY(ConnectionDAO::insert(ConnectionDAO(later, QStringLiteral("K1"), secret)));

        // Table and column names cannot be bound, so they are filled into the text; the key
        // remains a placeholder.
        const QString select = QStringLiteral("SELECT access_token FROM %1 WHERE %2 = ?").arg(table, keyColumn);
        const QString stored = column(select, QStringLiteral("K1"));
        QVERIFY(platform::DataProtection::isProtected(stored.toStdString()));
        QVERIFY(!stored.contains(QStringLiteral("segredo")));
        AccessTokenLookup outcome;
        QCOMPARE(find(QStringLiteral("K1"), &outcome), secret);
        QCOMPARE(outcome, AccessTokenLookup::Found);

        // Written in the clear by an older installation.
        QSqlQuery old;
        old.prepare(QStringLiteral("INSERT INTO %1 (created, validity, %2, access_token) VALUES (?, ?, ?, ?)")
                        .arg(table, keyColumn));
        // The order follows the column list above: created, validity, key and token. The validity
        // must lie ahead, or the row would be passed over before its token was looked at. The Z is
        // right because the time is in UTC.
        for (const QString &v : {QStringLiteral("2020-01-01T00:00:00Z"), later.toString("yyyy-MM-dd'T'HH:mm:ss'Z'"),
                                 QStringLiteral("K2"), QStringLiteral("clear-old-token")})
            old.addBindValue(v);
        QVERIFY(old.exec());
        // A value without the protection mark is handed back as it stands, so rows from before the
        // protection keep working.
        QCOMPARE(find(QStringLiteral("K2"), &outcome), QString("clear-old-token"));

        // A protected value this user cannot open is no token at all.
        QSqlQuery damaged;
        damaged.prepare(QStringLiteral("UPDATE %1 SET access_token = ? WHERE %2 = 'K2'").arg(table, keyColumn));
        // The prefix marks the value as protected, while the rest was never produced by the
        // protection, so opening it must fail. Returning the raw text would hand out a useless
        // token.
        damaged.addBindValue(QString(platform::DataProtection::prefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        QVERIFY(damaged.exec());
        QCOMPARE(find(QStringLiteral("K2"), &outcome), QString());
        // NoToken, not NoValidRow: the row exists and is within its validity, but gives no usable
        // token.
        QCOMPARE(outcome, AccessTokenLookup::NoToken);

        // Covers the lines logged since init(), including those for the value that could not be
        // opened. Parts of the tokens are searched for, so a shortened token would be found as
        // well.
        for (const QString &line : logLines)
            QVERIFY2(!line.contains(QStringLiteral("segredo")) && !line.contains(QStringLiteral("clear-old")),
                     qPrintable(line));
    }

    // ---- connections ----

    void connectionLifecycle()
    {
        const QDateTime later = nowUtcSeconds().addSecs(600);
        // A code that would end the statement and drop the table if it were pasted into the SQL.
        // The checks below find the table and the row intact, as the value is bound.
        const QString code = QStringLiteral("c0d3'; DROP TABLE connection; --");
        const ConnectionDAO made(later, code, QString());
        QVERIFY(qAbs(made.created.secsTo(QDateTime::currentDateTime())) < 5);
        QVERIFY(ConnectionDAO::insert(made));
        // A null token is stored as empty text, not as NULL; the connection simply has none yet.
        QCOMPARE(column("SELECT typeof(access_token) FROM connection WHERE code = ?", code), QString("text"));

        AccessTokenLookup outcome;
        QCOMPARE(ConnectionDAO::findAccessToken(code, &outcome), QString());
        // Two outcomes for the same null answer: NoToken says the connection is there and waits
        // for its token, NoValidRow that there is no such connection or that it has expired.
        QCOMPARE(outcome, AccessTokenLookup::NoToken);
        QCOMPARE(ConnectionDAO::findAccessToken(QStringLiteral("unknown"), &outcome), QString());
        QCOMPARE(outcome, AccessTokenLookup::NoValidRow);

        QVERIFY(ConnectionDAO::updateAccessToken(code, QStringLiteral("issued-1")));
        QCOMPARE(ConnectionDAO::findAccessToken(code, &outcome), QString("issued-1"));
        QCOMPARE(outcome, AccessTokenLookup::Found);
        // A code without a row: success, nothing changes.
        QVERIFY(ConnectionDAO::updateAccessToken(QStringLiteral("nobody"), QStringLiteral("x")));
        QCOMPARE(count("connection"), 1);

        QVERIFY(ConnectionDAO::remove(code));
        QCOMPARE(count("connection"), 0);
        // Removing a code that is already gone succeeds, so callers may repeat it.
        QVERIFY(ConnectionDAO::remove(code));
        QVERIFY(popups().takeWarnings().isEmpty());
    }

    // A connection's link, kept in the settings under its code, goes with it;
    // the application's own settings never do.
    void linkGoesWithItsConnection()
    {
        const QString code = QStringLiteral("c0d3-da-conexao");
        QVERIFY(ConnectionDAO::insert(ConnectionDAO(nowUtcSeconds().addSecs(600), code, QString())));
        QVERIFY(Config::setValue(code, QStringLiteral("zep://conexao?state=x")));
        // The value looks like a link too, so nothing but the name of the setting can keep it from
        // being removed.
        QVERIFY(Config::setValue(QStringLiteral("onboarding_save_point"), QStringLiteral("zep://pagina")));
        QVERIFY(ConnectionDAO::remove(code));
        QVERIFY(!Config::value(code).isValid());
        // No connection has this code, and the call still succeeds, but the setting of the same
        // name must survive.
        QVERIFY(ConnectionDAO::remove(QStringLiteral("onboarding_save_point")));
        QCOMPARE(Config::value(QStringLiteral("onboarding_save_point")).toString(), QStringLiteral("zep://pagina"));
    }

    // At start: the links of connections that ended without their rows
    // being removed (the application was closed, the gateway went away).
    void linksOfEndedConnectionsRemoved()
    {
        const QString live = QStringLiteral("codigo-vivo");
        QVERIFY(ConnectionDAO::insert(ConnectionDAO(nowUtcSeconds().addSecs(600), live, QString())));
        // Two rows must go, those ending in "sem-conexao". The others stay, each for one reason: a
        // live connection, a value that is no link, a link that does not start the text, another
        // letter case, or a key that is one of the application's settings.
        const QList<QPair<QString, QString>> rows{
            {live, "zep://conexao?a=1"},
            {"codigo-sem-conexao", "zep://conexao?b=2"},
            {"outro-sem-conexao", "zep://conexao?c=3"},
            {"nao-e-link", "valor de outro programa"},
            {"link-no-meio", "veja zep://conexao"},
            {"outra-grafia", "ZEP://conexao"},
            {"onboarding_save_point", "zep://pagina"},
            {"host", "zep://servico"},
            {"so_pass", "zep://segredo"},
        };
        for (const auto &row : rows)
            QVERIFY(Config::setValue(row.first, row.second));
        QCOMPARE(ConnectionDAO::removeLinksWithoutConnection(), 2);
        for (const auto &row : rows) {
            // The outcome is read from the key's ending, so a new row that should be removed must
            // end in "sem-conexao" and any other must not.
            const bool gone = row.first.endsWith(QLatin1String("sem-conexao"));
            QCOMPARE(Config::value(row.first).isValid(), !gone);
            if (!gone)
                QCOMPARE(Config::value(row.first).toString(), row.second);
        }
        // A second run finds nothing more, so repeating the cleaning does no harm.
        QCOMPARE(ConnectionDAO::removeLinksWithoutConnection(), 0);
        // init() does not touch the settings, so what this test wrote has to be removed by hand.
        for (const auto &row : rows)
            Config::removeValue(row.first);
        // The loop above also removed host, a setting that the application relies on, so it gets a
        // value again.
        QVERIFY(Config::setValue(QStringLiteral("host"), QStringLiteral("https://servico.test")));
    }

    // At start: sessions still alive when the application ended left their
    // rows; those past their validity go with their links, first, so that
    // the links' own removal finds nothing of theirs. A connection code that
    // names a setting never takes the setting with it.
    void endedConnectionsRemovedWithTheirLinks()
    {
        QVERIFY(Config::setValue(QStringLiteral("host"), QStringLiteral("https://servico.test")));
        const QDateTime now = nowUtcSeconds();
        // The number is the distance of the validity from now in seconds: negative has expired,
        // positive is alive. The last code is also the name of a setting.
        const QList<QPair<QString, qint64>> connections{{"codigo-vencido", -1},
                                                        {"codigo-vencido-ha-dias", -3 * 86400},
                                                        {"codigo-vivo", 600},
                                                        {"codigo-vencido-sem-link", -60},
                                                        {"host", -60}};
        for (const auto &connection : connections) {
            QVERIFY(ConnectionDAO::insert(
                ConnectionDAO(now.addSecs(connection.second), connection.first, QStringLiteral("token"))));
            // The link is left out for the code that tests its absence, and for "host", where it
            // would overwrite the setting that must survive.
            if (!connection.first.endsWith(QLatin1String("sem-link")) && connection.first != QLatin1String("host"))
                QVERIFY(Config::setValue(connection.first, QStringLiteral("zep://conexao?de=") + connection.first));
        }
        // Four of the five offsets are negative. An expired row counts whether or not it had a
        // link.
        QCOMPARE(ConnectionDAO::removeExpired(), 4);
        for (const auto &connection : connections) {
            const bool alive = connection.second > 0;
            QCOMPARE(ConnectionDAO::findAccessToken(connection.first), alive ? QStringLiteral("token") : QString());
            QCOMPARE(column("SELECT COUNT(*) FROM connection WHERE code = ?", connection.first),
                     alive ? QString("1") : QString("0"));
            // A link may remain only with the live connection. "host" is skipped because its
            // setting is there in any case and is checked after the loop.
            if (connection.first != QLatin1String("host"))
                QCOMPARE(Config::value(connection.first).isValid(), alive && !connection.first.endsWith("sem-link"));
        }
        QCOMPARE(Config::value(QStringLiteral("host")).toString(), QStringLiteral("https://servico.test"));
        // Nothing is left for the second cleaning, which shows that removeExpired() took the links
        // along with the rows.
        QCOMPARE(ConnectionDAO::removeLinksWithoutConnection(), 0);
        QCOMPARE(ConnectionDAO::removeExpired(), 0);
        // Takes the live connection's link out of the settings as well, which init() would not do.
        QVERIFY(ConnectionDAO::remove(QStringLiteral("codigo-vivo")));
    }

    // The code is the primary key, so a second row is refused, where a token with a known serial
    // would be replaced. Callers learn of it by the false answer alone; unlike other failed
    // insertions it shows no popup, and the first token stays.
    void duplicateConnectionInsertIsSilent()
    {
        const QDateTime later = nowUtcSeconds().addSecs(600);
        QVERIFY(ConnectionDAO::insert(ConnectionDAO(later, QStringLiteral("dup"), QStringLiteral("kept"))));
        QVERIFY(!ConnectionDAO::insert(ConnectionDAO(later, QStringLiteral("dup"), QStringLiteral("other"))));
        QVERIFY(!ConnectionDAO::insert(ConnectionDAO(later, QStringLiteral("dup"), QString())));
        QVERIFY(popups().takeWarnings().isEmpty());
        QCOMPARE(count("connection"), 1);
        QCOMPARE(ConnectionDAO::findAccessToken(QStringLiteral("dup")), QString("kept"));
    }

    void expiredConnectionKeepsNoToken()
    {
        QVERIFY(ConnectionDAO::insert(
            ConnectionDAO(nowUtcSeconds().addSecs(-1), QStringLiteral("old"), QStringLiteral("stale"))));
        AccessTokenLookup outcome;
        QCOMPARE(ConnectionDAO::findAccessToken(QStringLiteral("old"), &outcome), QString());
        // The row is there but past its validity, and the outcome does not tell this apart from a
        // missing one.
        QCOMPARE(outcome, AccessTokenLookup::NoValidRow);
        // Nothing removes an expired row by itself.
        QCOMPARE(count("connection"), 1);
    }

    // A page that sends no token must not match a connection that has none
    // yet, nor a connection that is gone.
    void acceptsOnlyTheIssuedToken_data()
    {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<int>("validForSeconds");
        QTest::addColumn<QString>("presented");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("issued token") << "tk-1" << 600 << "tk-1" << true;
        QTest::newRow("other token") << "tk-1" << 600 << "tk-2" << false;
        QTest::newRow("empty presented") << "tk-1" << 600 << "" << false;
        // The stored and the presented token are equal here, both empty, and still must not match.
        QTest::newRow("none issued, none presented") << "" << 600 << "" << false;
        QTest::newRow("expired") << "tk-1" << -1 << "tk-1" << false;
        // The marker makes the test skip the insertion, so the validity in this row has no effect.
        QTest::newRow("no row, none presented") << "<no row>" << 600 << "" << false;
    }

    void acceptsOnlyTheIssuedToken()
    {
        QFETCH(QString, storedToken);
        QFETCH(int, validForSeconds);
        QFETCH(QString, presented);
        if (storedToken != QLatin1String("<no row>"))
            QVERIFY(ConnectionDAO::insert(
                ConnectionDAO(nowUtcSeconds().addSecs(validForSeconds), QStringLiteral("conn"), storedToken)));
        // QTEST compares with the column named by its second argument, so the expected value needs
        // no QFETCH.
        QTEST(ConnectionDAO::acceptsAccessToken(QStringLiteral("conn"), presented), "accepted");
    }

    // ---- failures shown to the user ----

    void failuresShown_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lead");
        QTest::newRow("connection insert") << "connection" << 0 << "Conexão"
                                           << "Erro inesperado: ";
        QTest::newRow("connection update") << "connection" << 1 << "Aviso"
                                           << "Erro ao atualizar conexão: ";
        QTest::newRow("connection remove") << "connection" << 2 << "Aviso"
                                           << "Erro ao remover conexão: ";
        QTest::newRow("token insert") << "token" << 3 << "Importação"
                                      << "Erro inesperado: ";
        QTest::newRow("token remove") << "token" << 4 << "Aviso"
                                      << "Erro ao remover tokens: ";
    }

    void failuresShown()
    {
        QFETCH(QString, table);
        QFETCH(int, operation);
        const QDateTime later = nowUtcSeconds().addSecs(600);
        // Starts as true, so the later check passes only if the chosen call really answered false.
        bool answer = true;
        {
            // Just one table is missing. The lookups below fail on that one and find nothing in
            // the other, which init() emptied.
            TableAway away(table);
            switch (operation) {
            case 0:
                answer = ConnectionDAO::insert(ConnectionDAO(later, QStringLiteral("c"), QStringLiteral("t")));
                break;
            case 1:
                answer = ConnectionDAO::updateAccessToken(QStringLiteral("c"), QStringLiteral("t"));
                break;
            case 2:
                answer = ConnectionDAO::remove(QStringLiteral("c"));
                break;
            case 3:
                answer = TokenDAO::insert(TokenDAO(QStringLiteral("s"), QStringLiteral("t"), later));
                break;
            // Stands for operation 4, the removal of all tokens.
            default:
                answer = TokenDAO::removeAll();
                break;
            }
            // Lookups fail quietly.
            QCOMPARE(ConnectionDAO::findAccessToken(QStringLiteral("c")), QString());
            QCOMPARE(TokenDAO::findAccessToken(QStringLiteral("s")), QString());
            QVERIFY(!TokenDAO::hasValidToken());
        }
        QVERIFY(!answer);
        const QList<RecordingUtils::Popup> shown = popups().takeWarnings();
        // Exactly one popup, from the write; the three lookups that failed or found nothing have
        // added none.
        QCOMPARE(shown.size(), 1);
        QTEST(shown.first().title, "title");
        QFETCH(QString, lead);
        // The message must be longer than its lead, so the user also gets to see the reason for
        // the failure.
        QVERIFY2(shown.first().message.startsWith(lead) && shown.first().message.size() > lead.size(),
                 qPrintable(shown.first().message));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The result is dropped: the call is made for its effect, ahead of the test object and of any
    // DAO call that could show a popup.
    popups();
    TablesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tables.moc"
