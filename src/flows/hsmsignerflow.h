#pragma once

#include "flows/signerflow.h"

// Signs with a cloud certificate in one call: the provider's access token
// comes from the token table, from the connected certificate, or from the
// provider's authorisation in the system browser.
class HSMSignerFlow : public SignerFlow
{
    Q_OBJECT
public:
    using SignerFlow::SignerFlow;

    static bool isPscSuported(const CertificateDAO &certificate);

public slots:
    void start(CertificateDAO certificate, bool driverSign) override;
    void error(int httpStatus, Status status) override;
    void getAccessToken();
    void authorizeFinished(TokenResponse token);
    void sign(QString accessToken, bool downloadDocument);
};
