#include "smartcard/smartcard.h"

#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "dao/certificatedao.h"
#include "smartcard/smartcardreader.h"

// The reader is also the QObject parent, so the card is deleted with it and m_reader does not
// outlive its target.
SmartCard::SmartCard(SmartCardReader *reader) : QObject(reader), m_reader(reader) {}

PKCS11_TOKEN *SmartCard::token() const
{
    // Fetched through the slot each time: a token that left the slot is gone.
    const PKCS11_SLOT *slot = m_reader->slot();
    return slot ? slot->token : nullptr;
}

QString SmartCard::serial() const
{
    const PKCS11_TOKEN *t = token();
    return t && t->serialnr ? QString::fromLatin1(t->serialnr) : QString();
}

QString SmartCard::label() const
{
    const PKCS11_TOKEN *t = token();
    return t && t->label ? QString::fromUtf8(t->label) : QString();
}

QList<PKCS11_CERT *> SmartCard::certificates() const
{
    PKCS11_TOKEN *t = token();
    PKCS11_CERT *certs = nullptr;
    unsigned int count = 0;
    // An uninitialised token holds nothing, and libp11 waits for ever for a
    // session on it.
    if (t && !t->initialized)
        return {};
    if (!t || PKCS11_enumerate_certs(t, &certs, &count) != 0)
        throw P11Error(0, QStringLiteral("Error during certificate gets rc"));
    QList<PKCS11_CERT *> list;
    // The entries point into libp11's own array; the caller frees nothing.
    for (unsigned int i = 0; i < count; ++i)
        list.append(&certs[i]);
    return list;
}

PKCS11_CERT *SmartCard::certificateBySerial(const QString &serialHex) const
{
    for (PKCS11_CERT *cert : certificates()) {
        // Entries without a parsed X.509 object are skipped, and the match is exact, letter case
        // included.
        if (cert->x509 && X509Manager::instance()->serialHex(cert->x509) == serialHex)
            return cert;
    }
    return nullptr;
}

PKCS11_CERT *SmartCard::certificateBySerial(const CertificateDAO &record) const
{
    return certificateBySerial(record.serial);
}

openssl::PkeyPtr SmartCard::privateKey(PKCS11_CERT *certificate) const
{
    PKCS11_KEY *key = certificate ? PKCS11_find_key(certificate) : nullptr;
    openssl::PkeyPtr pkey(key ? PKCS11_get_private_key(key) : nullptr);
    if (!pkey)
        throw P11Error(0, QStringLiteral("Chave privada não se encontra no token."));
    return pkey;
}
