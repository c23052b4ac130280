/*
 * Builds certificate records from a key pair, a remote listing or a database row, and writes them
 * to the certificate table. It also holds the certificate, password and token of the current
 * connection in one process-wide state. Those three are set separately but cleared together, which
 * also stops the connection timer. Queries run on Qt's default database connection, which must be
 * open before they are used.
 */
#include "dao/certificatedao.h"

#include "core/config.h"
#include "crypto/keypair.h"
#include "crypto/x509manager.h"
#include "dao/daosupport.h"

#include "opensslowners.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace {

// What the current connection needs at hand, kept in memory. A field added here must also be reset
// in clearConnectionCertificate(), or it survives into the next connection.
struct ConnectionState
{
    CertificateDAO certificate;
    QString password;
    TokenResponse token;
};

// Created on first use and shared by all the connection getters and setters below. It returns a
// reference, so writes through it change the shared state.
ConnectionState &connection()
{
    static ConnectionState state;
    return state;
}

// The text after the first "CN=" up to the next "CN=", cut before its first ":".
QString commonNameOf(const QString &distinguishedName)
{
    const QStringList pieces = distinguishedName.split(QStringLiteral("CN="));
    if (pieces.size() < 2)
        return QString();
    const QString &piece = pieces.at(1);
    const int colon = piece.indexOf(QLatin1Char(':'));
    return colon < 0 ? piece : piece.left(colon);
}

// A column missing from the result gives a null text rather than an error, so a query may select
// just some of the columns.
QString columnText(const QSqlQuery &query, const QSqlRecord &record, const char *name)
{
    const int index = record.indexOf(QLatin1String(name));
    return index < 0 ? QString() : query.value(index).toString();
}

} // namespace

// The record carries the key twice: pkey is the PEM text encrypted under passPhrase, meant for
// storage, and setPrivateKey() attaches the usable key in memory. A pair missing one half leaves
// the matching fields empty.
CertificateDAO::CertificateDAO(const KeyPair &pair, const QString &passPhrase)
{
    if (pair.certificate)
        fillFromX509(pair.certificate.get());
    if (pair.privateKey)
        pkey = X509Manager::instance()->privateKeyPem(pair.privateKey.get(), passPhrase);
    setPrivateKey(pair.privateKey.get());
    type = QStringLiteral("A1");
}

// No private key comes with a listing, so pkey and privateKey are left untouched. The identifier
// is supplied by the caller, not read from the certificate.
CertificateDAO::CertificateDAO(const PSCCertificate &listing, const QString &identifier, const QString &providerName)
{
    certificate = listing.certificate;
    common_name = commonNameOf(listing.subject_dn);
    formatName(common_name);
    this->identifier = identifier;
    psc = providerName;
    serial = listing.serial_number;
    // Goes through the same conversion as the stored column, so listing and database dates are
    // expected in one text form.
    validity = DaoSupport::fromUtcText(listing.not_after);
    subject = listing.subject_dn;
    issuer = commonNameOf(listing.issuer_dn);
    type = QStringLiteral("HSM");
}

// Derives the fields from the certificate itself through X509Manager. Serial, subject and validity
// keep that class's formats, and the serial is the key for later updates and deletions.
void CertificateDAO::fillFromX509(const X509 *x509)
{
    X509Manager *manager = X509Manager::instance();
    certificate = manager->certificatePem(x509);
    const auto subjectEntries = manager->subjectEntries(x509);
    common_name.clear();
    if (subjectEntries.contains(QStringLiteral("CN"))) {
        // Keeps the part before the first colon: "MARIA DA SILVA:12345678901" becomes "MARIA DA
        // SILVA", and formatName() then makes it "Maria da Silva".
        common_name = subjectEntries.value(QStringLiteral("CN")).section(QLatin1Char(':'), 0, 0);
        formatName(common_name);
    }
    identifier = manager->identifier(x509);
    serial = manager->serialHex(x509);
    validity = manager->notAfter(x509);
    subject = manager->subjectText(x509);
    issuer = manager->issuerEntries(x509).value(QStringLiteral("CN"));
}

// Lower-cases the name in place, then capitalises each word except "da", "de" and "do". Repeated
// spaces survive, because split() yields empty parts that are joined back.
void CertificateDAO::formatName(QString &name)
{
    const QStringList parts = name.toLower().split(QLatin1Char(' '));
    QString joined;
    for (QString part : parts) {
        // The empty test comes first because at(0) on an empty part would be out of range.
        if (!part.isEmpty() && part != QLatin1String("da") && part != QLatin1String("de")
            && part != QLatin1String("do"))
            part[0] = part.at(0).toUpper();
        joined += part + QLatin1Char(' ');
    }
    // Drops the space added after the last word. An empty name also passes through: split() gives
    // one empty part, so the single space is removed again.
    joined.chop(1);
    name = joined;
}

// Formats the value in the time zone it carries, with no conversion here. An invalid date gives an
// empty text.
QString CertificateDAO::validityText() const
{
    qDebug() << "Validity: " << validity;
    return validity.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

void CertificateDAO::setPrivateKey(EVP_PKEY *key)
{
    privateKey = openssl::newReference(key);
}

// Reads the row the query stands on and does not move it, so the caller must have stepped to a
// valid row. The stored pkey text is copied but not decrypted, so privateKey is not filled.
// warnexpiring is not read either.
CertificateDAO CertificateDAO::fromQuery(const QSqlQuery &query, const QSqlRecord &record)
{
    CertificateDAO result;
    const int idIndex = record.indexOf(QStringLiteral("id"));
    if (idIndex >= 0)
        result.id = query.value(idIndex).toInt();
    result.serial = columnText(query, record, "serial");
    result.certificate = columnText(query, record, "certificate");
    result.identifier = columnText(query, record, "identifier");
    result.common_name = columnText(query, record, "common_name");
    result.validity = DaoSupport::fromUtcText(columnText(query, record, "validity"));
    result.subject = columnText(query, record, "subject");
    result.type = columnText(query, record, "type");
    result.issuer = columnText(query, record, "issuer");
    result.pkey = columnText(query, record, "pkey");
    result.token_serial = columnText(query, record, "token_serial");
    result.token_driver = columnText(query, record, "token_driver");
    result.psc = columnText(query, record, "psc");
    return result;
}

// Adds one row and reports a failure to the user itself, so callers need only the result. The key
// is stored as the pkey text; the in-memory privateKey is not written.
bool CertificateDAO::insert(const CertificateDAO &record)
{
    using DaoSupport::text;
    qDebug() << "Validity: " << record.validity;
    QSqlQuery query;
    query.prepare(QStringLiteral(
        "INSERT INTO certificate (serial, certificate, identifier, common_name, validity, subject, type, issuer, "
        "warnexpiring, token_serial, token_driver, psc, pkey) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values bind by position: these 13 calls must follow the column list exactly, with
    // warnexpiring ninth and pkey last. Swapping two text fields would raise no error and store
    // them in the wrong columns.
    query.addBindValue(text(record.serial));
    query.addBindValue(text(record.certificate));
    query.addBindValue(text(record.identifier));
    query.addBindValue(text(record.common_name));
    query.addBindValue(DaoSupport::utcText(record.validity));
    query.addBindValue(text(record.subject));
    query.addBindValue(text(record.type));
    query.addBindValue(text(record.issuer));
    // A new certificate starts with its expiry warning on; disableExpiringWarning() turns it off.
    query.addBindValue(true);
    query.addBindValue(text(record.token_serial));
    query.addBindValue(text(record.token_driver));
    query.addBindValue(text(record.psc));
    query.addBindValue(text(record.pkey));
    if (query.exec())
        return true;

    const QSqlError error = query.lastError();
    qDebug() << error.text();
    qDebug() << error.nativeErrorCode();
    // A broken table constraint is shown as a certificate that was already imported; other errors
    // show the database's own text.
    if (DaoSupport::isConstraintViolation(error))
        DaoSupport::showFailure(QStringLiteral("Importação"), QStringLiteral("Certificado já importado"));
    else
        DaoSupport::showFailure(QStringLiteral("Importação"), QStringLiteral("Erro inesperado: ") + error.text());
    return false;
}

// Runs a statement whose one placeholder is the serial. True means that the statement ran, not
// that a row matched: an unknown serial also gives true.
static bool runOnSerial(const QString &statement, const QString &serial)
{
    QSqlQuery query;
    query.prepare(statement);
    query.addBindValue(DaoSupport::text(serial));
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    qDebug() << error.text();
    DaoSupport::showFailure(QStringLiteral("Aviso"), QStringLiteral("Erro inesperado: ") + error.text());
    return false;
}

bool CertificateDAO::remove(const QString &serial)
{
    return runOnSerial(QStringLiteral("DELETE FROM certificate WHERE serial = ?"), serial);
}

bool CertificateDAO::disableExpiringWarning(const QString &serial)
{
    return runOnSerial(QStringLiteral("UPDATE certificate SET warnexpiring = 0 WHERE serial = ?"), serial);
}

// Returns a copy, so later changes to the connection do not alter the caller's text fields. A
// record without certificate text counts as not connected and yields a default record.
CertificateDAO CertificateDAO::getConnectionCertificate()
{
    const CertificateDAO &connected = connection().certificate;
    return connected.certificate.isEmpty() ? CertificateDAO() : connected;
}

void CertificateDAO::setConnectionCertificate(const CertificateDAO &record)
{
    connection().certificate = record;
}

// Ends the connection: the certificate, password and token are dropped together so that none
// outlives the others, then the timer is stopped.
void CertificateDAO::clearConnectionCertificate()
{
    ConnectionState &state = connection();
    state.certificate = CertificateDAO();
    state.password.clear();
    state.token = TokenResponse();
    Config::instance()->stopConnectionTimer();
}

QString CertificateDAO::getConnectionPassword()
{
    return connection().password;
}

// Replaces the password alone. The certificate and token stay as they were, so a caller switching
// connections must set each of them.
void CertificateDAO::setConnectionPassword(const QString &password)
{
    connection().password = password;
}

TokenResponse CertificateDAO::getConnectionToken()
{
    return connection().token;
}

void CertificateDAO::setConnectionToken(const TokenResponse &token)
{
    connection().token = token;
}
