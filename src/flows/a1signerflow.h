#pragma once

#include "flows/devicesignerflow.h"

// Signs with a software certificate: the user's store key when the store
// holds the certificate, else the database key, unlocked with the master
// password (or taken from the unlocked-key cache).
class A1SignerFlow : public DeviceSignerFlow
{
    Q_OBJECT
public:
    using DeviceSignerFlow::DeviceSignerFlow;

public slots:
    void start(CertificateDAO certificate, bool driverSign) override;
    void loadPrivateKey(QString pass) override;
    void requestPassword();
    void resetPasswordDialog();
    void resetPassword();
};
