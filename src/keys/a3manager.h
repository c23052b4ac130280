#pragma once

#include "keys/certificatemanager.h"
#include "keys/tokenlogin.h"

#include <libp11.h>
#include <memory>

class P11Core;
class SmartCardReader;

// Unlocks a token key with the token's PIN.
class A3Manager : public CertificateManager
{
    Q_OBJECT
public:
    A3Manager(const CertificateDAO &certificate, const QString &title, QObject *parent = nullptr);
    ~A3Manager() override;

    // Throws P11Error when the module, the token or the certificate is not found.
    void authenticate() override;
    // What authenticate does before its prompt: opens the module and finds
    // the token and the certificate (throws P11Error); the token's label.
    QString locateToken();
    // Throws P11Error when the module, token, certificate or key is not found;
    // null (and wrongPassword) when the token refuses the PIN.
    std::shared_ptr<UnlockedKey> getPrivateKey(QString password) override;

public slots:
    void closeConnection();
    void loadPassword(QString password) override;

    // The reader of the record's token in core, and the record's certificate
    // on it; each throws P11Error with the text the user is shown.
    static SmartCardReader *findReader(P11Core &core, const CertificateDAO &record);
    static PKCS11_CERT *findCertificate(SmartCardReader *reader, const CertificateDAO &record);

private:
    SmartCardReader *findReader(P11Core &core) const { return findReader(core, m_certificate); }
    PKCS11_CERT *findCertificate(SmartCardReader *reader) const { return findCertificate(reader, m_certificate); }
    std::unique_ptr<P11Core> openToken() const;

    std::unique_ptr<P11Core> m_core;
    SmartCardReader *m_reader = nullptr;
    PKCS11_CERT *m_tokenCertificate = nullptr;
    // Held from an accepted PIN on, while the manager lives.
    std::shared_ptr<TokenLogin> m_login;
};
