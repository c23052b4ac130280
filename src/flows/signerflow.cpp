#include "flows/signerflow.h"

#include "core/config.h"
#include "core/utils.h"
#include "network/zepclient.h"

#include <QDebug>

SignerFlow::SignerFlow(QString code, QString host, QString company, bool sync, QObject *parent)
    : QObject(parent), code(std::move(code)), company(std::move(company)), sync(sync)
{
    client.make(host);
    connect(client.get(), &ZepClient::error, this, &SignerFlow::error);
}

SignerFlow::~SignerFlow()
{
    // Whatever the client still delivers reaches others, never this flow.
    client->disconnect(this);
}

int SignerFlow::unlockDuration()
{
    return Config::value(QStringLiteral("save_password_duration_in_minutes")).toInt();
}

void SignerFlow::listen(const char *replySignal, const char *slot)
{
    client->disconnect();
    connect(client.get(), &ZepClient::error, this, &SignerFlow::error);
    connect(client.get(), replySignal, this, slot);
}

bool SignerFlow::end()
{
    if (ended)
        return false;
    ended = true;
    client->disconnect(this);
    if (Config::instance()->pendingOAuthClient == client.get())
        Config::instance()->pendingOAuthClient = nullptr;
    return true;
}

void SignerFlow::abandon()
{
    if (!end())
        return;
    qInfo() << "Fluxo de assinatura encerrado sem conclusão";
    Utils::instance()->closePopupsOf(this);
}

void SignerFlow::reportFailure()
{
    if (end())
        emit erroSigning();
}

void SignerFlow::signFinished(SignatureResponse signatureResponse)
{
    if (end())
        emit successfullySigned(signatureResponse);
}

void SignerFlow::cancelSignature()
{
    if (ended)
        return;
    qInfo() << "Assinatura cancelada pelo usuário";
    Utils::instance()->closeLoadingDialog();
    reportFailure();
}

void SignerFlow::failOnService(const FailureText &text, const Status &status, bool creditForDriver)
{
    Utils::instance()->closeLoadingDialog();
    if (status.code == 217) {
        // The question is answered after the flow has ended, on its client.
        keepClientAlive();
        client->askReleaseCredit(certificate.identifier, creditForDriver);
    } else {
        FailureTexts::logUnlisted(text, QStringLiteral("code"), company, status);
        showServiceFailure(text.text());
    }
    reportFailure();
}

void SignerFlow::showServiceFailure(const QString &text) const
{
    Utils::instance()->showWarning(text, true, company, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}
