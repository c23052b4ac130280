#pragma once

#include "crypto/keypair.h"
#include "dao/certificatedao.h"
#include "network/zepclientowner.h"
#include "records/servicerecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVector>
#include <memory>

class CertificadoModel;
class ZepClient;

// Brings certificates into the application: a PKCS#12 file into the user's
// store, a cloud provider's certificate into the certificate table or
// connected for a limited time; also starts and withdraws the one-time
// password of a catalogued certificate. One import of each kind at a time.
class ImportFlow : public QObject
{
    Q_OBJECT
public:
    // The models are not owned; either may be null (a flow made by instance()).
    ImportFlow(CertificadoModel *chooseModel, CertificadoModel *catalogueModel, QObject *parent = nullptr);
    ~ImportFlow() override;

    // The most recently made flow; one without models and parent when none exists.
    static ImportFlow *instance();

    ZepClient *serviceClient() const { return client.get(); }

public slots:
    // The one-argument forms (and the one with a master password, which is
    // not used) import; the others say whether the file is connected.
    void importA1Certificate(const QUrl &file);
    void importA1Certificate(const QUrl &file, bool certificateConnection);
    void importA1Certificate(const QString &file);
    void importA1Certificate(const QString &file, bool certificateConnection);
    void importA1Certificate(const QString &file, const QString &masterPass);
    void importHsmCertificate(QString psc, bool certificateConnection = false, bool saveTokenForSign = false);
    void openChooseCertTypeConnection();
    void openChooseHSMConnection();
    int createOTP(QString serial);
    void invalidateOTP();

    void openA1PasswordDialog();
    void importA1CertificateStep2(QString password);
    void importHsmCertificateStep2(TokenResponse token);
    void importHsmCertificateStep3(QList<PSCCertificate> certList);
    void importHsmCertificateStep4(int index, QString serial);
    void error(int httpCode, Status status);

signals:
    // The one-time password asked for with createOTP ended without a code
    // (a failed request, a refused or closed authorisation): the page's
    // loading state is over.
    void otpRequestFailed();

private slots:
    void otpNotGranted();

private:
    // A request of createOTP ended without a code.
    void endOtpRequest();
    void startA1Import(const QString &file, bool certificateConnection, bool logFile);
    // The popup title of the import in progress.
    QString title() const;
    // Drops every connection of the client, then ties its reply signal and
    // its error signal to the flow's slots.
    void listen(const char *replySignal, const char *slot);

    QPointer<CertificadoModel> chooseModel;
    QPointer<CertificadoModel> catalogueModel;
    QString file;
    std::unique_ptr<KeyPair> keyPair;
    ZepClientOwner client;
    QString identifier;
    QString psc;
    bool connection = false;
    bool saveTokenForSign = false;
    TokenResponse token;
    QVector<CertificateDAO> candidates;
    // createOTP's request is the client's last one and has not failed.
    bool otpRequested = false;
};
