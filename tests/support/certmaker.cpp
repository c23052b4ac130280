/*
 * Builds throwaway keys, certificates and PKCS#12 files with OpenSSL and checks signatures made
 * with those keys. A caller takes a CertificateSpec from icpCertificate or caCertificate, changes
 * what its test needs and hands it to makeCertificate, which fills in names, validity and
 * extensions and signs last. The result can then be written as PEM or DER, or packed with its key
 * by makePkcs12. Failures come back as null pointers, empty byte arrays or false, not as
 * exceptions. OpenSSL objects sit in owning pointers that are released just where a call has taken
 * them over.
 */
#include "certmaker.h"

#include <QFile>
#include <QRandomGenerator>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace certmaker {

namespace {

// The pointer leads into the BIO's own buffer, so the bytes are copied before the caller frees it.
// The length is explicit because DER data may contain zero bytes.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(length));
}

// Must stay in step with encoded(): this gives the tag and that the bytes, and OpenSSL does not
// convert between them when the name or value is built.
int asn1Type(StringType type)
{
    switch (type) {
    case StringType::Utf8:
        return V_ASN1_UTF8STRING;
    case StringType::Printable:
        return V_ASN1_PRINTABLESTRING;
    case StringType::Ia5:
        return V_ASN1_IA5STRING;
    case StringType::Bmp:
        return V_ASN1_BMPSTRING;
    case StringType::Octet:
        return V_ASN1_OCTET_STRING;
    }
    return V_ASN1_UTF8STRING;
}

// The content bytes of a string of that type.
QByteArray encoded(const QString &value, StringType type)
{
    // BMPString is two bytes per UTF-16 unit, high byte first, so "A" becomes 00 41. The types
    // under default go through Latin-1, which loses characters outside it.
    switch (type) {
    case StringType::Utf8:
        return value.toUtf8();
    case StringType::Bmp: {
        QByteArray out;
        for (const QChar c : value) {
            out.append(static_cast<char>(c.unicode() >> 8));
            out.append(static_cast<char>(c.unicode() & 0xFF));
        }
        return out;
    }
    default:
        return value.toLatin1();
    }
}

// Entries are appended in list order, each as a component of its own (-1 and 0 in the call). On
// failure the earlier ones stay in the name, so the caller has to drop the certificate, as
// makeCertificate does.
bool fillName(X509_NAME *name, const QList<NameEntry> &entries)
{
    for (const NameEntry &entry : entries) {
        const QByteArray field = entry.field.toLatin1();
        const QByteArray bytes = encoded(entry.value, entry.type);
        if (!X509_NAME_add_entry_by_txt(name, field.constData(), asn1Type(entry.type),
                                        reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(), -1,
                                        0))
            return false;
    }
    return true;
}

// Each turn builds one otherName entry and passes ownership inwards step by step: string to value,
// identifier and value to the name, name to the stack. Until a step succeeds the local pointers
// still own their objects, so leaving early frees them.
bool addSubjectAltNames(X509 *cert, const QList<OtherName> &otherNames)
{
    const openssl::GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    bool ok = names != nullptr;
    for (const OtherName &other : otherNames) {
        if (!ok)
            break;
        const QByteArray bytes = encoded(other.value, other.type);
        // The 1 allows dotted numbers and no names. Text that is not a valid identifier gives
        // null, and the check below turns that into a failure.
        openssl::Asn1ObjectPtr oid(OBJ_txt2obj(other.oid.toLatin1().constData(), 1));
        openssl::Asn1StringPtr string(ASN1_STRING_type_new(asn1Type(other.type)));
        openssl::Asn1TypePtr value(ASN1_TYPE_new());
        openssl::GeneralNamePtr gen(GENERAL_NAME_new());
        ok = oid && string && value && gen && ASN1_STRING_set(string.get(), bytes.constData(), bytes.size());
        if (ok) {
            // The value takes the string, the name the identifier and the value.
            ASN1_TYPE_set(value.get(), asn1Type(other.type), string.release());
            // Takes over the identifier and the value when it succeeds, which is why they are
            // released only after the result is known.
            ok = GENERAL_NAME_set0_othername(gen.get(), oid.get(), value.get()) == 1;
        }
        if (ok) {
            oid.release();
            value.release();
            ok = sk_GENERAL_NAME_push(names.get(), gen.get()) > 0;
            if (ok)
                gen.release();
        }
    }
    // The extension is encoded from the stack, so the stack can be freed on return. The last 0
    // makes the call fail if the certificate already has this extension.
    return ok && X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, 0) == 1;
}

bool addPolicies(X509 *cert, const QStringList &policies)
{
    const openssl::PoliciesPtr list(sk_POLICYINFO_new_null());
    bool ok = list != nullptr;
    for (const QString &policy : policies) {
        if (!ok)
            break;
        openssl::PolicyInfoPtr info(POLICYINFO_new());
        ok = info != nullptr;
        if (ok) {
            // POLICYINFO_new puts a placeholder in policyid; it is freed before the parsed
            // identifier takes its place. If parsing fails, the field is null and info is freed as
            // usual.
            ASN1_OBJECT_free(info->policyid);
            info->policyid = OBJ_txt2obj(policy.toLatin1().constData(), 1);
            ok = info->policyid && sk_POLICYINFO_push(list.get(), info.get()) > 0;
        }
        if (ok)
            info.release();
    }
    return ok && X509_add1_ext_i2d(cert, NID_certificate_policies, list.get(), 0, 0) == 1;
}

// Turns a value in OpenSSL's configuration syntax into an extension and appends a copy. There is
// no configuration database behind it, so values that refer to a section cannot be used.
bool addConfExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    // Clears the database pointer, which X509V3_set_ctx leaves alone and which would otherwise
    // hold whatever was on the stack.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    const openssl::ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A given text wins over the date and keeps its own ASN.1 form: "20300101000000Z" stays a
// GeneralizedTime, while the same moment passed as a date becomes a UTCTime, as years up to 2049
// do.
bool setTime(ASN1_TIME *time, const QByteArray &text, const QDateTime &when)
{
    if (!text.isEmpty())
        return ASN1_TIME_set_string(time, text.constData()) == 1;
    return ASN1_TIME_set(time, static_cast<time_t>(when.toSecsSinceEpoch())) != nullptr;
}

bool setSerial(X509 *cert, const QByteArray &serialHex)
{
    QByteArray bytes = QByteArray::fromHex(serialHex);
    // Without a given serial, 16 random bytes are drawn as four 32-bit numbers. Clearing the top
    // bit keeps the encoded integer at 16 bytes, as DER would otherwise put a zero byte in front.
    if (serialHex.isEmpty()) {
        bytes.resize(16);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
        bytes[0] = static_cast<char>(bytes[0] & 0x7F);
    }
    // The serial is stored as a number, so leading zeros of the hex text are not kept: "0C0FFEE1"
    // and "C0FFEE1" would not differ in the certificate if both were read as the same value.
    const openssl::BignumPtr bn(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(), nullptr));
    const openssl::Asn1IntegerPtr serial(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
    return serial && X509_set_serialNumber(cert, serial.get()) == 1;
}

// Default and legacy providers in a context of their own, for legacy files.
OSSL_LIB_CTX *legacyContext()
{
    // Kept for the whole process.
    static OSSL_LIB_CTX *ctx = []() -> OSSL_LIB_CTX * {
        openssl::LibCtxPtr c(OSSL_LIB_CTX_new());
        // Loading any provider by hand stops OpenSSL from adding the default one by itself, so
        // both are named. A failure is remembered as well: the static is set once, and later calls
        // get null again.
        if (!c || !OSSL_PROVIDER_load(c.get(), "default") || !OSSL_PROVIDER_load(c.get(), "legacy"))
            return nullptr;
        return c.release();
    }();
    return ctx;
}

} // namespace

PkeyPtr makeRsaKey(int bits)
{
    // The argument list is variadic and OpenSSL reads a size_t from it, so the cast is needed; a
    // plain int would have the wrong width. A failure gives a null key, which makeCertificate
    // answers with null.
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

PkeyPtr makeEcKey()
{
    // Here the extra argument is the curve's name. verifySignature sets RSA padding and so returns
    // false for such a key.
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

OtherName cpfOtherName(const QString &cpf, const QString &birthDate, StringType type, const QString &rest)
{
    // The parts are joined without separators, so a reader finds the CPF by position: a birth date
    // of another length would shift it.
    return {QStringLiteral("2.16.76.1.3.1"), birthDate + cpf + rest, type};
}

OtherName cnpjOtherName(const QString &cnpj, StringType type)
{
    return {QStringLiteral("2.16.76.1.3.3"), cnpj, type};
}

CertificateSpec icpCertificate(const QString &name, const QString &cpf)
{
    CertificateSpec profile;
    // The common name joins name and number with a colon, as in "ANA PEREIRA:11122233344"; the
    // same number also goes into the otherName, so a test that changes one may have to change the
    // other.
    profile.subject = {{QStringLiteral("C"), QStringLiteral("BR"), StringType::Printable},
                       {QStringLiteral("O"), QStringLiteral("ICP-Brasil")},
                       {QStringLiteral("OU"), QStringLiteral("Pessoa Fisica A1")},
                       {QStringLiteral("CN"), name + QLatin1Char(':') + cpf}};
    profile.otherNames = {cpfOtherName(cpf)};
    profile.policies = QStringList{QString::fromLatin1(kPolicyA1) + QStringLiteral(".9")};
    return profile;
}

CertificateSpec caCertificate(const QString &commonName)
{
    CertificateSpec profile;
    profile.subject = {{QStringLiteral("C"), QStringLiteral("BR"), StringType::Printable},
                       {QStringLiteral("O"), QStringLiteral("ICP-Brasil")},
                       {QStringLiteral("CN"), commonName}};
    // Copied once the subject is complete, so both names are equal. With no issuer key set,
    // makeCertificate signs with the certificate's own key, which makes this a self-signed root.
    profile.issuer = profile.subject;
    profile.ca = true;
    return profile;
}

// The steps are chained so that the first failure skips the rest. The issuer's name comes from
// issuerCertificate and the signing key from issuerKey, independently of each other: a certificate
// that should verify against its issuer needs both.
X509Ptr makeCertificate(EVP_PKEY *subjectKey, const CertificateSpec &profile)
{
    X509Ptr cert(X509_new());
    if (!cert || !subjectKey)
        return nullptr;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Version numbers count from 0, so 2 means version 3, which the extensions below require.
    // Without dates the certificate is valid from one day ago to 365 days ahead, in UTC.
    bool ok = X509_set_version(cert.get(), 2) == 1 && setSerial(cert.get(), profile.serialHex)
              && setTime(X509_getm_notBefore(cert.get()), profile.notBeforeText,
                         profile.notBefore.isValid() ? profile.notBefore : now.addDays(-1))
              && setTime(X509_getm_notAfter(cert.get()), profile.notAfterText,
                         profile.notAfter.isValid() ? profile.notAfter : now.addDays(365))
              && X509_set_pubkey(cert.get(), subjectKey) == 1
              && fillName(X509_get_subject_name(cert.get()), profile.subject);
    if (ok && profile.issuerCertificate)
        ok = X509_set_issuer_name(cert.get(), X509_get_subject_name(profile.issuerCertificate)) == 1;
    else if (ok)
        ok = fillName(X509_get_issuer_name(cert.get()), profile.issuer);
    X509 *issuer = profile.issuerCertificate ? profile.issuerCertificate : cert.get();
    // Comes after X509_set_pubkey because the subject key identifier "hash" is computed from the
    // public key already in the certificate.
    ok = ok && addConfExtension(cert.get(), issuer, NID_basic_constraints, profile.ca ? "critical,CA:TRUE" : "CA:FALSE")
         && addConfExtension(cert.get(), issuer, NID_key_usage,
                             profile.ca ? "critical,keyCertSign,cRLSign"
                                        : "critical,digitalSignature,nonRepudiation,keyEncipherment")
         && addConfExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    if (ok && !profile.otherNames.isEmpty())
        ok = addSubjectAltNames(cert.get(), profile.otherNames);
    if (ok && !profile.policies.isEmpty())
        ok = addPolicies(cert.get(), profile.policies);
    EVP_PKEY *signer = profile.issuerKey ? profile.issuerKey : subjectKey;
    // Signing comes last, since the signature covers names, dates and extensions and any later
    // change would break it. The call returns the signature's length, hence the test for more than
    // 0.
    ok = ok && X509_sign(cert.get(), signer, EVP_sha256()) > 0;
    if (!ok) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    return cert;
}

QByteArray certificatePem(const X509 *cert)
{
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !cert || PEM_write_bio_X509(bio.get(), cert) != 1)
        return QByteArray();
    return bioBytes(bio.get());
}

QByteArray certificateDer(const X509 *cert)
{
    unsigned char *der = nullptr;
    // With a null target OpenSSL allocates the buffer itself; the bytes are copied before its
    // owner frees it. A null certificate takes the same way out as a failed encoding.
    const int length = cert ? i2d_X509(cert, &der) : -1;
    if (length < 0)
        return QByteArray();
    const openssl::Buffer<unsigned char> owned(der);
    return QByteArray(reinterpret_cast<const char *>(der), length);
}

QByteArray privateKeyPem(EVP_PKEY *key, const QByteArray &passPhrase)
{
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !key)
        return QByteArray();
    // OpenSSL takes the pass phrase as a non-const pointer, hence the copy, and reads it up to the
    // first zero byte. An empty one writes the key unencrypted.
    QByteArray pass = passPhrase;
    const int ok =
        passPhrase.isEmpty()
            ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pass.data());
    return ok == 1 ? bioBytes(bio.get()) : QByteArray();
}

QByteArray makePkcs12(EVP_PKEY *key, X509 *certificate, const QByteArray &password, Pkcs12Encryption encryption,
                      const QList<X509 *> &chain)
{
    // The stack holds references of its own on the chain's certificates.
    const openssl::X509StackPtr ca(sk_X509_new_null());
    for (X509 *c : chain) {
        if (ca && X509_add_cert(ca.get(), c, X509_ADD_FLAG_UP_REF) != 1)
            return QByteArray();
    }
    const bool legacy = encryption == Pkcs12Encryption::Legacy;
    OSSL_LIB_CTX *ctx = legacy ? legacyContext() : nullptr;
    openssl::Pkcs12Ptr p12;
    // If the legacy providers cannot be loaded, p12 stays null and the error branch below answers
    // with an empty array, rather than trying the old ciphers in the default context.
    if (!legacy || ctx) {
        const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
        const int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
        // MAC added below, so its digest can be chosen.
        p12.reset(PKCS12_create_ex(password.constData(), "test", key, certificate, ca.get(), keyNid, certNid, 2048, -1,
                                   0, ctx, nullptr));
        // A file whose MAC could not be set is dropped, so no PKCS#12 without one gets out. SHA-1
        // goes with the legacy ciphers and SHA-256 with AES.
        if (p12
            && PKCS12_set_mac(p12.get(), password.constData(), password.size(), nullptr, 0, 2048,
                              legacy ? EVP_sha1() : EVP_sha256())
                   != 1)
            p12.reset();
    }
    if (!p12) {
        ERR_print_errors_fp(stderr);
        return QByteArray();
    }
    const openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    const bool ok = bio && i2d_PKCS12_bio(bio.get(), p12.get()) == 1;
    return ok ? bioBytes(bio.get()) : QByteArray();
}

bool verifySignature(X509 *certificate, const QByteArray &digest, const QByteArray &signature)
{
    return verifySignature(X509_get0_pubkey(certificate), digest, signature);
}

// Expects a finished SHA-256 digest of 32 bytes, which is not hashed again, and an RSA signature
// with PKCS#1 v1.5 padding. Padding and digest type can be set only after the init call. A wrong
// signature gives 0 and an error may give a negative value, so each result is compared with 1.
bool verifySignature(EVP_PKEY *key, const QByteArray &digest, const QByteArray &signature)
{
    const openssl::PkeyCtxPtr ctx(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1
           && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1
           && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1
           && EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                              size_t(signature.size()), reinterpret_cast<const unsigned char *>(digest.constData()),
                              size_t(digest.size()))
                  == 1;
}

// Replaces an existing file and also returns false when fewer bytes than given were accepted. The
// folder must already exist.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace certmaker
