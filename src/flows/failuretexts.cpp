#include "flows/failuretexts.h"

#include <QDebug>

namespace {

// These texts are built during static initialisation, so the tables must not be called from a
// static initialiser in another source file.
const QString kAuthorisationLead = QStringLiteral("Erro durante o processo de Autorização: \n\n");
const QString kNoServer = QStringLiteral("Não foi possível comunicar com o servidor\n");
const QString kHandled = QStringLiteral("Pedido de assinatura já tratado anteriomente, ou não registrado");
const QString kInvalidCertificate = QStringLiteral("Certificado inválido");
const QString kBadCredentials = QStringLiteral("Credenciais inválidas! Tente novamente");
const QString kNoDocument = QStringLiteral("Documento para ser assinado não encontrado");
const QString kWindowClosed = QStringLiteral("Janela de comunicação com o PSC fechada pelo usuário\n");

FailureText listed(const QString &lead, const QString &message)
{
    return FailureText{lead, message, true};
}

// The rows every table shares: the provider's refusal and any code it does not name.
FailureText shared(const Status &status, const QString &lead)
{
    // This row replaces the caller's lead with the authorisation one, whichever table asked.
    if (status.code == 1001)
        return listed(kAuthorisationLead, QStringLiteral("Autorização negada pelo PSC"));
    // With the detail "timeout" the message ends in "[timeout]". The false flag is what later
    // sends the status to the log.
    return FailureText{lead,
                       QStringLiteral("Foi retornado um erro pelo provedor do seu certificado: \n [") + status.detail
                           + QLatin1Char(']'),
                       false};
}

} // namespace

namespace FailureTexts {

QString providerOf(const QString &detail)
{
    // "Falha - PSC: ABC" gives "ABC". Without the separator, split returns the whole detail as its
    // single element, so the caller gets the text unchanged.
    return detail.split(QStringLiteral(" - PSC: ")).last();
}

FailureText deviceFlow(const Status &status)
{
    const QString lead = QStringLiteral("Erro durante o processo de assinatura:\n\n");
    switch (status.code) {
    case -1:
        return listed(lead, kNoServer);
    case 220:
        return listed(lead, kHandled);
    case 600:
        return listed(lead, kInvalidCertificate);
    // Bad credentials are 700 here but 807 in cloudFlow, where 700 falls to shared; the tables
    // cannot be merged by code.
    case 700:
        return listed(lead, kBadCredentials);
    case 711:
        return listed(lead, kNoDocument);
    case 999:
        // The detail is the whole message here, and it counts as listed, so logUnlisted does not
        // log it.
        return listed(lead, status.detail);
    default:
        return shared(status, lead);
    }
}

FailureText cloudFlow(const Status &status)
{
    const QString lead = QStringLiteral("Erro de Assinatura:\n\n");
    switch (status.code) {
    case -1:
        return listed(lead, kNoServer);
    // For this code the detail is inserted as it stands as the provider's name, while 401 below
    // first cuts it out with providerOf.
    case -2:
        return listed(lead, QStringLiteral("O Osmirandel não dá suporte ao certificado do psc ") + status.detail
                                + QLatin1Char('\n'));
    case 401:
        return listed(lead, QStringLiteral("A assinatura no serviço ") + providerOf(status.detail)
                                + QStringLiteral(" está fora do ar. Entre em contato com o fornecedor.\n"));
    case 220:
        return listed(lead, kHandled);
    case 600:
        return listed(lead, kInvalidCertificate);
    case 711:
        return listed(lead, kNoDocument);
    case 807:
        return listed(lead, kBadCredentials);
    // Code 10 shows the status detail here; signingEndpoint and importFlow use the fixed
    // closed-window text for it.
    case 10:
    case 999:
        return listed(lead, status.detail);
    default:
        return shared(status, lead);
    }
}

// Only two codes have their own row. Others, such as -1, get the provider text with the detail in
// brackets, unlike in the two signing tables above.
FailureText signingEndpoint(const Status &status)
{
    const QString lead = QStringLiteral("Erro durante a autorização:\n\n");
    switch (status.code) {
    case 401:
        return listed(lead, QStringLiteral("Autorização inválida\n"));
    case 10:
        return listed(lead, kWindowClosed);
    default:
        return shared(status, lead);
    }
}

FailureText importFlow(const Status &status)
{
    const QString lead = QStringLiteral("Erro durante a importação:\n\n");
    switch (status.code) {
    case 401:
        return listed(lead, QStringLiteral("A autenticação no serviço ") + providerOf(status.detail)
                                + QStringLiteral(" está fora do ar. Entre em contato com o fornecedor.\n"));
    case 10:
        return listed(lead, kWindowClosed);
    case 426:
        return listed(lead, QStringLiteral("Não é possível executar a ação porque a versão deste aplicativo está muito "
                                           "antiga. Por favor, atualize para a mais atual e repita o procedimento.\n"));
    default:
        return shared(status, lead);
    }
}

void logUnlisted(const FailureText &text, const QString &first, const QString &where, const Status &status)
{
    if (text.listed)
        return;
    qInfo() << text.message;
    // qUtf8Printable keeps first free of the quotes that QDebug puts around a QString; where is
    // printed with them.
    qInfo() << "[SIGNER ERROR] " << qUtf8Printable(first) << " - " << where << status.code << " - " << status.name
            << " - " << status.detail;
}

void logUnlistedStatus(const FailureText &text, const QString &where, const Status &status)
{
    if (text.listed)
        return;
    qInfo() << text.message;
    qInfo() << "[SIGNER ERROR] " << status.code << " - " << where << " - " << status.name << " - " << status.detail;
}

} // namespace FailureTexts
