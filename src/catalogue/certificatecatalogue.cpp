#include "dao/certificatedao.h"

#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "dao/daosupport.h"
#include "dao/socertificatedao.h"
#include "smartcard/p11core.h"
#include "smartcard/pcscscan.h"
#include "smartcard/scbinder.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"
#include "core/utils.h"

#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QSqlQuery>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>
#include <functional>

#include <libp11.h>

namespace {

// Discovery state for the life of the process.
bool s_libraryWarningGiven = false;
// Works together with s_libraryWarningGiven: the missing library is logged once while the same ATR
// keeps coming back, and a different ATR clears the flag.
QString s_lastAtrWithoutLibrary;
// Errors while reading one card and errors while starting the scan have separate flags, so showing
// one kind does not silence the other. Neither flag is set back.
bool s_tokenErrorShown = false;
bool s_initializeErrorShown = false;

const QString kSelectAll = QStringLiteral("SELECT * FROM certificate");

// Used as a bound value against the validity column, so its format has to stay the same as that of
// the stored texts.
QString nowUtcText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

void showTokenError(const P11Error &error)
{
    // The cast makes the code print as an unsigned number: 0x80000000 appears as 2147483648 and
    // not as a negative value.
    Utils::instance()->showWarning(QStringLiteral("Erro ao comunicar com Token/SmartCard\ncode: ")
                                       + QString::number(static_cast<quint32>(error.code)),
                                   false, QStringLiteral("Aviso"), nullptr, nullptr, nullptr, true,
                                   QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}

QVector<CertificateDAO> runTableQuery(const QString &where, const QStringList &values)
{
    QSqlQuery query;
    query.prepare(where.isEmpty() ? kSelectAll : kSelectAll + QStringLiteral(" WHERE ") + where);
    // Values are bound by position, so their order must follow the question marks in the where
    // text.
    for (const QString &value : values)
        query.addBindValue(value);
    // A failure is only logged. The inactive query then adds no rows, but the connected and store
    // certificates are still listed.
    if (!query.exec())
        qWarning() << "certificate query failed:" << query.lastError().text();
    return CertificateDAO::listFromQuery(query);
}

void dropUnusable(QVector<CertificateDAO> &records)
{
    // remove_if keeps the order of the records that stay, namely those with an empty
    // statusDescription.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const CertificateDAO &r) { return !r.statusDescription.isEmpty(); }),
                  records.end());
}

// The query's rows, then the connected certificate and the store's
// certificates that keep accepts.
QVector<CertificateDAO> assemble(QSqlQuery &query, const std::function<bool(const CertificateDAO &)> &keep)
{
    QVector<CertificateDAO> records;
    // The column layout is the same for each row, so it is read once and passed to fromQuery().
    const QSqlRecord layout = query.record();
    while (query.isActive() && query.next())
        records << CertificateDAO::fromQuery(query, layout);
    const CertificateDAO connected = CertificateDAO::getConnectionCertificate();
    // An empty certificate text means that none is connected. The keep test applies here and to
    // the store only, because the table rows were already chosen by the SQL.
    if (!connected.certificate.isEmpty() && keep(connected))
        records << connected;
    QString databaseSerials;
    for (const CertificateDAO &record : records)
        databaseSerials += QLatin1Char(' ') + record.serial;
    QString storeSerials;
    for (const CertificateDAO &record : SOCertificateDAO().findAll()) {
        // Logged before the keep test, so the log line also names the store certificates that were
        // left out.
        storeSerials += QLatin1Char(' ') + record.serial;
        if (keep(record))
            records << record;
    }
    qInfo().noquote() << QStringLiteral("Database certs: ") + databaseSerials;
    qInfo().noquote() << QStringLiteral("SO certs: ") + storeSerials;
    qDebug() << "certlist Lenth: " << records.size();
    return records;
}

// "%", "_" and the escape character match only themselves.
QString likeLiteral(const QString &text)
{
    QString escaped = text;
    // The backslash has to be doubled first; done later, it would also double the ones added for
    // the other two characters. For example, 10%_a becomes 10\%\_a.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return escaped;
}

bool isZeros(const QStringRef &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char('0'); });
}

} // namespace

QVector<CertificateDAO> CertificateDAO::listFromQuery(QSqlQuery &query)
{
    return assemble(query, [](const CertificateDAO &) { return true; });
}

QVector<CertificateDAO> CertificateDAO::findExpiringWarned(const QDateTime &until)
{
    // Validity texts are fixed-width UTC, so text order is time order.
    QSqlQuery query;
    query.prepare(kSelectAll
                  + QStringLiteral(" WHERE warnexpiring AND validity > ? AND validity <= ? ORDER BY validity"));
    query.addBindValue(nowUtcText());
    query.addBindValue(until.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    QVector<CertificateDAO> records;
    if (!query.exec()) {
        qWarning() << "certificate query failed:" << query.lastError().text();
        return records;
    }
    const QSqlRecord layout = query.record();
    while (query.next())
        records << CertificateDAO::fromQuery(query, layout);
    return records;
}

QVector<CertificateDAO> CertificateDAO::findAll()
{
    QVector<CertificateDAO> records = runTableQuery(QString(), {});
    // Unlike findValid(), this list keeps expired token certificates and records with a
    // statusDescription.
    records << loadTokenCertificates();
    return records;
}

QVector<CertificateDAO> CertificateDAO::findValid()
{
    QVector<CertificateDAO> records = runTableQuery(QStringLiteral("validity > ?"), {nowUtcText()});
    records << findValidTokenCertificates();
    dropUnusable(records);
    return records;
}

QVector<CertificateDAO> CertificateDAO::findValidLocal()
{
    // Differs from findValid() only in leaving out table rows of type HSM.
    QVector<CertificateDAO> records =
        runTableQuery(QStringLiteral("type != ? AND validity > ?"), {QStringLiteral("HSM"), nowUtcText()});
    records << findValidTokenCertificates();
    dropUnusable(records);
    return records;
}

QVector<CertificateDAO> CertificateDAO::findValidByIdentifier(const QString &identifier)
{
    QSqlQuery query;
    query.prepare(kSelectAll + QStringLiteral(" WHERE identifier = ? AND validity > ?"));
    query.addBindValue(identifier);
    query.addBindValue(nowUtcText());
    query.exec();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVector<CertificateDAO> records = assemble(
        query, [&](const CertificateDAO &record) { return record.identifier == identifier && record.validity > now; });
    records << findValidTokenCertificatesByIdentifier(identifier);
    return records;
}

CertificateDAO CertificateDAO::findBySerial(const QString &serial)
{
    if (serial.isEmpty())
        return CertificateDAO();
    const CertificateDAO connected = getConnectionCertificate();
    if (!connected.certificate.isEmpty() && connected.serial == serial)
        return connected;
    for (const CertificateDAO &record : SOCertificateDAO().findAll()) {
        if (record.serial == serial)
            return record;
    }
    // The row of that serial, else of that serial behind leading zeros (the
    // table keeps a serial's leading zero bytes, the store's form drops
    // them); never a row whose serial merely contains it: that is another
    // certificate.
    // A pattern bound as it is would make SQLite compile the statement again
    // at each run (it may plan with a LIKE's value); the same pattern as an
    // expression keeps the one compilation.
    static const QString bySerial =
        kSelectAll + QStringLiteral(" WHERE serial LIKE ('%' || ?) ESCAPE '\\' ORDER BY id");
    if (QSqlQuery *query = DaoSupport::runReading(bySerial, {likeLiteral(serial)})) {
        CertificateDAO equal;
        CertificateDAO padded;
        while (equal.id == 0 && query->next()) {
            // LIKE has matched the end, ASCII case ignored: what stands before it decides.
            const QString stored = query->value(QStringLiteral("serial")).toString();
            if (stored.size() < serial.size())
                continue;
            const QStringRef before = stored.leftRef(stored.size() - serial.size());
            if (before.isEmpty())
                equal = fromQuery(*query, query->record());
            else if (padded.id == 0 && isZeros(before))
                padded = fromQuery(*query, query->record());
        }
        query->finish();
        if (equal.id != 0)
            return equal;
        if (padded.id != 0)
            return padded;
    }
    return findTokenCertificate(serial);
}

CertificateDAO CertificateDAO::findTokenCertificate(const QString &serial)
{
    for (const CertificateDAO &record : loadTokenCertificates()) {
        if (record.serial == serial)
            return record;
    }
    return CertificateDAO();
}

QVector<CertificateDAO> CertificateDAO::findValidTokenCertificates()
{
    QVector<CertificateDAO> valid;
    // Local time is fine here, unlike in the SQL texts: QDateTime compares moments, whatever time
    // zone each side is held in.
    const QDateTime now = QDateTime::currentDateTime();
    for (const CertificateDAO &record : loadTokenCertificates()) {
        if (record.validity > now)
            valid << record;
    }
    return valid;
}

QVector<CertificateDAO> CertificateDAO::findValidTokenCertificatesByIdentifier(const QString &identifier)
{
    QVector<CertificateDAO> valid;
    for (const CertificateDAO &record : findValidTokenCertificates()) {
        if (record.identifier == identifier)
            valid << record;
    }
    return valid;
}

QVector<CertificateDAO> CertificateDAO::loadTokenCertificates()
{
    qDebug() << "Loading certificates from tokens";
    QVector<CertificateDAO> result;
    // Serials already handled in this scan. The same token can turn up again under another ATR,
    // because each pass lists the readers its library reports; without the set its certificates
    // would be added twice.
    QSet<QString> seenTokens;
    try {
        PCSCScan scan;
        scan.scan();
        const QStringList atrs = scan.atrs();
        if (atrs.isEmpty()) {
            qDebug() << "There isn't token or smart card on PC";
            return result;
        }
        SCBinder binder;
        binder.loadKnownAtrs();
        for (const QString &atr : atrs) {
            // The inner try belongs to one ATR: a card that fails is given up, the loop goes on
            // with the next, and the records already in the result stay.
            try {
                const QStringList names = binder.drivers(atr, 2);
                qDebug() << "P11 libs finded";
                P11Core core;
                const QString library = core.findModule(names);
                if (s_libraryWarningGiven && s_lastAtrWithoutLibrary != atr)
                    s_libraryWarningGiven = false;
                if (library.isEmpty()) {
                    if (!s_libraryWarningGiven) {
                        s_libraryWarningGiven = true;
                        s_lastAtrWithoutLibrary = atr;
                        qCritical() << "no libraries found - ATR: " << atr;
                    }
                    continue;
                }
                const QList<SmartCardReader *> readers = core.smartCardReaders();
                qDebug() << "Qlist SmartCards size: " << readers.size();
                for (SmartCardReader *reader : readers) {
                    SmartCard *card = reader->smartCard();
                    if (!card)
                        continue;
                    const QString tokenSerial = card->serial();
                    if (seenTokens.contains(tokenSerial))
                        continue;
                    seenTokens.insert(tokenSerial);
                    const QList<PKCS11_CERT *> certificates = card->certificates();
                    qDebug() << "smart cards size: " << certificates.size();
                    for (PKCS11_CERT *certificate : certificates) {
                        // Entries without X.509 data, or for which X509Manager finds no
                        // identifier, are left out of the list.
                        if (!certificate || !certificate->x509
                            || X509Manager::instance()->identifier(certificate->x509).isEmpty())
                            continue;
                        CertificateDAO record;
                        record.fillFromX509(certificate->x509);
                        // Set after fillFromX509(), so that nothing it fills in can replace the
                        // token's own values.
                        record.token_serial = tokenSerial;
                        record.token_driver = library;
                        record.type = QStringLiteral("A3");
                        result << record;
                    }
                }
            } catch (const P11SilentError &error) {
                qCritical() << "P11Erro in sc communication: " << error.message;
            } catch (const P11Error &error) {
                // Later card errors of this type are neither shown nor logged, whereas the outer
                // handler below still logs each one.
                if (!s_tokenErrorShown) {
                    showTokenError(error);
                    qCritical() << "P11Erro in sc communication: " << error.message;
                    s_tokenErrorShown = true;
                }
            }
        }
    } catch (const P11SilentError &error) {
        qCritical() << "P11Erro in initialize: " << error.message;
    } catch (const P11Error &error) {
        // Once per process: the list reloads every 3 seconds.
        if (!s_initializeErrorShown) {
            showTokenError(error);
            s_initializeErrorShown = true;
        }
        qCritical() << "P11Erro in initialize: " << error.message;
    }
    QString serials;
    for (const CertificateDAO &record : result)
        serials += QLatin1Char(' ') + record.serial;
    qInfo().noquote() << QStringLiteral("Token certs: ") + serials;
    return result;
}
