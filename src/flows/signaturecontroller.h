#pragma once

#include "dao/certificatedao.h"
#include "flows/signerflow.h"
#include "network/zepclientowner.h"
#include "records/servicerecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

class CertificadoModel;

class ZepClient;

// Signs a document of the user's disk from the main window: the user picks
// one of the valid certificates, the service registers the document's hash
// (a PDF is uploaded first), and a signer flow of the certificate's kind
// completes the signature in synchronous mode. One signature at a time: a
// new one ends the one in progress.
class SignatureController : public QObject
{
    Q_OBJECT
public:
    explicit SignatureController(CertificadoModel *certificates);
    ~SignatureController() override;

    // The flow of the signature in progress (tests).
    SignerFlow *currentFlow() const { return flow; }
    QString currentSignatureFormat() const { return signatureFormat; }

public slots:
    void signLocalDoc(QUrl fileUrl);
    void startLocalSignatureFlow(QString serial);
    void receiveClientToken(QString accessToken);
    void receiveRegisteredLink(QString link);
    void startSignerFlow(QString serial, bool sync = false);
    void syncSignFinished(SignatureResponse signatureResponse);
    void signFinished(SignatureResponse signatureResponse);
    void signerFailed();
    void signerSuccessfullyFinished();
    void error(int httpCode, Status status);
    // The signed PDF could not be fetched after the signature completed.
    void documentNotFetched(int httpCode, Status status);

private:
    // The registered signature: its code, the client's service address and
    // the popups' title.
    struct RegisteredLink
    {
        QString code;
        QString host;
        QString company;
    };

    // Ends the signature in progress: its flow is abandoned and deleted
    // later, its loading popup closed, its pending request forgotten.
    void endSignature();
    void releaseFlow();
    // Drops every connection of the client's signals, then connects the
    // reply signal to slot and the error signal to error.
    void listen(const char *replySignal, const char *slot);
    void showError(const Status &status);
    QString documentBaseName() const;

    ZepClientOwner client;
    QUrl document;
    CertificadoModel *certificates = nullptr;
    CertificateDAO certificate;
    QString signatureFormat;
    std::unique_ptr<RegisteredLink> link;
    QPointer<SignerFlow> flow;
    // A request of the client whose answer has not arrived yet.
    bool requestPending = false;
};
