#include "dao/socertificatedao.h"

#include "core/config.h"
#include "crypto/x509manager.h"

#include "certstore.h"
#include "opensslowners.h"
#include "registry.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

constexpr const char *kProviderName = "Osmirandel AP Provider";

openssl::X509Ptr decode(const std::vector<unsigned char> &der)
{
    const unsigned char *p = der.data();
    return openssl::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::vector<unsigned char> bytes(const QByteArray &data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

// A name entry's text, at most its first 255 bytes, as UTF-8.
QString entryText(const X509_NAME *name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return QString();
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0)
        return QString();
    const openssl::Buffer<unsigned char> owned(utf8);
    return QString::fromUtf8(reinterpret_cast<const char *>(owned.get()), qMin(length, 255));
}

QString serialText(const X509 *certificate)
{
    const openssl::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
    const openssl::Buffer<char> hex(bn ? BN_bn2hex(bn.get()) : nullptr);
    return hex ? QString::fromLatin1(hex.get()) : QString();
}

void logUndecodable()
{
    qDebug() << "Erro ao converter o certificado para X509.";
}

// What a store certificate's bytes say, worked out once per process: the
// list reloads every 3 seconds and decoding X.509 dominates its cost.
struct Decoded
{
    bool valid = false;
    QString organization;
    QString policy;
    QString subjectLine;
    CertificateDAO record;
};

const Decoded &decoded(const std::vector<unsigned char> &der)
{
    static QHash<QByteArray, Decoded> cache;
    const QByteArray key(reinterpret_cast<const char *>(der.data()), int(der.size()));
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        // Bounded: certificates deleted from the store leave their entries.
        if (cache.size() > 4096)
            cache.clear();
        Decoded entry;
        if (const openssl::X509Ptr x509 = decode(der)) {
            entry.valid = true;
            entry.organization = SOCertificateDAO::organization(x509.get());
            entry.policy = SOCertificateDAO::policies(x509.get());
            if (const openssl::Buffer<char> line{X509_NAME_oneline(X509_get_subject_name(x509.get()), nullptr, 0)})
                entry.subjectLine = QString::fromUtf8(line.get());
            entry.record = SOCertificateDAO::toCertificateDAO(x509.get());
        }
        it = cache.insert(key, entry);
    }
    return *it;
}

} // namespace

bool SOCertificateDAO::isListed(const QString &organization, const QString &policy) const
{
    // The policy must equal a whole list entry, while the organization only has to contain the
    // marker. An empty policy, which policies returns when the extension is absent, is therefore
    // not listed.
    return organization.contains(QLatin1String("ICP-Brasil")) && acceptedPolicies.contains(policy);
}

QString SOCertificateDAO::organization(const X509 *certificate)
{
    if (!certificate) {
        qDebug() << "Certificate is null";
        return QString();
    }
    const X509_NAME *subject = X509_get_subject_name(certificate);
    if (!subject) {
        qDebug() << "Error getting subject name";
        return QString();
    }
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
    if (index < 0) {
        qDebug() << "Organization Name not found in certificate";
        return QString();
    }
    const X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, index);
    if (!entry) {
        qDebug() << "Error getting organization name entry";
        return QString();
    }
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
    if (!data) {
        qDebug() << "Error getting organization name data";
        return QString();
    }
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        qDebug() << "Error converting organization name to UTF-8";
        return QString();
    }
    const openssl::Buffer<unsigned char> owned(utf8);
    return QString::fromUtf8(reinterpret_cast<const char *>(owned.get()), length);
}

QString SOCertificateDAO::policies(const X509 *certificate)
{
    const openssl::PoliciesPtr list(
        static_cast<CERTIFICATEPOLICIES *>(X509_get_ext_d2i(certificate, NID_certificate_policies, nullptr, nullptr)));
    if (!list) {
        static bool logged = false;
        if (!logged) {
            qDebug() << "No certificate policies found";
            logged = true;
        }
        return QString();
    }
    QString text;
    for (int i = 0; i < sk_POLICYINFO_num(list.get()); ++i) {
        char buffer[128];
        OBJ_obj2txt(buffer, sizeof buffer, sk_POLICYINFO_value(list.get(), i)->policyid, 1);
        text += QString::fromLatin1(buffer);
    }
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.left(dot);
}

CertificateDAO SOCertificateDAO::toCertificateDAO(const X509 *certificate)
{
    CertificateDAO record;
    X509Manager *manager = X509Manager::instance();
    record.certificate = manager->certificatePem(certificate);
    const QString cn = entryText(X509_get_subject_name(certificate), NID_commonName);
    // A common name such as "MARIA:123" is split at the colon: "MARIA" becomes common_name, and
    // "123" serves as identifier only when X509Manager finds none in the certificate. Without a
    // colon the whole text is the name and that fallback is empty.
    record.common_name = cn.section(QLatin1Char(':'), 0, 0);
    record.identifier = manager->identifier(certificate);
    if (record.identifier.isEmpty())
        record.identifier = cn.contains(QLatin1Char(':')) ? cn.section(QLatin1Char(':'), 1, 1) : QString();
    record.serial = serialText(certificate);
    record.validity = manager->notAfter(certificate);
    // A default only. The policy is not examined here; findAll changes the type for the A3 policy.
    record.type = QStringLiteral("A1");
    record.issuer = entryText(X509_get_issuer_name(certificate), NID_commonName);
    return record;
}

// Builds the list shown to the user: certificates that decode, pass isListed and are not bound to
// the signing driver. Expired certificates and those without a usable key stay in the list with a
// statusDescription. A store that cannot be opened gives the same empty list as a store without
// matches.
QList<CertificateDAO> SOCertificateDAO::findAll() const
{
    QList<CertificateDAO> records;
    const auto store = platform::CertStore::openCurrentUser();
    if (!store) {
        qDebug() << "Error open SO certificates";
        return records;
    }
    const Config *config = Config::instance();
    for (const platform::CertContext &entry : store->certificates()) {
        const Decoded &certificate = decoded(entry.der());
        if (!certificate.valid) {
            logUndecodable();
            continue;
        }
        const QString &org = certificate.organization;
        const QString &policy = certificate.policy;
        qDebug() << "subjectName: " << certificate.subjectLine << " - orgName: " << org << " - policy: " << policy;
        if (!isListed(org, policy))
            continue;

        // A copy, because the status and type set below depend on the moment and the key, and must
        // not reach the record shared through the cache.
        CertificateDAO record = certificate.record;
        // Tested at each listing, since a cached certificate can expire while the program runs. A
        // validity equal to the present moment already counts as expired.
        if (!(QDateTime::currentDateTimeUtc() < record.validity))
            record.statusDescription = config->expiredText;
        using namespace platform;
        // The silent flag keeps a key provider from opening a dialog while a list is merely being
        // filled. This test follows the expiry test and overwrites its text, so an expired
        // certificate without a key shows keyUnavailableText.
        if (!store->acquirePrivateKey(entry, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG
                                                 | CRYPT_ACQUIRE_SILENT_FLAG))
            record.statusDescription = config->keyUnavailableText;
        // A cloud certificate bound to the signing driver is not a store certificate of ours.
        if (const auto key = store->acquirePrivateKey(entry)) {
            // Matches the provider name that importStoreCertificate writes, so changing
            // kProviderName means changing this test as well.
            if (QString::fromStdString(key->providerName()).contains(QLatin1String("Osmirandel")))
                continue;
        }
        if (policy == QLatin1String("2.16.76.1.2.3"))
            record.type = QStringLiteral("A3");
        records << record;
    }
    return records;
}

CertificateDAO SOCertificateDAO::findBySerial(const QString &serial) const
{
    const auto store = platform::CertStore::openCurrentUser();
    if (!store) {
        qDebug() << "Error open SO certificates";
        return CertificateDAO();
    }
    for (const platform::CertContext &entry : store->certificates()) {
        const openssl::X509Ptr x509 = decode(entry.der());
        if (!x509) {
            logUndecodable();
            continue;
        }
        if (!organization(x509.get()).contains(QLatin1String("ICP-Brasil")))
            continue;
        CertificateDAO record = toCertificateDAO(x509.get());
        if (record.serial == serial)
            return record;
    }
    return CertificateDAO();
}

std::optional<platform::PrivateKey> SOCertificateDAO::openKey(const QString &serial, bool *found) const
{
    // Cleared before the store is opened, so each early return reports the certificate as missing.
    // It becomes true before the key is requested, which lets the caller tell a missing
    // certificate from one whose key cannot be had.
    if (found)
        *found = false;
    const auto store = platform::CertStore::openCurrentUser();
    if (!store) {
        qDebug() << "Error open SO certificates";
        return std::nullopt;
    }
    for (const platform::CertContext &entry : store->certificates()) {
        const Decoded &certificate = decoded(entry.der());
        if (!certificate.valid) {
            logUndecodable();
            continue;
        }
        if (certificate.record.serial != serial)
            continue;
        if (found)
            *found = true;
        using namespace platform;
        // Unlike the listing, this leaves out the silent flag, so the key's provider may ask the
        // user for a PIN or consent.
        const uint32_t flags = CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG;
        auto key = store->acquirePrivateKey(entry, flags);
        if (!key) {
            // One more attempt is made with the same flags. If that fails too, the empty optional
            // goes back with found still true.
            qInfo() << "Error when retrieve private key: " << lastError() << " - Trying again";
            key = store->acquirePrivateKey(entry, flags);
            if (!key)
                qInfo() << "Error when retrieve (retry) private key: " << lastError();
        }
        // The search ends at the first certificate with this serial, even when its key could not
        // be opened.
        return key;
    }
    return std::nullopt;
}

QString SOCertificateDAO::signHash(const platform::PrivateKey &key, const QString &hash)
{
    // The text is decoded to raw digest bytes, which are signed as they are; no hashing takes
    // place here.
    const QByteArray digest = QByteArray::fromBase64(hash.toUtf8());
    const auto signature = key.signHash(bytes(digest));
    if (!signature) {
        qDebug() << "Error on sign hash: " << platform::lastError();
        return QStringLiteral("");
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(signature->data()), int(signature->size())).toBase64());
}

QString SOCertificateDAO::signHash(const QString &hash, const QString &serial) const
{
    qInfo() << "Sign hash " << hash << "with SO certificate by serial " << serial;
    qInfo() << "Windows SO sign with hash " << hash << " and serial " << serial;
    bool found = false;
    const auto key = openKey(serial, &found);
    // A null string means no such certificate, whereas the empty but non-null string below means
    // that its key failed. Callers must use isNull to tell them apart, because isEmpty is true for
    // both.
    if (!found)
        return QString();
    if (!key)
        return QStringLiteral("");
    return signHash(*key, hash);
}

bool SOCertificateDAO::importPkcs12(const QString &fileUrl, const QString &password) const
{
    const QString path = QUrl(fileUrl).isLocalFile() ? QUrl(fileUrl).toLocalFile() : fileUrl;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Error open file: " << path;
        return false;
    }
    const QByteArray data = file.readAll();
    // readAll has no error result of its own and may return only part of the data, so the device's
    // error state is checked before the import.
    if (file.error() != QFileDevice::NoError) {
        qWarning() << "Error read file: " << path;
        return false;
    }
    auto store = platform::CertStore::openCurrentUser();
    if (!store) {
        qWarning() << "Error open current user's certificate store";
        return false;
    }
    if (!store->importPkcs12(bytes(data), password.toStdString())) {
        qWarning() << "Error import certificate in temporary store";
        return false;
    }
    return true;
}

bool SOCertificateDAO::saveOtpSecret(const QString &secret) const
{
    using namespace platform;
    RegistryKey key;
    // Creates the key on first use or opens the existing one, so saving needs no earlier setup.
    if (RegistryKey::create(RegistryRoot::CurrentUser, registryKey.toStdString(), KEY_WRITE | KEY_READ, key)
        != ERROR_SUCCESS) {
        qInfo() << "Error on create/open key repository";
        return false;
    }
    if (key.setProtectedString(secretValueName.toStdString(), secret.toStdString()) != ERROR_SUCCESS) {
        qInfo() << "Error on save secret";
        return false;
    }
    qInfo() << "Secret saved successfully";
    return true;
}

QString SOCertificateDAO::readSecret() const
{
    using namespace platform;
    RegistryKey key;
    // Opens without creating: before the first save this fails and the result is a null string,
    // the same as for a value that cannot be read.
    if (RegistryKey::open(RegistryRoot::CurrentUser, registryKey.toStdString(), KEY_READ, key) != ERROR_SUCCESS) {
        qInfo() << "Error on open key";
        return QString();
    }
    std::string secret;
    // Must stay paired with setProtectedString in saveOtpSecret, under the same key and value
    // name.
    if (key.getProtectedString(secretValueName.toStdString(), secret, 256) != ERROR_SUCCESS) {
        qInfo() << "Error on retrive value";
        return QString();
    }
    return QString::fromStdString(secret);
}

bool importStoreCertificate(const QString &certificate, const QString &serial)
{
    auto store = platform::CertStore::openCurrentUser();
    if (!store)
        return false;
    auto context = platform::CertContext::fromDer(bytes(QByteArray::fromBase64(certificate.toLocal8Bit())));
    if (!context)
        return false;
    platform::KeyProviderInfo info;
    // The serial is part of the container name, so each serial gets its own container.
    info.container = (QStringLiteral("va-zovov") + serial).toStdString();
    info.providerName = kProviderName;
    info.providerType = 1;
    info.flags = 1;
    info.keySpec = 3;
    // The binding is set before the certificate is added, so that the stored copy carries it.
    context->setKeyProviderInfo(info);
    // AddAlways does not look for an existing copy, so repeated imports can leave several, and
    // removeStoreCertificate deletes one per call.
    return store->add(*context, platform::AddDisposition::AddAlways).has_value();
}

bool removeStoreCertificate(const QString &certificate)
{
    auto store = platform::CertStore::openCurrentUser();
    if (!store)
        return false;
    const auto context = platform::CertContext::fromDer(bytes(QByteArray::fromBase64(certificate.toLocal8Bit())));
    if (!context)
        return false;
    // The context built from the bytes does not belong to the store, so the store's own entry is
    // looked up and that one is removed. With no such entry the result is false.
    const auto stored = store->findExisting(*context);
    return stored && store->remove(*stored);
}
