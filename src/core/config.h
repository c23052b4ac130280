#pragma once

#include "core/otpinfo.h"
#include "core/otpunlock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <functional>

class QTimer;

// The process-wide settings object over the configuration table; also the
// QML's configModel. Created on first use, never destroyed. A facade: the
// key table, the table access, the proxy, the one-time-password information
// and the system report are classes of their own beside it.
class Config : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QString politicaSenhaText READ politicaSenhaText WRITE setPoliticaSenhaText NOTIFY politicaSenhaTextChanged)
    Q_PROPERTY(
        int politicaSenhaValue READ politicaSenhaValue WRITE setPoliticaSenhaValue NOTIFY politicaSenhaValueChanged)
    Q_PROPERTY(QString historicoText READ historicoText WRITE setHistoricoText NOTIFY historicoTextChanged)
    Q_PROPERTY(int historicoValue READ historicoValue WRITE setHistoricoValue NOTIFY historicoValueChanged)
    Q_PROPERTY(QString tempoConexaoText READ tempoConexaoText WRITE setTempoConexaoText NOTIFY tempoConexaoTextChanged)
    Q_PROPERTY(int tempoConexaoValue READ tempoConexaoValue WRITE setTempoConexaoValue NOTIFY tempoConexaoValueChanged)
    Q_PROPERTY(QString tempoOTPText READ tempoOTPText WRITE setTempoOTPText NOTIFY tempoOTPTextChanged)
    Q_PROPERTY(int tempoOTPValue READ tempoOTPValue WRITE setTempoOTPValue NOTIFY tempoOTPValueChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString updateOption READ updateOption WRITE setUpdateOption NOTIFY updateOptionChanged)
    Q_PROPERTY(QString updateOptionText READ updateOptionText WRITE setUpdateOptionText NOTIFY updateOptionTextChanged)
    Q_PROPERTY(bool manualProxy READ manualProxy WRITE setManualProxy NOTIFY manualProxyChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxyHostChanged)
    Q_PROPERTY(QString proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool anonymousUser READ anonymousUser WRITE setAnonymousUser NOTIFY anonymousUserChanged)
    Q_PROPERTY(QString proxyUsername READ proxyUsername WRITE setProxyUsername NOTIFY proxyUsernameChanged)
    Q_PROPERTY(QString otpEnable READ otpEnable WRITE setOtpEnable NOTIFY otpEnableChanged)
    Q_PROPERTY(QString signatureFolder READ signatureFolder WRITE setSignatureFolder NOTIFY signatureFolderChanged)
    Q_PROPERTY(QString onboardingSavePoint READ onboardingSavePoint WRITE setOnboardingSavePoint)

public:
    static Config *instance();
    // The object while it exists, without creating it (the log handler asks).
    static Config *existing();

    // The only access to the configuration table.
    static QVariant value(const QString &key);
    static bool setValue(const QString &key, const QString &value);
    static bool removeValue(const QString &key);

    static int updateOptionFromText(const QString &text);

    QString politicaSenhaText() const { return m_politicaSenhaText; }
    void setPoliticaSenhaText(const QString &text);
    int politicaSenhaValue() const { return m_politicaSenhaValue; }
    void setPoliticaSenhaValue(int index);
    int passwordDurationMinutes() const { return m_passwordDurationMinutes; }
    QString historicoText() const { return m_historicoText; }
    void setHistoricoText(const QString &text);
    int historicoValue() const { return m_historicoValue; }
    void setHistoricoValue(int count);
    QString tempoConexaoText() const { return m_tempoConexaoText; }
    void setTempoConexaoText(const QString &text);
    int tempoConexaoValue() const { return m_tempoConexaoValue; }
    void setTempoConexaoValue(int value);
    QString tempoOTPText() const { return m_tempoOTPText; }
    void setTempoOTPText(const QString &text);
    int tempoOTPValue() const { return m_tempoOTPValue; }
    void setTempoOTPValue(int value);
    QString host() const { return m_host; }
    void setHost(const QString &host);
    QString updateOption() const { return m_updateOption; }
    void setUpdateOption(const QString &option);
    QString updateOptionText() const { return m_updateOptionText; }
    void setUpdateOptionText(const QString &text);
    bool manualProxy() const { return m_manualProxy; }
    void setManualProxy(bool on);
    QString proxyHost() const { return m_proxyHost; }
    void setProxyHost(const QString &host);
    QString proxyPort() const { return m_proxyPort; }
    void setProxyPort(const QString &port);
    bool anonymousUser() const { return m_anonymousUser; }
    void setAnonymousUser(bool on);
    QString proxyUsername() const { return m_proxyUsername; }
    void setProxyUsername(const QString &name);
    QString proxyPassword() const { return m_proxyPassword; }
    QString onboardingSavePoint() const { return m_onboardingSavePoint; }
    void setOnboardingSavePoint(const QString &point);

    QString getMachineId();
    void setMachineId(const QString &id);
    QString SOPass() const { return m_SOPass; }
    void setSOPass(const QString &pass);
    void setSignatureFolder(const QString &folder);

    // The system-information block of the log.
    void logSystemInfo();
    static QString getSystemEditionText();

    Q_INVOKABLE void persistHistoricoValue();
    Q_INVOKABLE void persistTempoConexaoValue();
    Q_INVOKABLE void persistTempoOTPValue();
    Q_INVOKABLE void persistPasswordDurationValue();
    Q_INVOKABLE void definePoliticaSenhaText(int value);
    Q_INVOKABLE QString otpEnable() const { return m_otpEnable; }
    Q_INVOKABLE void setOtpEnable(const QString &a);
    Q_INVOKABLE bool logDebug() const { return m_logDebug; }
    Q_INVOKABLE void setLogDebug(bool a);
    Q_INVOKABLE void setProxyUsernameAndPassword(const QString &username, const QString &password);
    Q_INVOKABLE QString getSOProxyHost() const;
    Q_INVOKABLE QString getSOProxyPort() const;
    Q_INVOKABLE QString signatureFolder();
    // The address "Restaurar padrão" brings back.
    Q_INVOKABLE QString defaultHost() const;
    // Why the settings page refuses a service address or proxy port, or an
    // empty text when it may be stored (SettingsInput).
    Q_INVOKABLE QString hostRefusal(const QString &text) const;
    Q_INVOKABLE QString proxyPortRefusal(const QString &text) const;

    Q_INVOKABLE QString getOsmirandelVersion() const;
    Q_INVOKABLE QString getPkcsVersion() const;
    Q_INVOKABLE QString getCspVersion() const;
    Q_INVOKABLE QString getSystemEdition() const;
    Q_INVOKABLE QString getKernelVersion() const;
    Q_INVOKABLE QString getCpuArchitecture() const;
    Q_INVOKABLE QString getCardDriver() const;
    Q_INVOKABLE QString getTokenCardATR() const;

    // One-time-password information and the code shown from it.
    Q_INVOKABLE bool getExitsActiveOTP();
    Q_INVOKABLE QString otpValue() const;
    Q_INVOKABLE QString otpValidity() const;
    Q_INVOKABLE QVariantMap getTotpCertificateAssembled() const;
    void setTotpInfo(const QString &seed, const QString &lifetime, const QString &certificate, const QString &type,
                     const QString &code);
    void loadTotpInfo(const QString &seed, const QString &timeCreated, const QString &lifetime,
                      const QString &certificate, const QString &type, const QString &code);
    QString totpSeed() const { return m_otp.seed; }
    QString totpCertificate() const { return m_otp.certificate; }
    QString totpCode() const { return m_otp.code; }
    QString totpType() const { return m_otp.type; }
    QString totpLifetime() const { return m_otp.lifetime; }
    QString totpTimeCreated() const { return m_otp.timeCreated; }

    // Where getTotpCertificateAssembled looks for the certificate: the
    // catalogue, which main installs, one map per certificate with the keys
    // certificate, name, type, validity, identifier and psc. Without one,
    // no certificate is found.
    using CatalogueSource = std::function<QVector<QVariantMap>()>;
    static void setCatalogueSource(CatalogueSource source);

    // Unlock state of the one-time-password page (OtpUnlock; main installs
    // what unlocks it through OtpUnlock::setFactory).
    Q_INVOKABLE void beginTokenBio();
    Q_INVOKABLE bool getAuthenticated();
    Q_INVOKABLE void startAuthentication();
    Q_INVOKABLE void deAuthenticate();
    Q_INVOKABLE bool getAuthenticating() const { return m_unlock.authenticating(); }
    Q_INVOKABLE void setAuthenticating(bool authenticating) { m_unlock.setAuthenticating(authenticating); }
    Q_INVOKABLE void otpPageStartedLoading() { m_otpPageLoading = true; }
    Q_INVOKABLE void otpPageDoneLoading() { m_otpPageLoading = false; }
    Q_INVOKABLE bool isOtpPageLoading() const { return m_otpPageLoading; }
    Q_INVOKABLE bool getUsedBiometric() const;
    Q_INVOKABLE bool getBiometryAvailable() const { return false; }

    Q_INVOKABLE void openOnboarding();
    Q_INVOKABLE QString popFileName();
    void pushFileName(const QString &name);

    // Expiry of a certificate connected for a limited time.
    static int connectionLifetime();
    static int otpLifetime();
    void startConnectionTimer();
    void stopConnectionTimer();
    QTimer *connectionTimer() const { return m_connectionTimer; }
    // What the expiry does with the connected certificate: main has the
    // certificate list model end it. Without a handler only the timer stops.
    static void setConnectionExpiryHandler(std::function<void()> handler);

    // Values that one component leaves for another. The two objects are of
    // the network folder, above this one, so they are held as QObjects.
    // The ZepClient that opened the last provider authorisation in the
    // browser; the link handler invokes its redirect slot by name.
    QPointer<QObject> pendingOAuthClient;
    // Serial of the certificate of a pending one-time-password authorisation.
    QString otpSerialTemp;
    // The connection list (ConexaoModel) that main gives, not owned.
    QObject *conexaoModel = nullptr;
    // Status texts of unusable store certificates.
    const QString expiredText = QStringLiteral("Expirado");
    const QString keyUnavailableText = QStringLiteral("Chave Indisponível");

    // Tests only: forget the object so that the next instance() loads anew.
    static void resetForTests();

public slots:
    void connectionVerificationSlot();
    void recievedOnboarding(QString url);
    void recievedOnboardingClose();

signals:
    void politicaSenhaTextChanged();
    void politicaSenhaValueChanged();
    void historicoTextChanged();
    void historicoValueChanged();
    void tempoConexaoTextChanged();
    void tempoConexaoValueChanged();
    void tempoOTPTextChanged();
    void tempoOTPValueChanged();
    void hostChanged();
    void updateOptionChanged();
    void updateOptionTextChanged();
    void resetBiometricConfig();
    void manualProxyChanged();
    void proxyHostChanged();
    void proxyPortChanged();
    void machineIdChanged();
    void logDebugChanged();
    void SOPassChanged();
    void anonymousUserChanged();
    void proxyUsernameChanged();
    void otpEnableChanged();
    void signatureFolderChanged();
    void OTPChanged();

private:
    Config();
    void load();
    void applyProxy();
    static QString setting(const char *key);
    static QString lifetimeText(const QString &lead, int code);
    static int lifetimeCode(int value);

    QString m_politicaSenhaText;
    int m_politicaSenhaValue = -1;
    int m_passwordDurationMinutes = 0;
    QString m_historicoText;
    int m_historicoValue = 0;
    QString m_tempoConexaoText;
    int m_tempoConexaoValue = 0;
    QString m_tempoOTPText;
    int m_tempoOTPValue = 0;
    QString m_host;
    QString m_updateOption;
    QString m_updateOptionText;
    bool m_manualProxy = false;
    QString m_proxyHost;
    QString m_proxyPort;
    bool m_anonymousUser = false;
    QString m_proxyUsername;
    QString m_proxyPassword;
    QString m_machineId;
    QString m_SOPass;
    QString m_otpEnable;
    bool m_logDebug = false;
    QString m_signatureFolder;
    QString m_onboardingSavePoint;

    OtpInfo m_otp;
    OtpUnlock m_unlock{this};
    bool m_otpPageLoading = false;
    QTimer *m_connectionTimer = nullptr;
    QString m_fileName;

    static Config *s_instance;
};
