/*
 * Opens key material with OpenSSL and turns certificates into Qt text and dates. Both loaders
 * return an owned KeyPair, throw PasswordError for a password or stored key that does not open,
 * and otherwise warn and return null. The certificate readers accept a null certificate and answer
 * an empty value. Warnings pass through one process-wide handler slot. The constructor registers
 * two object identifiers, and identifier() compares against the numbers it got back.
 */
#include "crypto/x509manager.h"

#include "crypto/errors.h"
#include "crypto/opensslproviders.h"

#include "opensslowners.h"

#include <QDebug>
#include <QFile>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

namespace {

const QString kImportTitle = QStringLiteral("Importação");

// A function-local static is built on first use, so a handler can be set before the manager exists
// and regardless of static initialisation order.
X509Manager::WarningHandler &warningHandler()
{
    static X509Manager::WarningHandler handler;
    return handler;
}

// The pointer from BIO_get_mem_data belongs to the BIO. The text is copied into the QString, so
// the caller may free the BIO afterwards.
QString bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QString::fromUtf8(data, static_cast<int>(length));
}

// Looks the identifier up first, because OBJ_create refuses one that OpenSSL already knows.
// Returns NID_undef when the creation fails too.
int registerObject(const char *oid, const char *shortName, const char *longName)
{
    int nid = OBJ_txt2nid(oid);
    if (nid == NID_undef)
        nid = OBJ_create(oid, shortName, longName);
    return nid;
}

// UTF-8 strings are read in place; other types are converted by OpenSSL into a new buffer. A null
// or unconvertible value gives a null text, with the error queue emptied.
QString asn1StringText(const ASN1_STRING *value)
{
    if (!value)
        return QString();
    if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING)
        return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                 ASN1_STRING_length(value));
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        ERR_clear_error();
        return QString();
    }
    // ASN1_STRING_to_UTF8 allocated this buffer; the owner releases it after the return value has
    // copied the text.
    const openssl::Buffer<unsigned char> owned(utf8);
    return QString::fromUtf8(reinterpret_cast<const char *>(owned.get()), length);
}

// The value of an ICP-Brasil other-name: an OCTET STRING holds the digits as
// bytes, any character string type is read as text.
QString otherNameText(const ASN1_TYPE *value)
{
    if (!value)
        return QString();
    switch (value->type) {
    case V_ASN1_OCTET_STRING:
        // Latin-1 maps each byte to one character, so the character positions that identifier()
        // cuts at are byte positions.
        return QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value->value.octet_string)),
                                   ASN1_STRING_length(value->value.octet_string));
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
        return asn1StringText(value->value.asn1_string);
    default:
        return QString();
    }
}

// Keys are OpenSSL short names such as "CN" or "O". An attribute OpenSSL does not know is kept
// under its dotted number instead of being dropped.
QMap<QString, QString> nameEntries(const X509_NAME *name)
{
    QMap<QString, QString> entries;
    if (!name)
        return entries;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        QString key;
        if (nid != NID_undef) {
            key = QString::fromLatin1(OBJ_nid2sn(nid));
        } else {
            char oid[128] = {};
            // The final 1 asks for the numeric form. OBJ_obj2txt cuts the text to the buffer size
            // and terminates it.
            OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
            key = QString::fromLatin1(oid);
        }
        entries.insert(key, asn1StringText(X509_NAME_ENTRY_get_data(entry)));
    }
    return entries;
}

} // namespace

// OpenSSL hands out the numbers of added identifiers at run time, so they are kept in members and
// must not be treated as constants or stored between runs.
X509Manager::X509Manager()
{
    ensureOpenSslProviders();
    m_cpfNid = registerObject("2.16.76.1.3.1", "CPF", "cpfIdentifier");
    m_cnpjNid = registerObject("2.16.76.1.3.3", "CNPJ", "cnpjIdentifier");
}

// The manager is never deleted, so the pointer stays usable until the process ends, even from
// destructors of static objects.
X509Manager *X509Manager::instance()
{
    static X509Manager *manager = new X509Manager();
    return manager;
}

// Replaces the handler for the whole process. An empty handler brings back logging alone.
void X509Manager::setWarningHandler(WarningHandler handler)
{
    warningHandler() = std::move(handler);
}

void X509Manager::warn(const QString &message, const QString &title) const
{
    qWarning() << message;
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    if (warningHandler())
        warningHandler()(message, title);
}

// Works in order: read the file, decode the container, check the password through the MAC, then
// unpack the key and certificate. The order lets a wrong password be told apart from a file that
// is damaged or of another kind.
std::unique_ptr<KeyPair> X509Manager::loadPkcs12(const QString &path, const QString &password)
{
    ensureOpenSslProviders();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Error opening file";
        warn(QStringLiteral("Não foi possível abrir o arquivo do certificado"), kImportTitle);
        return nullptr;
    }
    const QByteArray content = file.readAll();
    file.close();

    // The BIO reads content in place without copying it, so content has to outlive the BIO.
    const openssl::BioPtr bio(BIO_new_mem_buf(content.constData(), content.size()));
    const openssl::Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!p12) {
        // The failure has been handled here; entries left in the queue could be taken by a later
        // opensslLastError() call for its own error.
        ERR_clear_error();
        warn(QStringLiteral("O arquivo não é o pkcs12"), kImportTitle);
        return nullptr;
    }

    const QByteArray pass = password.toLocal8Bit();
    // A MAC that does not verify is a wrong password; an empty password may
    // have been written as no password at all.
    if (PKCS12_mac_present(p12.get())) {
        // PKCS#12 derives different keys from an empty password and from none at all, so an empty
        // entry is tried both ways. A non-empty password gets one attempt.
        const bool macOk = PKCS12_verify_mac(p12.get(), pass.constData(), pass.size())
                           || (pass.isEmpty() && PKCS12_verify_mac(p12.get(), nullptr, 0));
        if (!macOk) {
            ERR_clear_error();
            throw PasswordError(1, QStringLiteral("Senha do certificado inválida"));
        }
    }

    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    // On failure PKCS12_parse leaves both pointers null, so there is nothing to free. The null
    // last argument means that additional certificates in the file are not returned.
    if (!PKCS12_parse(p12.get(), pass.constData(), &key, &certificate, nullptr)) {
        // The error is copied before the queue is cleared, or the log line below would have no
        // text.
        const P11Error error = opensslLastError();
        ERR_clear_error();
        // Without a MAC nothing has tested the password yet, so a failure here is reported as a
        // wrong password.
        if (!PKCS12_mac_present(p12.get()))
            throw PasswordError(1, QStringLiteral("Senha do certificado inválida"));
        // The password is right, yet the contents do not open (an algorithm
        // this OpenSSL lacks, or a damaged file).
        qWarning() << "PKCS#12 contents could not be read:" << error.message;
        warn(QStringLiteral("O arquivo não é o pkcs12"), kImportTitle);
        return nullptr;
    }
    // The pair takes ownership before the checks, so the early returns below free whichever half
    // was found.
    auto pair = std::make_unique<KeyPair>(openssl::PkeyPtr(key), openssl::X509Ptr(certificate));
    // The key is tested first: a file lacking both halves gets the private-key warning.
    if (!pair->privateKey) {
        warn(QStringLiteral("O arquivo não contém a chave privada"), kImportTitle);
        return nullptr;
    }
    if (!pair->certificate) {
        warn(QStringLiteral("O arquivo não contém o certificado de usuário"), kImportTitle);
        return nullptr;
    }
    return pair;
}

// Both texts are parsed before either result is judged. When both are unreadable, the key decides
// and PasswordError is thrown.
std::unique_ptr<KeyPair> X509Manager::loadKeyPair(const QString &certificatePem, const QString &privateKeyPem,
                                                  const QString &passPhrase)
{
    ensureOpenSslProviders();
    const QByteArray certBytes = certificatePem.toLocal8Bit();
    const openssl::BioPtr certBio(BIO_new_mem_buf(certBytes.constData(), certBytes.size()));
    openssl::X509Ptr certificate(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);

    const QByteArray keyBytes = privateKeyPem.toLocal8Bit();
    QByteArray pass = passPhrase.toLocal8Bit();
    const openssl::BioPtr keyBio(BIO_new_mem_buf(keyBytes.constData(), keyBytes.size()));
    // With no callback, OpenSSL takes the last argument as a zero-terminated pass phrase.
    // QByteArray::data() is not null even for an empty phrase; a null pointer would make OpenSSL
    // prompt on the terminal.
    openssl::PkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, pass.data()) : nullptr);
    ERR_clear_error();

    auto pair = std::make_unique<KeyPair>(std::move(key), std::move(certificate));
    if (!pair->privateKey)
        throw PasswordError(1, QStringLiteral("Senha inválida"));
    if (!pair->certificate) {
        warn(QStringLiteral("Error ao ler o certificado de usuário, tente importa-lo novamente."),
             QStringLiteral("Aviso"));
        return nullptr;
    }
    return pair;
}

QString X509Manager::certificatePem(const X509 *certificate) const
{
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !certificate || !PEM_write_bio_X509(bio.get(), certificate))
        return QString();
    return bioText(bio.get());
}

// The pass phrase goes in as the callback argument, the same way loadKeyPair() supplies it, so the
// text produced here can be read back there with the same phrase. Both sides must keep the same
// text encoding.
QString X509Manager::privateKeyPem(EVP_PKEY *privateKey, const QString &passPhrase) const
{
    QByteArray pass = passPhrase.toLocal8Bit();
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !privateKey
        || !PEM_write_bio_PKCS8PrivateKey(bio.get(), privateKey, EVP_aes_256_cbc(), nullptr, 0, nullptr, pass.data())) {
        ERR_clear_error();
        return QString();
    }
    return bioText(bio.get());
}

QMap<QString, QString> X509Manager::subjectEntries(const X509 *certificate) const
{
    return certificate ? nameEntries(X509_get_subject_name(certificate)) : QMap<QString, QString>();
}

QMap<QString, QString> X509Manager::issuerEntries(const X509 *certificate) const
{
    return certificate ? nameEntries(X509_get_issuer_name(certificate)) : QMap<QString, QString>();
}

QString X509Manager::subjectText(const X509 *certificate) const
{
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !certificate || X509_NAME_print(bio.get(), X509_get_subject_name(certificate), 0) != 1)
        return QString();
    return bioText(bio.get());
}

// Walks all the alternative names without stopping at a match, so a later entry of the same kind
// replaces an earlier one, and a CPF wins over a CNPJ whatever their order.
QString X509Manager::identifier(const X509 *certificate) const
{
    if (!certificate)
        return QString();
    // X509_get_ext_d2i returns a new structure that the owner frees. It is null when the extension
    // is absent, repeated or undecodable.
    const openssl::GeneralNamesPtr names(
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return QString();
    QString cpf;
    QString cnpj;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
        // The name's d member is a union, so otherName may be read only for this type.
        if (name->type != GEN_OTHERNAME)
            continue;
        const int nid = OBJ_obj2nid(name->d.otherName->type_id);
        const QString value = otherNameText(name->d.otherName->value);
        // Birth date (8 digits) then the CPF (11 digits), then further data.
        if (nid == m_cpfNid && value.size() >= 19)
            cpf = value.mid(8, 11);
        else if (nid == m_cnpjNid && !value.isEmpty())
            cnpj = value;
    }
    return !cpf.isEmpty() ? cpf : cnpj;
}

// Writes two digits per byte: bytes 0A 1F give "0A1F". CertificateDAO stores this text and finds
// its rows by it, so a change of format would stop matching saved records.
QString X509Manager::serialHex(const X509 *certificate) const
{
    if (!certificate)
        return QString();
    const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate);
    const QByteArray bytes(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)), ASN1_STRING_length(serial));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QDateTime X509Manager::notAfter(const X509 *certificate) const
{
    return certificate ? asn1TimeToUtc(X509_get0_notAfter(certificate)) : QDateTime();
}

// Reads the year by type, then five two-digit fields from month to second. "250131235959Z" as
// UTCTime gives year 2025, pos 2 and the fields 01, 31, 23, 59, 59.
QDateTime X509Manager::asn1TimeToUtc(const ASN1_TIME *time)
{
    if (!time)
        return QDateTime();
    const QByteArray text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    int year = 0;
    int pos = 0;
    bool ok = false;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        const int yy = text.mid(0, 2).toInt(&ok);
        year = yy < 70 ? 2000 + yy : 1900 + yy;
        pos = 2;
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        year = text.mid(0, 4).toInt(&ok);
        pos = 4;
    }
    // ok is still false for any other string type. The ten characters are the five fields that the
    // loop reads without further length checks.
    if (!ok || text.size() < pos + 10)
        return QDateTime();
    int fields[5] = {};
    for (int &field : fields) {
        field = text.mid(pos, 2).toInt(&ok);
        if (!ok)
            return QDateTime();
        pos += 2;
    }
    // Zero padding fixes the widths, so the date is the first 10 characters and the clock starts
    // at index 11.
    const QString formatted =
        QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", year, fields[0], fields[1], fields[2], fields[3], fields[4]);
    // Parsed straight into UTC: a local-time parse could fall into a DST gap.
    const QDate date = QDate::fromString(formatted.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime clock = QTime::fromString(formatted.mid(11), QStringLiteral("hh:mm:ss"));
    // Digits that form no real date or time, such as month 13, are rejected here.
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(date, clock, Qt::UTC);
}
