#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "opensslowners.h"

#include <libp11.h>
#include <openssl/evp.h>

class CertificateDAO;
class SmartCardReader;

// The token in a reader's slot. Token, certificate and key objects belong to
// the module: they stay valid while a P11Core holds it and until the next
// logout of the token (a relogin included), so look them up again after one.
class SmartCard : public QObject
{
public:
    explicit SmartCard(SmartCardReader *reader);

    QString serial() const;
    QString label() const;

    // Throws P11Error {0, "Error during certificate gets rc"}.
    QList<PKCS11_CERT *> certificates() const;
    // The first certificate whose X509Manager::serialHex equals the serial, or null.
    PKCS11_CERT *certificateBySerial(const QString &serialHex) const;
    PKCS11_CERT *certificateBySerial(const CertificateDAO &record) const;

    // The certificate's private key, owned by the caller; it signs only after
    // a login. Throws P11Error {0, "Chave privada não se encontra no token."}
    // when the token has none.
    openssl::PkeyPtr privateKey(PKCS11_CERT *certificate) const;

    PKCS11_TOKEN *token() const;

private:
    SmartCardReader *m_reader;
};
