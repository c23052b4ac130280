#include "flows/devicesignerflow.h"

#include "core/utils.h"
#include "dao/socertificatedao.h"
#include "keys/unlockedkey.h"
#include "network/zepclient.h"

#include <QDebug>

DeviceSignerFlow::~DeviceSignerFlow() = default;

void DeviceSignerFlow::startPhase1()
{
    Utils::instance()->showLoading(company, QStringLiteral("Assinando..."));
    connect(client.get(), SIGNAL(phase1Finished(QList<Hash>, Status)), this, SLOT(phase1Finished(QList<Hash>, Status)),
            Qt::UniqueConnection);
    client->phase1(code, certificate.certificate);
}

bool DeviceSignerFlow::signWithStoreKey(const CertificateDAO &given)
{
    const CertificateDAO stored = SOCertificateDAO().findBySerial(given.serial);
    // An empty serial means no match. certificate and useStore are still untouched here, so the
    // caller can go on with another key.
    if (stored.serial.isEmpty())
        return false;
    qInfo() << "Signature with SO certificate - Windows";
    // Replaced before startPhase1, which sends this record's certificate; signAll later opens the
    // store key by its serial.
    certificate = stored;
    useStore = true;
    startPhase1();
    return true;
}

bool DeviceSignerFlow::signAll(const QList<Hash> &hashes, QList<TransactionSignature> &signatures) const
{
    std::optional<platform::PrivateKey> storeKey;
    if (useStore && !hashes.isEmpty()) {
        // Opened once for all the hashes of the document.
        storeKey = SOCertificateDAO().openKey(certificate.serial);
        if (!storeKey)
            return false;
    }
    for (const Hash &hash : hashes) {
        QString signature;
        // The store key wins over privateKey when both are there. signHash of privateKey reports
        // success with 0, and a missing key or another result leaves the text empty, which is the
        // failure mark for both kinds.
        if (storeKey)
            signature = SOCertificateDAO::signHash(*storeKey, hash.hash);
        else if (!privateKey || privateKey->signHash(hash.hash, signature) != 0)
            signature.clear();
        // signatures may already hold earlier entries at this point, so the caller must discard
        // the list on false.
        if (signature.isEmpty())
            return false;
        signatures << TransactionSignature{hash.transaction_id, signature};
    }
    return true;
}

void DeviceSignerFlow::phase1Finished(QList<Hash> hashes, Status)
{
    if (hasEnded())
        return;
    QList<TransactionSignature> signatures;
    if (!signAll(hashes, signatures)) {
        // Nothing goes to the service: a second phase with a hash left out
        // would complete a signature the user did not make whole.
        qWarning() << "Falha ao assinar os hashes localmente";
        failLocalSignature();
        return;
    }
    // Connected before the second phase is sent, so that its reply finds the slot in place.
    listen(SIGNAL(signFinished(SignatureResponse)), SLOT(signFinished(SignatureResponse)));
    if (sync) {
        // The synchronous completion may still fetch the signed document.
        keepClientAlive();
        client->syncPhase2(code, signatures);
    } else {
        client->phase2(code, signatures);
    }
}

void DeviceSignerFlow::failLocalSignature()
{
    Utils::instance()->closeLoadingDialog();
    Utils::instance()->showWarning(QStringLiteral("Não foi possível concluir a assinatura digital. Se o problema "
                                                  "persistir, entre em contato com o administrador."),
                                   true, QStringLiteral("Erro ao realizar assinatura"), nullptr, nullptr, nullptr, true,
                                   QStringLiteral("Ok"), QStringLiteral("Cancelar"));
    reportFailure();
}

void DeviceSignerFlow::error(int, Status status)
{
    if (hasEnded())
        return;
    qDebug() << status.code;
    // Drops the connections of the client's signals to every receiver, so no late reply reaches a
    // flow that is failing.
    client->disconnect();
    // No credits left (217): the user may ask for more, then the signature starts again.
    failOnService(FailureTexts::deviceFlow(status), status, false);
}
