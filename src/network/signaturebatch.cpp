/*
 * Signs a list of hashes in order, in slices that the caller repeats until the answer is Done or
 * Failed. The number of signatures collected is also the index of the next hash, so the two arrays
 * stay in step without a separate counter. signOne chooses the key and turns each kind of failure
 * into the status, detail and popup of m_failure. A failure empties the collected signatures, so a
 * further call would begin again at the first hash.
 */
#include "network/signaturebatch.h"

#include "dao/socertificatedao.h"
#include "network/slotsocket.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace {

const QString kInvalidSignature =
    QStringLiteral("Some parameters are invalid or theres a problem with signer certificate");
const QString kEmptySignature = QStringLiteral("Signature generation failed: empty or encryption error");
const QString kKeyMissing = QStringLiteral("Signature generation failed: private key not accessible or missing");
const QString kGenericPopup = QStringLiteral(
    "Não foi possível concluir a assinatura digital. Se o problema persistir, entre em contato com o administrador.");

} // namespace

QString SignatureBatch::invalidRequestText()
{
    return kInvalidSignature;
}

QString SignatureBatch::keyMissingText()
{
    return kKeyMissing;
}

SignatureBatch::SignatureBatch(QJsonArray hashes, std::shared_ptr<UnlockedKey> key,
                               std::optional<platform::PrivateKey> storeKey)
    : m_hashes(std::move(hashes)), m_key(std::move(key)), m_storeKey(std::move(storeKey))
{
}

// Five hashes of 30 ms each with a budget of 50 are signed two, two and one: after the first hash
// 30 is below 50, after the second 60 is not. The third slice signs the last hash, still has time
// left and returns Done at the top of the loop.
SignatureBatch::Progress SignatureBatch::signSlice(int budgetMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        // Checked before signing, so an empty list is Done at once.
        if (m_signatures.size() >= m_hashes.size())
            return Progress::Done;
        const QJsonObject item = m_hashes.at(m_signatures.size()).toObject();
        QString signature;
        if (!signOne(item.value(QStringLiteral("hash")).toString(), signature)) {
            m_signatures = QJsonArray();
            return Progress::Failed;
        }
        m_signatures.append(QJsonObject{{QStringLiteral("id"), item.value(QStringLiteral("id")).toString()},
                                        {QStringLiteral("raw_signature"), signature}});
    } while (elapsed.elapsed() < budgetMs);
    // When the last hash uses up the budget, Done is reported now and not by one more slice.
    return m_signatures.size() >= m_hashes.size() ? Progress::Done : Progress::More;
}

bool SignatureBatch::signOne(const QString &hash, QString &signature)
{
    if (m_key) {
        // A nonzero result is answered as an invalid request and leaves the popup empty; a zero
        // result without a signature counts as a signing failure and does tell the user.
        if (m_key->signHash(hash, signature) != 0) {
            m_failure = {SlotSocket::SIGNER_MESSAGE_INVALID_SIGNATURE, kInvalidSignature, QString()};
            return false;
        }
        if (signature.isEmpty()) {
            m_failure = {SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE, kEmptySignature, kGenericPopup};
            return false;
        }
        return true;
    }
    // With neither key the signature stays empty and takes the same path as a store that returned
    // nothing.
    signature = m_storeKey ? SOCertificateDAO::signHash(*m_storeKey, hash) : QString();
    if (signature.isEmpty()) {
        m_failure = {SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE, kEmptySignature, kGenericPopup};
        return false;
    }
    // The store reports errors inside the returned text, so the prefix has to be tested before the
    // text is taken as a signature.
    if (!signature.startsWith(QLatin1String("ERROR:")))
        return true;
    if (signature.contains(QLatin1String("Private key not found"))) {
        m_failure = {SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE, kKeyMissing,
                     QStringLiteral("Não foi possível concluir a assinatura. A chave privada do certificado não pôde "
                                    "ser acessada. Verifique a instalação do certificado. Se o problema persistir, "
                                    "contate o suporte.")};
    } else {
        m_failure = {SlotSocket::SIGNER_MESSAGE_SIGNATURE_FAILURE,
                     QStringLiteral("Signature generation failed: unknown error - ") + signature,
                     QStringLiteral("Ocorreu um erro inesperado durante a assinatura digital.<br><br>"
                                    "Detalhes técnicos: ")
                         + signature
                         + QStringLiteral("<br><br>Se o problema persistir, entre em contato com o suporte.")};
    }
    return false;
}
