#include "flows/importflow.h"

#include "core/config.h"
#include "core/logging.h"
#include "core/utils.h"
#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "dao/socertificatedao.h"
#include "flows/failuretexts.h"
#include "models/certificadomodel.h"
#include "network/signaturescope.h"
#include "network/zepclient.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>

namespace {

const QString kImport = QStringLiteral("Importação");
const QString kConnection = QStringLiteral("Conexão");
const QString kOk = QStringLiteral("Ok");
const QString kCancel = QStringLiteral("Cancelar");

// The QPointer becomes null when the flow it holds is destroyed, so instance() can tell that it
// must make a new one instead of returning a dangling pointer.
QPointer<ImportFlow> &latest()
{
    static QPointer<ImportFlow> flow;
    return flow;
}

// Every popup of the flow shows both buttons; with a receiver, "Ok" calls confirmSlot.
void warn(const QString &message, bool error, const QString &title, QObject *receiver = nullptr,
          const char *confirmSlot = nullptr)
{
    Utils::instance()->showWarning(message, error, title, receiver, confirmSlot, nullptr, true, kOk, kCancel);
}

// The file as the page or a window hands it: a file URL or a plain path.
QString localPath(const QString &file)
{
    const QUrl url(file);
    return url.isLocalFile() ? url.toLocalFile() : file;
}

// A missing or unreadable validity date counts as expired; a certificate whose validity equals now
// still passes.
bool hasExpired(const CertificateDAO &certificate, const QDateTime &now)
{
    return !certificate.validity.isValid() || certificate.validity < now;
}

} // namespace

ImportFlow::ImportFlow(CertificadoModel *chooseModel, CertificadoModel *catalogueModel, QObject *parent)
    : QObject(parent), chooseModel(chooseModel), catalogueModel(catalogueModel)
{
    client.make();
    latest() = this;
}

ImportFlow::~ImportFlow() = default;

ImportFlow *ImportFlow::instance()
{
    // The constructor records the new flow in latest(), which is why the result of new is not kept
    // here.
    if (!latest())
        new ImportFlow(nullptr, nullptr, nullptr);
    return latest();
}

QString ImportFlow::title() const
{
    return connection ? kConnection : kImport;
}

void ImportFlow::listen(const char *replySignal, const char *slot)
{
    otpRequested = false;
    client->disconnect();
    if (replySignal)
        connect(client.get(), replySignal, this, slot);
    connect(client.get(), SIGNAL(error(int, Status)), this, SLOT(error(int, Status)));
}

// ---- Software certificate ------------------------------------------------------

void ImportFlow::importA1Certificate(const QUrl &file)
{
    startA1Import(file.toString(), false, true);
}

void ImportFlow::importA1Certificate(const QUrl &file, bool certificateConnection)
{
    startA1Import(file.toString(), certificateConnection, false);
}

void ImportFlow::importA1Certificate(const QString &file)
{
    startA1Import(file, false, true);
}

void ImportFlow::importA1Certificate(const QString &file, bool certificateConnection)
{
    startA1Import(file, certificateConnection, false);
}

void ImportFlow::importA1Certificate(const QString &file, const QString &)
{
    startA1Import(file, false, true);
}

// Common entry of the overloads; logFile decides whether the file's name is written to the log.
// The file and the connection flag are kept in members because the password arrives later, in
// another slot.
void ImportFlow::startA1Import(const QString &file, bool certificateConnection, bool logFile)
{
    if (logFile)
        qInfo() << "Importação de certificado A1 iniciada: " << file;
    else
        qInfo() << "Importação de certificado A1 iniciada";
    connection = certificateConnection;
    this->file = file;
    keyPair.reset();
    openA1PasswordDialog();
}

void ImportFlow::openA1PasswordDialog()
{
    qInfo() << "Solicitando senha do certificado A1";
    Utils::instance()->askPassword(this, SLOT(importA1CertificateStep2(QString)),
                                   QStringLiteral("Informe a senha do certificado"), title());
}

void ImportFlow::importA1CertificateStep2(QString password)
{
    if (password == QLatin1String("rejectedButton")) {
        qInfo() << "Importação de certificado A1 cancelada pelo usuário";
        return;
    }
    qInfo() << "Iniciando validação de senha do certificado A1";
    const QString path = localPath(file);
    try {
        keyPair = X509Manager::instance()->loadPkcs12(path, password);
    } catch (const PasswordError &e) {
        qInfo() << "Senha do certificado inválida";
        warn(e.message, true, title(), this, SLOT(openA1PasswordDialog()));
        return;
    }
    if (!keyPair)
        return;
    // Only what the store listing will show is accepted, so a success
    // message never announces a certificate that no list holds.
    const SOCertificateDAO store;
    const bool listed = store.isListed(keyPair->certificate.get());
    keyPair.reset();
    if (!listed) {
        warn(QStringLiteral("Não é possível importar esse certificado. Selecione um certificado ICP-Brasil."), true,
             kImport);
        return;
    }
    qInfo() << (connection ? "Senha do certificado conectado validada com sucesso"
                           : "Senha do certificado importado validada com sucesso");
    qInfo() << "Iniciando escrita de certificado no SO";
    if (store.importPkcs12(file, password)) {
        qInfo() << "Certificado salvo com sucesso no SO";
        warn(QStringLiteral("Certificado importado com sucesso"), false, kImport);
    } else {
        qInfo() << "Erro ao salvar certificado no SO";
        warn(QStringLiteral("Erro ao importar certificado"), true, kImport);
    }
}

// ---- Cloud certificate -----------------------------------------------------------

void ImportFlow::importHsmCertificate(QString psc, bool certificateConnection, bool saveTokenForSign)
{
    qInfo() << "Iniciando importação/conexao de certificado HSM " << certificateConnection << saveTokenForSign;
    if (certificateConnection) {
        Utils::instance()->showLoading(kConnection,
                                       QStringLiteral("Realizando comunicação com PSC para conexão de certificado..."));
    } else {
        Utils::instance()->showLoading(
            kImport, QStringLiteral("Realizando comunicação com PSC para importação de certificado..."));
    }
    this->psc = psc;
    this->saveTokenForSign = saveTokenForSign;
    // The client must be wired before authorize() is called, so that the token reply finds
    // importHsmCertificateStep2.
    listen(SIGNAL(oauthTokenFinished(TokenResponse)), SLOT(importHsmCertificateStep2(TokenResponse)));
    qInfo() << "Solicitando autorização OAuth de PSC para importação/conexao de certificado HSM";
    connection = certificateConnection;
    // No identifier is known yet, so an empty one is sent; the token reply supplies it. A
    // connection asks for signature_session, a lasting import for multi_signature.
    client->authorize(PscType(psc), QString(), connection ? signature_session : multi_signature);
}

void ImportFlow::importHsmCertificateStep2(TokenResponse token)
{
    qInfo() << "Autorização OAuth de PSC para certificado HSM realizada com sucesso";
    // Kept for the next step, where each discovered certificate is combined with this identifier
    // and the provider.
    identifier = token.authorized_identification;
    this->token = token;
    // HSMSignerFlow reads this token back when it signs with a connected certificate. An import
    // does not touch it.
    if (connection)
        CertificateDAO::setConnectionToken(token);
    listen(SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)),
           SLOT(importHsmCertificateStep3(QList<PSCCertificate>)));
    qInfo() << "Buscando certificados HSM no PSC";
    client->certificateDiscovery(token.access_token);
}

void ImportFlow::importHsmCertificateStep3(QList<PSCCertificate> certList)
{
    // The list and the model are emptied together, since a row chosen in the window is later used
    // as an index into candidates.
    candidates.clear();
    if (chooseModel)
        chooseModel->removeAll();
    for (const PSCCertificate &listed : certList)
        candidates << CertificateDAO(listed, identifier, psc);
    qInfo() << "Removendo certificados HSM inválidos";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Expired entries are removed before the model is filled, which keeps row numbers and
    // candidate indexes equal. With three certificates of which the first has expired, the second
    // becomes row 0 in both.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&now](const CertificateDAO &certificate) { return hasExpired(certificate, now); }),
                     candidates.end());
    Utils::instance()->closeLoadingDialog();
    if (candidates.isEmpty()) {
        qInfo() << "Nenhum certificado HSM válido encontrado no PSC";
        warn(QStringLiteral("Não há certificados válidos no PSC"), true, kImport);
        return;
    }
    // A single remaining certificate needs no choice window: index 0 and its own serial pass the
    // check in the next step.
    if (candidates.size() == 1) {
        importHsmCertificateStep4(0, candidates.first().serial);
        return;
    }
    if (chooseModel)
        chooseModel->appendCertificates(candidates);
    qInfo() << "Solicitando seleção de certificado HSM";
    Utils::instance()->showChooseCertToImport(this, SLOT(importHsmCertificateStep4(int, QString)));
}

// Saves or connects the chosen certificate. The index range is tested before at() is called,
// because at() requires a valid index. With two candidates, index 2 is refused, and so is index 1
// when it comes with the serial of row 0.
void ImportFlow::importHsmCertificateStep4(int index, QString serial)
{
    qInfo() << "Finalizando importação de certificado HSM";
    // The row comes from QML: it must be one of the certificates offered, and the one shown there.
    if (index < 0 || index >= candidates.size() || candidates.at(index).serial != serial) {
        qWarning() << "The chosen row is not one of the certificates offered; nothing is imported";
        warn(QStringLiteral("Erro ao importar certificado"), true, kImport);
        return;
    }
    CertificateDAO certificate = candidates.at(index);
    if (connection) {
        // A record with an empty certificate means the serial was not found. Only such a
        // certificate is connected; one already in the table is reported instead.
        if (CertificateDAO::findBySerial(certificate.serial).certificate.isEmpty()) {
            certificate.certificateConnection = true;
            CertificateDAO::setConnectionCertificate(certificate);
            warn(QStringLiteral("Conexão de certificado feita com sucesso"), false, kConnection);
            // The timer starts only once the connection certificate is set, so it has a connection
            // to limit.
            Config::instance()->startConnectionTimer();
        } else {
            warn(QStringLiteral("Certificado já importado"), true, kConnection);
        }
    } else if (CertificateDAO::insert(certificate)) {
        // The visible list gains a row only after the insert succeeded, which keeps it in step
        // with the table. The model is null in a flow made by instance().
        if (catalogueModel)
            catalogueModel->appendCertificate(certificate);
        warn(QStringLiteral("Certificado importado com sucesso"), false, kImport);
    }
    // The Windows store is tried only when the CSP component is installed. A failure here gives a
    // second popup and does not undo what was saved above.
    if (isCspComponentInstalled() && !importStoreCertificate(certificate.certificate, certificate.serial)) {
        warn(QStringLiteral("Erro ao importar o certificado para o Windows,\nnão fuincionará o driver CSP."), true,
             kImport);
    }
}

// ---- Choice windows ----------------------------------------------------------------

void ImportFlow::openChooseCertTypeConnection()
{
    Utils::instance()->showChooseCertType(this);
}

void ImportFlow::openChooseHSMConnection()
{
    Utils::instance()->showChooseHSM(this);
}

// ---- One-time password ---------------------------------------------------------------

int ImportFlow::createOTP(QString serial)
{
    qInfo() << "CreateOTP com certificado de serial: " << serial;
    const CertificateDAO certificate = CertificateDAO::findBySerial(serial);
    qInfo() << "Certificado recuperado: " << certificate.common_name << " - " << certificate.type;
    Config::instance()->otpSerialTemp = certificate.serial;
    const QString provider =
        certificate.type == QLatin1String("A1") ? QStringLiteral("OSMIRANDEL_SIGNER") : certificate.psc.toUpper();
    // The window closed by the user and refused requests are shown as import errors.
    listen(SIGNAL(otpNotGranted()), SLOT(otpNotGranted()));
    otpRequested = true;
    client->authorizeOtp(provider, certificate.identifier, certificate.certificate, signature_session);
    return 100;
}

void ImportFlow::otpNotGranted()
{
    if (otpRequested)
        endOtpRequest();
}

void ImportFlow::endOtpRequest()
{
    qInfo() << "A solicitação de OTP terminou sem código";
    otpRequested = false;
    // Ended here too, as the page may have been left meanwhile; a loading
    // state left on keeps the identity gate from asking again.
    Config::instance()->otpPageDoneLoading();
    emit otpRequestFailed();
}

// The locally held password data is cleared right after the request is sent, without waiting for
// the service to answer.
void ImportFlow::invalidateOTP()
{
    qInfo() << "Invalidando o OTP";
    client->invalidateOtp();
    Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
}

// ---- Failures ------------------------------------------------------------------------

void ImportFlow::error(int httpCode, Status status)
{
    Utils::instance()->closeLoadingDialog();
    qWarning() << "Erro de importação de certificado. Código: " << status.code;
    qDebug() << status.code;
    const FailureText text = FailureTexts::importFlow(status);
    FailureTexts::logUnlisted(text, QString::number(httpCode), kImport, status);
    warn(text.text(), true, kImport);
    if (otpRequested)
        endOtpRequest();
}
