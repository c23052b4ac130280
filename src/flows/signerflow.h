#pragma once

#include "dao/certificatedao.h"
#include "flows/failuretexts.h"
#include "network/zepclientowner.h"
#include "records/servicerecords.h"

#include <QObject>
#include <QString>

class ZepClient;

// Completes one signature that the service registered under a code, with
// one certificate. The owner connects successfullySigned and erroSigning,
// then calls start. A flow reports exactly once; after that (or after
// abandon) nothing of the client or of its prompts reaches it any more.
// Owners delete it later, never from inside its own signal.
class SignerFlow : public QObject
{
    Q_OBJECT
public:
    // An empty host means the configured one.
    SignerFlow(QString code, QString host, QString company, bool sync, QObject *parent = nullptr);
    ~SignerFlow() override;

    // Ends a flow that no longer matters without a report: its client's
    // answers no longer reach it and its open prompts are closed.
    void abandon();
    bool hasEnded() const { return ended; }

    ZepClient *zepClient() const { return client.get(); }
    const CertificateDAO &signingCertificate() const { return certificate; }

    // The unlock duration in minutes (save_password_duration_in_minutes).
    static int unlockDuration();

public slots:
    virtual void start(CertificateDAO certificate, bool driverSign) = 0;
    virtual void error(int httpStatus, Status status) = 0;
    void signFinished(SignatureResponse signatureResponse);
    // The user gave up at one of the flow's prompts: it ends without a popup.
    void cancelSignature();

signals:
    void successfullySigned(SignatureResponse signatureResponse);
    void erroSigning();

protected:
    // Drops every connection of the client's signals, then connects the
    // client's reply signal to the flow's slot and its error to error.
    void listen(const char *replySignal, const char *slot);
    void reportFailure();
    // A failed request of the client: the flow's popup for the status (for
    // 217 the credit question instead, asked as for the driver or not), and
    // the flow ends.
    void failOnService(const FailureText &text, const Status &status, bool creditForDriver);
    // lead + message in the flow's service-failure popup.
    void showServiceFailure(const QString &text) const;
    // Once a credit question or a document download may still come back
    // to the client, it has to outlive the flow: it goes once they are over.
    void keepClientAlive() { client.letFinish(); }

    CertificateDAO certificate;
    QString code;
    QString company;
    // Made by the flow for the given host; without a kept reason it goes
    // with the flow.
    ZepClientOwner client;
    bool sync = false;
    bool driverSign = false;

private:
    // Ends the flow; false when it had ended already.
    bool end();

    bool ended = false;
};
