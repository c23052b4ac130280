#pragma once

#include "flows/devicesignerflow.h"

#include <memory>

class A3Manager;

// Signs with a token or smart-card certificate: the user's store key when
// the store holds the certificate, else the token's key, through a token
// session still open in the unlocked-key cache or after the token's PIN.
class A3SignerFlow : public DeviceSignerFlow
{
    Q_OBJECT
public:
    A3SignerFlow(QString code, QString host, QString company, bool sync, QObject *parent = nullptr);
    ~A3SignerFlow() override;

public slots:
    void start(CertificateDAO certificate, bool driverSign) override;
    void loadPrivateKey(QString pass) override;
    void openPasswordDialog();

private:
    // A cached session whose token and certificate are still there; false
    // when the entry is stale. Throws P11Error when the token is gone.
    bool reopenCachedToken(const std::shared_ptr<UnlockedKey> &cached);
    // Opens the module and finds the token and the certificate; throws P11Error.
    void openToken();
    // The cached session's token still holds the key of the certificate; throws P11Error.
    void loadTokenKey();
    void failOnToken(const QString &message);

    std::unique_ptr<A3Manager> a3Manager;
};
