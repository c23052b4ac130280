#pragma once

#include "core/otpunlock.h"

#include <QObject>
#include <QString>

// Decides whether the one-time-password page may open. The page is guarded
// by the master password ("Senha OTP"); on Windows and macOS a random secret
// in the user's registry, compared with the copy in the settings, unlocks it
// without a prompt. The first use registers the master password.
class tokenizarBiometric : public QObject, public OtpUnlocker
{
    Q_OBJECT
public:
    // The signer flow's arguments; none of them is used here.
    tokenizarBiometric(QString code, QString host, QString company, bool synchronous, QObject *parent = nullptr);

    void startAuthentication() override;
    bool isAuthenticated() const override { return authenticated; }
    void clearAuthenticated() override { authenticated = false; }
    void unlock();

signals:
    void finishedAuthentication();
    void cancel();

public slots:
    void loadPrivateKey(QString pass);
    void authenticate(bool errorFirst);
    void authenticate();
    void emitFinishedAuthentication();
    void checkMasterKey(QString password);
    void resetPasswordDialog();
    void resetPassword();
    void registerMasterKey(QString password);
    void masterKeyCallback(QString password, bool useBiometry);
    void masterKeyCallback(QString password);
    void closeConnection();
    // "Cancelar" on the reset question: the password is asked again.
    void requestPassword();

private:
    // Asks for the master password; the answer goes to checkMasterKey.
    void askMasterPassword(const QString &os);

    bool authenticated = false;
};
