/*
 * Signs with a cloud certificate once an access token is at hand. Control runs from start through,
 * when no token is held, getAccessToken and authorizeFinished, and ends in sign, which sends the
 * request. Slots that may run after the signature is over return at once when hasEnded() says so,
 * which keeps late replies from acting on a finished flow.
 */
#include "flows/hsmsignerflow.h"

#include "core/utils.h"
#include "dao/tokendao.h"
#include "flows/failuretexts.h"
#include "network/signaturescope.h"
#include "network/zepclient.h"

#include <QDateTime>
#include <QDebug>

bool HSMSignerFlow::isPscSuported(const CertificateDAO &certificate)
{
    return PscType(certificate.psc) != PscType::NOT_SUPPORTED;
}

void HSMSignerFlow::start(CertificateDAO certificate, bool driverSign)
{
    if (!isPscSuported(certificate)) {
        error(0, Status{-2, QStringLiteral("PSC_NOT_SUPPORTED"), certificate.psc});
        return;
    }
    this->certificate = certificate;
    this->driverSign = driverSign;
    // A stored token wins over the connected certificate's token, and the browser authorisation is
    // the last resort.
    const QString stored = TokenDAO::findAccessToken(certificate.serial);
    if (!stored.isEmpty()) {
        sign(stored, !driverSign);
        return;
    }
    if (certificate.certificateConnection) {
        sign(CertificateDAO::getConnectionToken().access_token, !driverSign);
        return;
    }
    getAccessToken();
}

void HSMSignerFlow::getAccessToken()
{
    if (hasEnded())
        return;
    Utils::instance()->showLoading(company, QStringLiteral("Assinando..."));
    listen(SIGNAL(oauthTokenFinished(TokenResponse)), SLOT(authorizeFinished(TokenResponse)));
    const int duration = unlockDuration();
    // The duration is multiplied by 60 for the request: 30 is sent as 1800 with signature_session,
    // while 0 is sent as 0 with multi_signature.
    client->authorizeSigner(code, PscType(certificate.psc), certificate.identifier, duration * 60,
                            duration != 0 ? signature_session : multi_signature);
}

// With an unlock duration of 0 the token serves this signature only and is not stored; otherwise a
// reply with expires_in 3600 is stored as expiring one hour from now.
void HSMSignerFlow::authorizeFinished(TokenResponse token)
{
    if (hasEnded())
        return;
    Utils::instance()->closeLoadingDialog();
    // The provider decides how long its token lives, not the unlock duration.
    if (unlockDuration() > 0)
        TokenDAO::insert(
            TokenDAO(certificate.serial, token.access_token, QDateTime::currentDateTime().addSecs(token.expires_in)));
    sign(token.access_token, !driverSign);
}

void HSMSignerFlow::sign(QString accessToken, bool downloadDocument)
{
    if (hasEnded())
        return;
    Utils::instance()->showLoading(
        company, company == QLatin1String("Assinando documento") ? QString() : QStringLiteral("Assinando..."));
    listen(SIGNAL(signFinished(SignatureResponse)), SLOT(signFinished(SignatureResponse)));
    qDebug() << "driverSign: " << downloadDocument;
    if (sync && downloadDocument)
        keepClientAlive();
    if (sync)
        client->syncSign(code, accessToken, downloadDocument);
    else
        client->sign(code, accessToken, downloadDocument);
}

void HSMSignerFlow::error(int, Status status)
{
    if (hasEnded())
        return;
    qDebug() << "Status code: " << status.code;
    failOnService(FailureTexts::cloudFlow(status), status, driverSign);
}
