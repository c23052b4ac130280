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

    // The question before a master-password reset: "Ok" calls the
    // receiver's resetPassword(), "Cancelar" its requestPassword().
    static void askToResetMasterPassword(QObject *receiver, const QString &title);
    // Forgets the master password with the certificates kept under it, and says so.
    static void resetMasterPassword(const QString &title, QObject *receiver = nullptr);

public slots:
    void loadPassword(QString password) override;
    void requestPassword();
    void closeConnection();
    void resetPasswordDialog();
    void resetPassword();
    void authenticate() override;
};
