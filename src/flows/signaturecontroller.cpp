#include "flows/signaturecontroller.h"

#include "core/config.h"
#include "core/utils.h"
#include "flows/a1signerflow.h"
#include "flows/a3signerflow.h"
#include "flows/hsmsignerflow.h"
#include "flows/retrysingleton.h"
#include "models/certificadomodel.h"
#include "network/linkkinds.h"
#include "network/zepclient.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kTitle = QStringLiteral("Assinatura Local");

// A flow for the certificate's kind; null for a kind nothing signs with.
SignerFlow *makeFlow(const QString &type, const QString &code, const QString &host, const QString &company, bool sync)
{
    if (type == QLatin1String("A1"))
        return new A1SignerFlow(code, host, company, sync);
    if (type == QLatin1String("HSM")) {
        qInfo() << "Assinando com certificado HSM";
        return new HSMSignerFlow(code, host, company, sync);
    }
    if (type == QLatin1String("A3")) {
        qInfo() << "Assinando com certificado A3";
        return new A3SignerFlow(code, host, company, sync);
    }
    return nullptr;
}

// Must name the same types as makeFlow. A type accepted only here would have its document
// registered and then fail in startSignerFlow; one known only to makeFlow would be refused before
// the service is asked.
bool isSignableType(const QString &type)
{
    return type == QLatin1String("A1") || type == QLatin1String("A3") || type == QLatin1String("HSM");
}

} // namespace

SignatureController::SignatureController(CertificadoModel *certificates) : QObject(nullptr), certificates(certificates)
{
    client.make();
}

SignatureController::~SignatureController()
{
    endSignature();
}

void SignatureController::listen(const char *replySignal, const char *slot)
{
    client->disconnect();
    connect(client.get(), SIGNAL(error(int, Status)), this, SLOT(error(int, Status)));
    connect(client.get(), replySignal, this, slot);
}

void SignatureController::releaseFlow()
{
    if (flow) {
        // The flow's signals are cut first so that nothing it still emits reaches the controller.
        // It is deleted later, not at once, because this can run inside a slot called by one of
        // the flow's own signals.
        flow->disconnect(this);
        flow->deleteLater();
    }
    flow = nullptr;
    link.reset();
}

void SignatureController::endSignature()
{
    if (flow) {
        flow->abandon();
        Utils::instance()->closeLoadingDialog();
    }
    releaseFlow();
    if (requestPending) {
        // The answer of the old request must not reach the new signature:
        // the client goes, and with it the request.
        client.make();
        requestPending = false;
        Utils::instance()->closeLoadingDialog();
    }
}

void SignatureController::signLocalDoc(QUrl fileUrl)
{
    // Runs before any member is overwritten, so the old signature is closed down while its own
    // state is still in place.
    endSignature();
    Config::instance()->setSignatureFolder(QFileInfo(fileUrl.toLocalFile()).absolutePath());
    RetrySingleton::instance()->document = fileUrl;
    qInfo() << "Iniciando assinatura de documento local";
    qDebug() << "Assinar arquivo: " << fileUrl;
    document = fileUrl;
    certificates->loadValid();
    if (certificates->count() == 0) {
        qInfo() << "Nenhum certificado válido encontrado";
        Utils::instance()->showWarning(
            QStringLiteral("Não há certificado para esse CPF/CNPJ. \n\n Antes de assinar importe o certificado."), true,
            kTitle, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        return;
    }
    // With one valid certificate there is nothing to choose, so the selection window is skipped.
    if (certificates->count() == 1) {
        startLocalSignatureFlow(certificates->firstSerial());
        return;
    }
    qInfo() << "Solicitando seleção de certificado para assinatura local";
    Utils::instance()->showChooseCert(this, SLOT(startLocalSignatureFlow(QString)), kTitle, certificates);
}

void SignatureController::startLocalSignatureFlow(QString serial)
{
    qInfo() << "Iniciando requisição de assinatura local";
    Utils::instance()->showLoading(kTitle, QStringLiteral("Iniciando requisição de assinatura..."));
    certificate = CertificateDAO::findBySerial(serial);
    // An empty serial in the returned record means that no certificate was found.
    if (certificate.serial.isEmpty()) {
        Utils::instance()->closeLoadingDialog();
        showError(Status{999, QStringLiteral("Assinatura"), QStringLiteral("Erro ao recuperar certificado")});
        return;
    }
    if (!isSignableType(certificate.type)) {
        // Nothing could complete the signature: the service is not asked to register one.
        Utils::instance()->closeLoadingDialog();
        showError(Status{999, QStringLiteral("Assinatura"), QStringLiteral("Tipo de certificado não suportado")});
        return;
    }
    // A certificate without a provider is announced under a fixed name; otherwise the provider's
    // name is sent in upper case, so "abc" goes out as "ABC".
    const QString provider =
        certificate.psc.isEmpty() ? QStringLiteral("OSMIRANDEL_SIGNER") : certificate.psc.toUpper();
    listen(SIGNAL(getClientTokenFinished(QString)), SLOT(receiveClientToken(QString)));
    // Set before the request is sent, so that the answer, which clears it, cannot be overwritten
    // by a later assignment.
    requestPending = true;
    client->getClientToken(provider);
}

void SignatureController::receiveClientToken(QString accessToken)
{
    qDebug() << "Receive client token";
    qInfo() << "CPF do certificado que vai assinar: " << certificate.identifier;
    QFile file(document.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        // No further request follows on this path, so the flag is cleared here; otherwise the next
        // signature would replace an idle client.
        requestPending = false;
        Utils::instance()->closeLoadingDialog();
        Utils::instance()->showWarning(QStringLiteral("Não foi possível abrir o documento"), true,
                                       QStringLiteral("Assinatura local"), nullptr, nullptr, nullptr, true,
                                       QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        qCritical() << "Erro: couldn`t open the document " << document;
        return;
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Reads the open file from its current position to the end, so the whole document is hashed
    // without being held in memory at once.
    digest.addData(&file);
    file.close();
    // The 32 bytes of the SHA-256 digest become 44 Base64 characters.
    const QString hash = QString::fromLatin1(digest.result().toBase64());
    qInfo() << "Hash a ser assinado: " << hash;
    listen(SIGNAL(prepareSignerFinished(QString)), SLOT(receiveRegisteredLink(QString)));
    qInfo() << "Solicitando link registrado para assinatura local";
    const QString text = document.toString();
    // For contract.v2.pdf the text after the last dot is "pdf". Without a dot, lastIndexOf gives
    // -1, the start becomes 0 and the whole text is taken, which leads to the cades branch.
    const QString extension = text.mid(text.lastIndexOf(QLatin1Char('.')) + 1);
    if (extension == QLatin1String("pdf")) {
        // The format is remembered because syncSignFinished decides by it how the result reaches
        // the user.
        signatureFormat = QStringLiteral("pades");
        Config::instance()->pushFileName(documentBaseName());
        client->uploadDocument(accessToken, document, certificate.identifier, hash, PADES);
    } else {
        signatureFormat = QStringLiteral("cades");
        client->prepareSigner(accessToken, certificate.identifier, hash, CADES);
    }
}

void SignatureController::receiveRegisteredLink(QString registeredLink)
{
    // Registration was the last request made by the controller's own client, so nothing is
    // outstanding from here on.
    requestPending = false;
    qInfo() << "Link registrado recebido";
    // The link's query carries the signature's code: the log shows it without.
    qDebug() << "registered link: " << linkForLog(registeredLink);
    // The host is taken from the client that registered the document, so the flow addresses the
    // same service that knows the code.
    link = std::make_unique<RegisteredLink>(
        RegisteredLink{ZepClient::extractCode(registeredLink), client->currentHost(), kTitle});
    Utils::instance()->closeLoadingDialog();
    startSignerFlow(certificate.serial, true);
}

void SignatureController::startSignerFlow(QString serial, bool sync)
{
    qInfo() << "Iniciando assinatura";
    certificate = CertificateDAO::findBySerial(serial);
    // Without a registered link there is no code to sign, so a call that comes before registration
    // or after the release does nothing.
    if (!link)
        return;
    SignerFlow *made = makeFlow(certificate.type, link->code, link->host, link->company, sync);
    if (!made) {
        showError(Status{999, QStringLiteral("Assinatura"), QStringLiteral("Tipo de certificado não suportado")});
        link.reset();
        return;
    }
    // The flow is stored and connected before start() is called, because start() can fail at once:
    // HSMSignerFlow reports an unsupported provider from inside it. Connected later, the
    // controller would miss that signal.
    flow = made;
    connect(made, SIGNAL(erroSigning()), this, SLOT(signerFailed()));
    if (sync)
        connect(made, SIGNAL(successfullySigned(SignatureResponse)), this, SLOT(syncSignFinished(SignatureResponse)));
    else
        connect(made, SIGNAL(successfullySigned(SignatureResponse)), this, SLOT(signFinished(SignatureResponse)));
    made->start(certificate, false);
}

QString SignatureController::documentBaseName() const
{
    return QFileInfo(document.toLocalFile()).completeBaseName();
}

void SignatureController::syncSignFinished(SignatureResponse signatureResponse)
{
    Utils::instance()->setLoadingText(QStringLiteral("Salvando a assinatura..."));
    // A detached signature arrives in the reply itself as Base64 text and is decoded and offered
    // for saving here; a PDF takes the other branch.
    if (signatureFormat != QLatin1String("pades")) {
        qDebug() << "Salvando assinatura detached: " << signatureResponse.raw_signature;
        const QByteArray bytes = QByteArray::fromBase64(signatureResponse.raw_signature.toLocal8Bit());
        Utils::instance()->closeLoadingDialog();
        const QString name = documentBaseName();
        Utils::instance()->saveFile(bytes, name.isEmpty() ? QStringLiteral("assinatura") : name,
                                    certificate.common_name);
    } else if (flow && flow->zepClient()) {
        // A signature made into a PDF is fetched and offered by the flow's
        // client, which outlives the flow: were its download to fail, no one
        // else would tell the user, who would hold no signed document.
        connect(flow->zepClient(), SIGNAL(error(int, Status)), this, SLOT(documentNotFetched(int, Status)),
                Qt::UniqueConnection);
    }
    Utils::instance()->closeLoadingDialog();
    // Has to come last: it releases the flow, whose client is still needed above.
    signerSuccessfullyFinished();
}

void SignatureController::signFinished(SignatureResponse)
{
    Utils::instance()->closeLoadingDialog();
    signerSuccessfullyFinished();
}

void SignatureController::signerSuccessfullyFinished()
{
    Utils::instance()->showWarning(QStringLiteral("Assinaturas realizadas com sucesso"), false,
                                   link ? link->company : kTitle, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
    // Released only after the popup, whose title comes from the link that releaseFlow resets.
    releaseFlow();
}

void SignatureController::signerFailed()
{
    releaseFlow();
}

void SignatureController::error(int, Status status)
{
    // A failure is also an answer, so the request no longer counts as pending and endSignature
    // will keep the client.
    requestPending = false;
    Utils::instance()->closeLoadingDialog();
    showError(status);
}

void SignatureController::documentNotFetched(int, Status status)
{
    // The signature has already completed and another may be in progress by now, so requestPending
    // and the loading window are left untouched.
    showError(status);
}

void SignatureController::showError(const Status &status)
{
    QString detail = status.detail;
    // For code 505 the service's detail is replaced by a request to update the application; other
    // codes show the detail as received.
    if (status.code == 505)
        detail = QStringLiteral("Não é possível executar a ação porque a versão deste aplicativo está muito antiga. "
                                "Por favor, atualize para a mais atual e repita o procedimento.");
    Utils::instance()->showWarning(QStringLiteral("Erro durante a assinatura: ") + detail, true,
                                   QStringLiteral("Assinatura"), nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}
