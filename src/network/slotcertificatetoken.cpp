/*
 * Takes a browser connection from a list of certificates to one unlocked certificate, then opens
 * its key on request. loadCertificates either shows the choice window or goes straight to
 * useSelectedCertificate, which obtains the password or PIN. receivePassword keeps that secret,
 * marks the session unlocked, moves position on by one and calls useSelectedCertificate again,
 * which then emits loaded. So position is the index of the certificate being unlocked until then,
 * and one past the chosen one afterwards. Listing and unlocking report their outcome by signals,
 * while the lookups throw.
 */
#include "network/slotcertificatetoken.h"

#include "core/config.h"
#include "crypto/errors.h"
#include "keys/a1manager.h"
#include "keys/a3manager.h"
#include "core/utils.h"

#include <QCryptographicHash>
#include <QDebug>

namespace {

const QString kTitle = QStringLiteral("Conexão");

bool isA1(const CertificateDAO &certificate)
{
    // An exact comparison: any other type is handled as a token unless an earlier branch takes it.
    return certificate.type == QLatin1String("A1");
}

} // namespace

SlotCertificateToken::SlotCertificateToken(QObject *parent) : QObject(parent) {}

SlotCertificateToken::~SlotCertificateToken()
{
    dropManager();
}

QString SlotCertificateToken::alias(const CertificateDAO &certificate)
{
    // Hashes the stored text as UTF-8 and not the decoded certificate, so the same certificate
    // stored with other line breaks would have another alias.
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.certificate.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void SlotCertificateToken::loadCertificates(bool refuse)
{
    certificates = CertificateDAO::findValidLocal();
    position = 0;
    a1Count = 0;
    unlocked = false;
    refuseA1 = refuse;
    offered.clear();
    names.clear();
    if (certificates.isEmpty()) {
        emit noA1A3();
        return;
    }
    // Refused A1 certificates get no row in the window, so rows and list indexes can differ. For
    // A1, A3, A3 with A1 refused, offered is {1, 2} and row 0 means certificate 1.
    for (int i = 0; i < certificates.size(); ++i) {
        const CertificateDAO &certificate = certificates.at(i);
        if (isA1(certificate)) {
            ++a1Count;
            if (refuseA1)
                continue;
        }
        names << certificate.common_name + QStringLiteral(" - ") + certificate.type;
        offered << i;
    }
    // Every certificate was refused, so there is no row to offer.
    if (refuseA1 && a1Count == certificates.size()) {
        emit onlyA1();
        return;
    }
    // A single certificate needs no choice, since its password or PIN prompt already involves the
    // user. Where no prompt would come, the window takes that place.
    if (certificates.size() == 1) {
        if (unlocksWithoutPrompt(certificates.first()))
            askChoice();
        else
            useSelectedCertificate();
        return;
    }
    Config *config = Config::instance();
    if (!config->otpSerialTemp.isEmpty()) {
        qInfo() << "OTP serial temp: " << config->otpSerialTemp;
        position = 0;
        for (int i = 0; i < certificates.size(); ++i) {
            if (certificates.at(i).serial == config->otpSerialTemp) {
                position = i;
                break;
            }
        }
        // The serial serves one load only; the next one goes by the usual choice.
        config->otpSerialTemp.clear();
        if (unlocksWithoutPrompt(certificates.at(position)))
            askChoice();
        else
            useSelectedCertificate();
        return;
    }
    askChoice();
}

void SlotCertificateToken::askChoice()
{
    position = 0;
    Utils::instance()->showChooseCertAuth(names, this, requester);
}

bool SlotCertificateToken::unlocksWithoutPrompt(const CertificateDAO &certificate)
{
    // The branches of useSelectedCertificate that ask nothing.
    return certificate.certificateConnection || certificate.subject.isEmpty();
}

void SlotCertificateToken::selectCert(int selectedCert)
{
    qInfo() << "Posição selecionada: " << selectedCert;
    // A late or repeated click must not change position while a prompt is open or after the
    // unlock, because the answer is stored for the certificate at position.
    if (unlocked || manager)
        return;
    // Checked against offered and not certificates, as the number is a row of the window.
    if (selectedCert < 0 || selectedCert >= offered.size()) {
        qWarning() << "Posição fora da lista";
        emit cancel();
        return;
    }
    position = offered.at(selectedCert);
    useSelectedCertificate();
}

void SlotCertificateToken::cancelSelection()
{
    // Once unlocked, a cancel from the window no longer ends the connection.
    if (unlocked)
        return;
    qInfo() << "Usuario cancelou, fechando conexão";
    emit cancel();
}

void SlotCertificateToken::useSelectedCertificate()
{
    // The second pass, after receivePassword, ends here. Without the test of unlocked it would go
    // on to unlock the next certificate in the list.
    if (position >= certificates.size() || unlocked) {
        emit loaded();
        return;
    }
    const CertificateDAO certificate = certificates.at(position);
    qInfo() << "Certificado escolhido: " << certificate.common_name << " - " << certificate.type << " - "
            << certificate.serial;
    if (certificate.certificateConnection) {
        receivePassword(CertificateDAO::getConnectionPassword());
        return;
    }
    // An empty password still counts as unlocked; it lets a store certificate follow the same path
    // as the others.
    if (certificate.subject.isEmpty()) {
        // A store certificate: its key is used through the store.
        receivePassword(QString());
        return;
    }
    if (isA1(certificate)) {
        if (!a1Password.isEmpty()) {
            receivePassword(a1Password);
            return;
        }
        dropManager();
        auto *a1 = new A1Manager(certificate, kTitle, this);
        a1->setRequester(requester);
        manager = a1;
        // Connected before authenticate, so that an answer given during the call is not lost.
        connect(a1, SIGNAL(certificatePassword(QString)), this, SLOT(receivePassword(QString)));
        connect(a1, SIGNAL(cancel()), this, SLOT(canceled()));
        a1->authenticate();
        return;
    }
    askTokenPin(certificate);
}

void SlotCertificateToken::askTokenPin(const CertificateDAO &certificate)
{
    // The token's own PIN prompt: a master password would be checked against
    // a stored key that a token certificate does not have.
    dropManager();
    auto *a3 = new A3Manager(certificate, kTitle, this);
    a3->setRequester(requester);
    manager = a3;
    connect(a3, SIGNAL(certificatePassword(QString)), this, SLOT(receivePassword(QString)));
    connect(a3, SIGNAL(cancel()), this, SLOT(canceled()));
    connect(a3, SIGNAL(wrongPassword()), this, SLOT(wrongPin()));
    try {
        // The token layer can throw here. The exception is caught and becomes a warning and a
        // cancel, so it does not pass through the event loop that delivered the user's choice.
        a3->authenticate();
    } catch (const P11Error &e) {
        qWarning() << "Token não disponível:" << e.message;
        Utils::instance()->showWarning(e.message, true, kTitle);
        dropManager();
        emit cancel();
    }
}

void SlotCertificateToken::wrongPin()
{
    Utils::instance()->showWarning(QStringLiteral("Senha do token incorreta."), true, kTitle);
    // position has not moved, since only an accepted PIN advances it, so the same certificate is
    // asked for again with a new manager. This repeats until a PIN is accepted or the user
    // cancels.
    if (position < certificates.size())
        askTokenPin(certificates.at(position));
}

void SlotCertificateToken::receivePassword(QString pass)
{
    // A second answer would advance position again and make the next certificate the chosen one.
    if (unlocked || position >= certificates.size())
        return;
    unlocked = true;
    const CertificateDAO &certificate = certificates.at(position);
    // One A1 password is kept for the session, while the other secrets are kept by serial; openKey
    // looks them up in the same way.
    if (isA1(certificate))
        a1Password = pass;
    else
        pins.insert(certificate.serial, pass);
    dropManager();
    // For the certificate at index 1, position becomes 2 and chosenCertificate reads index 1
    // again.
    ++position;
    useSelectedCertificate();
}

void SlotCertificateToken::canceled()
{
    dropManager();
    emit cancel();
}

void SlotCertificateToken::dropManager()
{
    if (manager) {
        // Often reached from a signal of the manager itself, so it is deleted later and not at
        // once. Disconnecting first keeps its further signals from reaching this object.
        manager->disconnect(this);
        manager->deleteLater();
    }
    manager = nullptr;
}

CertificateDAO SlotCertificateToken::chosenCertificate() const
{
    // Loading the list anew resets unlocked, so from then on this throws until a certificate is
    // unlocked again.
    if (!unlocked || position < 1 || position > certificates.size())
        throw CertificateError{QStringLiteral("There aren't available certificate")};
    return certificates.at(position - 1);
}

CertificateDAO SlotCertificateToken::findByAlias(const QString &wanted) const
{
    const CertificateDAO chosen = chosenCertificate();
    if (wanted.isEmpty())
        return chosen;
    const QString computed = alias(chosen);
    // An alias has 64 characters; a page's longer text is shown cut to that.
    qDebug() << computed << " c.certHex X alias " << wanted.left(computed.size());
    if (computed.compare(wanted, Qt::CaseInsensitive) == 0)
        return chosen;
    // Searched only to refuse: the loop never selects another certificate, and an alias found
    // nowhere falls through to the chosen one.
    for (const CertificateDAO &listed : certificates) {
        if (alias(listed).compare(wanted, Qt::CaseInsensitive) == 0)
            throw CertificateError{QStringLiteral("Certificate alias is not the connection's certificate")};
    }
    return chosen;
}

std::shared_ptr<UnlockedKey> SlotCertificateToken::openKey(const CertificateDAO &certificate)
{
    // These managers are local and get no requester, as the key is opened with the secret kept at
    // the unlock. A serial without a kept PIN gives an empty text, and the lookup adds that entry
    // to pins.
    if (isA1(certificate)) {
        A1Manager a1(certificate, kTitle);
        return a1.getPrivateKey(a1Password);
    }
    A3Manager a3(certificate, kTitle);
    return a3.getPrivateKey(pins[certificate.serial]);
}
