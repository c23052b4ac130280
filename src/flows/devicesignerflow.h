#pragma once

#include "flows/signerflow.h"
#include "records/transactionsignature.h"

#include <QList>
#include <memory>

class UnlockedKey;

// The two-phase flows: the service hands out the hashes to sign (phase 1),
// the flow signs each with a key of this machine and hands the signatures
// back (phase 2).
class DeviceSignerFlow : public SignerFlow
{
    Q_OBJECT
public:
    using SignerFlow::SignerFlow;
    ~DeviceSignerFlow() override;

public slots:
    void error(int httpStatus, Status status) override;
    void phase1Finished(QList<Hash> hashes, Status status);
    virtual void loadPrivateKey(QString pass) = 0;

protected:
    void startPhase1();
    // A certificate that the user's store also holds signs with the store's
    // key: phase 1 starts with the store's record. False when the store has
    // no such certificate.
    bool signWithStoreKey(const CertificateDAO &given);

    // The store-failure popup, and the flow ends.
    void failLocalSignature();
    static bool isRejection(const QString &answer) { return answer == QLatin1String("rejectedButton"); }

    // Held from its unlock until the flow ends, whatever the cache does
    // meanwhile; shared with the unlocked-key cache when the duration keeps it.
    std::shared_ptr<UnlockedKey> privateKey;
    bool useStore = false;

private:
    // Every hash signed, in order; false at the first one that fails.
    bool signAll(const QList<Hash> &hashes, QList<TransactionSignature> &signatures) const;
};
