// Certificates as the catalogue reads them: DER and PEM certificates taken
// apart into the record's fields, the holder identifier with its check
// digits, the validity times, and PKCS#12 files opened with a password.
// The first byte chooses what the rest is.

#include "fuzzcheck.h"
#include "fuzzhome.h"

#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "network/holderidentifier.h"
#include "opensslowners.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

// Runs one input through one of five readers and checks what must hold of the result. The first
// byte picks the reader, which gets the remaining bytes. DER, PEM and PKCS#12 inputs that yield a
// certificate meet in checkCertificate, which hands the holder identifier on to checkIdentifier,
// also reachable directly with raw text. A PKCS#12 input is first walked by the cost functions,
// and one that asks for too many rounds is dropped before it is loaded.
enum Kind { Der, Pem, Pkcs12, Identifier, Time, KindCount };

// The cost walk and loadPkcs12 must use the same password: otherwise the walk could not decrypt
// the bags the reader goes on to open, and would miss their rounds.
const char kPassword[] = "fuzz";

// Key derivations above this many rounds make one input take seconds. Such
// a file is the user's own choice and no fault of the reader: not looked for.
constexpr long kMaxRounds = 4096;

bool roundsWithinCost(const ASN1_INTEGER *rounds)
{
    // An absent count stands for 1, the default in PKCS#12. ASN1_INTEGER_get gives -1 for a number
    // too large for a long, so the lower bound below refuses huge counts as well as negative ones:
    // 4096 passes, 4097 and -1 do not.
    const long value = rounds ? ASN1_INTEGER_get(rounds) : 1;
    return value >= 0 && value <= kMaxRounds;
}

bool derivationWithinCost(const X509_ALGOR *algorithm)
{
    const ASN1_OBJECT *oid = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE)
        return true; // nothing to derive: the reader refuses it at once
    const auto *sequence = static_cast<const ASN1_STRING *>(value);
    // PBES2 nests its key derivation, with the rounds inside that; other schemes are read as a
    // plain PBEPARAM. Parameters that do not decode hold no rounds to count and pass.
    if (OBJ_obj2nid(oid) != NID_pbes2) {
        const openssl::PbeParamPtr pbe(static_cast<PBEPARAM *>(ASN1_item_unpack(sequence, ASN1_ITEM_rptr(PBEPARAM))));
        return !pbe || roundsWithinCost(pbe->iter);
    }
    const openssl::Pbe2ParamPtr pbe2(static_cast<PBE2PARAM *>(ASN1_item_unpack(sequence, ASN1_ITEM_rptr(PBE2PARAM))));
    bool ok = true;
    if (pbe2 && pbe2->keyfunc) {
        // Only PBKDF2 is bounded here; scrypt and others are left out.
        ok = OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2;
        // Unpacked only for PBKDF2, as the layout of the parameter depends on the derivation's
        // algorithm.
        const openssl::Pbkdf2ParamPtr kdf(ok ? static_cast<PBKDF2PARAM *>(ASN1_TYPE_unpack_sequence(
                                              ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter))
                                             : nullptr);
        ok = ok && (!kdf || roundsWithinCost(kdf->iter));
    }
    return ok;
}

// Walks the bags and those nested in them. A null stack counts as -1 elements, so the loop is
// skipped and the answer is true. The top call has depth 0; nesting is followed down to depth 5,
// and a further nested bag there refuses the file, which bounds the recursion.
bool bagsWithinCost(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const int nid = PKCS12_SAFEBAG_get_nid(bag);
        if (nid == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR *algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            if (algorithm && !derivationWithinCost(algorithm))
                return false;
        } else if (nid == NID_safeContentsBag
                   && (depth > 4 || !bagsWithinCost(PKCS12_SAFEBAG_get0_safes(bag), depth + 1))) {
            return false;
        }
    }
    return true;
}

// Whether every key derivation the reader would run on the file stays small.
bool pkcs12WithinCost(const QByteArray &bytes)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(bytes.constData());
    const openssl::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, bytes.size()));
    if (!p12)
        return true;
    // Stays null when the file has no MAC, which then counts as one round.
    const ASN1_INTEGER *macRounds = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macRounds, p12.get());
    bool ok = roundsWithinCost(macRounds);
    const openssl::Pkcs7StackPtr safes(ok ? PKCS12_unpack_authsafes(p12.get()) : nullptr);
    for (int i = 0; ok && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        openssl::SafeBagStackPtr bags;
        const int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data) {
            bags.reset(PKCS12_unpack_p7data(safe));
        } else if (nid == NID_pkcs7_encrypted && safe->d.encrypted && safe->d.encrypted->enc_data) {
            // Checked before unpacking, because PKCS12_unpack_p7encdata runs this very derivation
            // to decrypt.
            ok = derivationWithinCost(safe->d.encrypted->enc_data->algorithm);
            if (ok)
                bags.reset(PKCS12_unpack_p7encdata(safe, kPassword, -1));
        }
        // The stack is null for other content types and after a failed decryption, and then adds
        // no cost.
        ok = ok && bagsWithinCost(bags.get(), 0);
    }
    // Failed unpacking leaves entries in OpenSSL's error queue, which would otherwise still be
    // there when the reader runs.
    ERR_clear_error();
    return ok;
}

void checkIdentifier(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const bool cpf = isValidCpf(text);
    const bool cnpj = isValidCnpj(text);
    // Checked one way only: an accepted number must have this shape, but a text of this shape may
    // still be refused.
    FUZZ_CHECK(!cpf || (text.size() == 11 && digits.match(text).hasMatch()));
    FUZZ_CHECK(!cnpj || (text.size() == 14 && digits.match(text).hasMatch()));
}

void checkCertificate(X509 *certificate)
{
    X509Manager *manager = X509Manager::instance();
    // Results dropped here and below are not checked; the calls are made to run the reading
    // itself.
    manager->subjectEntries(certificate);
    manager->issuerEntries(certificate);
    manager->subjectText(certificate);
    const QString identifier = manager->identifier(certificate);
    checkIdentifier(identifier);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]*$"));
    FUZZ_CHECK(hex.match(manager->serialHex(certificate)).hasMatch());
    const QDateTime notAfter = manager->notAfter(certificate);
    FUZZ_CHECK(!notAfter.isValid() || notAfter.timeSpec() == Qt::UTC);
    manager->certificatePem(certificate);
}

void readDer(const QByteArray &bytes)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(bytes.constData());
    // Bytes after the certificate are not refused: d2i_X509 stops at its end and moves only the
    // cursor.
    const openssl::X509Ptr certificate(d2i_X509(nullptr, &cursor, bytes.size()));
    if (certificate)
        checkCertificate(certificate.get());
    ERR_clear_error();
}

void readPem(const QByteArray &bytes)
{
    // A stored certificate beside a key that opens: what fails is the certificate.
    static const QString keyPem = [] {
        // Runs once, at the first PEM input; later ones reuse the same encrypted key text.
        const openssl::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        return X509Manager::instance()->privateKeyPem(key.get(), QString::fromLatin1(kPassword));
    }();
    try {
        const auto pair =
            X509Manager::instance()->loadKeyPair(QString::fromUtf8(bytes), keyPem, QString::fromLatin1(kPassword));
        if (pair)
            checkCertificate(pair->certificate.get());
    } catch (const PasswordError &) {
        // The key is one that opens with its pass phrase.
        FUZZ_CHECK(false);
    }
}

void readPkcs12(const QByteArray &bytes)
{
    if (!pkcs12WithinCost(bytes))
        return;
    static const QString path = FuzzHome::path() + QStringLiteral("/input.p12");
    // One path serves all inputs, so truncating keeps the tail of a longer earlier input out of
    // this one.
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closing flushes the bytes before loadPkcs12 opens the file by its path.
    file.close();
    // Unlike in readPem, a PasswordError is an ordinary outcome here, since the input may be
    // locked with another password.
    try {
        const auto pair = X509Manager::instance()->loadPkcs12(path, QString::fromLatin1(kPassword));
        if (pair) {
            FUZZ_CHECK(pair->privateKey && pair->certificate);
            checkCertificate(pair->certificate.get());
        }
    } catch (const PasswordError &) {
    }
}

void readTime(const QByteArray &bytes)
{
    for (const int type : {V_ASN1_UTCTIME, V_ASN1_GENERALIZEDTIME}) {
        const openssl::Asn1StringPtr time(ASN1_STRING_type_new(type));
        // Copies the bytes without checking that they form a time, so malformed text reaches the
        // conversion.
        ASN1_STRING_set(time.get(), bytes.constData(), bytes.size());
        const QDateTime when = X509Manager::asn1TimeToUtc(time.get());
        FUZZ_CHECK(!when.isValid() || when.timeSpec() == Qt::UTC);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzHome::silence();
    X509Manager::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is nothing to choose by, and size - 1 would wrap around.
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    // A first byte of 7 gives 7 % 5 = 2, so Pkcs12. Adding a kind changes the divisor, and with it
    // the reader that saved inputs reach.
    switch (data[0] % KindCount) {
    case Der:
        readDer(rest);
        break;
    case Pem:
        readPem(rest);
        break;
    case Pkcs12:
        readPkcs12(rest);
        break;
    case Identifier:
        checkIdentifier(QString::fromUtf8(rest));
        break;
    case Time:
        readTime(rest);
        break;
    }
    return 0;
}
