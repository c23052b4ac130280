#pragma once

#include "keys/unlockedkey.h"
#include "certstore.h"

#include <QJsonArray>
#include <QString>
#include <memory>
#include <optional>

// The hashes of one "/signature" request, signed a slice at a time so that
// a large request leaves the event loop running between slices. Signs with
// the opened key, else with the store key; the first failure ends it, and
// what was signed before it is dropped.
class SignatureBatch
{
public:
    enum class Progress { More, Done, Failed };

    // What a failure answers and what the user is shown (nothing when empty).
    struct Failure
    {
        int status = 0;
        QString detail;
        QString popup;
    };

    // Answer details the request's own checks share.
    static QString invalidRequestText();
    static QString keyMissingText();

    SignatureBatch(QJsonArray hashes, std::shared_ptr<UnlockedKey> key, std::optional<platform::PrivateKey> storeKey);

    // Signs at least one hash, then goes on while less than budgetMs have
    // passed.
    Progress signSlice(int budgetMs);

    // {"id", "raw_signature"} of each hash, in order, once Done.
    const QJsonArray &signatures() const { return m_signatures; }
    const Failure &failure() const { return m_failure; }
    int size() const { return m_hashes.size(); }
    int signedCount() const { return m_signatures.size(); }

private:
    // The signature of one hash, or false with the failure set.
    bool signOne(const QString &hash, QString &signature);

    QJsonArray m_hashes;
    std::shared_ptr<UnlockedKey> m_key;
    std::optional<platform::PrivateKey> m_storeKey;
    QJsonArray m_signatures;
    Failure m_failure;
};
