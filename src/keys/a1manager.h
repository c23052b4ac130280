#pragma once

#include "keys/certificatemanager.h"

// Unlocks a software key kept in the database with the master password.
class A1Manager : public CertificateManager
{
    Q_OBJECT
public:
    A1Manager(const CertificateDAO &certificate, const QString &title, QObject *parent = nullptr);

    // Throws PasswordError when password does not open the key.
    std::shared_ptr<UnlockedKey> getPrivateKey(QString password) override;

public slots:
    void loadPassword(QString password) override;
    void requestPassword();
    void closeConnection();
    void resetPasswordDialog();
    void resetPassword();
    void authenticate() override;
};
