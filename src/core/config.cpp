#include "core/config.h"

#include "core/logging.h"
#include "core/proxysettings.h"
#include "core/settingkeys.h"
#include "core/settingsinput.h"
#include "core/settingstable.h"
#include "core/systemreport.h"
#include "core/utils.h"

#include <QDebug>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>

Config *Config::s_instance = nullptr;

#ifndef OSM_ONBOARDING_URL
#define OSM_ONBOARDING_URL "https://" OSM_ORGANIZATION_DOMAIN "/onboarding/index.html?client=signer"
#endif

namespace {

struct Policy
{
    int minutes;
    const char *text;
};

const Policy kPolicies[] = {
    {0, "Não guardar senha"},           {5, "Guardar senha por 5 minutos"}, {30, "Guardar senha por 30 minutos"},
    {120, "Guardar senha por 2 horas"}, {480, "Guardar senha por 8 horas"}, {1440, "Guardar senha por 1 dia"},
};

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

Config *Config::instance()
{
    if (!s_instance) {
        auto *config = new Config();
        config->load();
        // Assigned only after load() has finished, so existing() still returns null during
        // loading. Code reached from load() must not call instance(), which would start a second
        // load.
        s_instance = config;
    }
    return s_instance;
}

Config *Config::existing()
{
    return s_instance;
}

void Config::resetForTests()
{
    // Pointers taken from instance() earlier are invalid after this. The two installed callbacks
    // live outside the object and stay in place for the next one.
    delete s_instance;
    s_instance = nullptr;
}

Config::Config() = default;

QVariant Config::value(const QString &key)
{
    return SettingsTable::value(key);
}

bool Config::setValue(const QString &key, const QString &value)
{
    return SettingsTable::setValue(key, value);
}

bool Config::removeValue(const QString &key)
{
    return SettingsTable::removeValue(key);
}

QString Config::setting(const char *key)
{
    return SettingKeys::valueOrDefault(QLatin1String(key));
}

int Config::updateOptionFromText(const QString &text)
{
    if (text == QLatin1String("Disabled"))
        return 0;
    if (text == QLatin1String("Confirmation"))
        return 1;
    // Any other text counts as automatic, the same fallback that setUpdateOption() uses for its
    // caption.
    return 2;
}

void Config::load()
{
    m_politicaSenhaText.clear();

    const int minutes = setting("save_password_duration_in_minutes").toInt();
    // Finds the table position from the stored minutes: 30 gives index 2 and 120 gives index 3. A
    // duration outside the table, such as 45, leaves the text empty and the other two fields as
    // they were.
    for (int i = 0; i < 6; ++i) {
        if (kPolicies[i].minutes == minutes) {
            m_politicaSenhaValue = i;
            m_politicaSenhaText = QString::fromUtf8(kPolicies[i].text);
            m_passwordDurationMinutes = minutes;
            break;
        }
    }
    emit politicaSenhaTextChanged();
    emit politicaSenhaValueChanged();

    // These three setters do not write to the table, unlike most of the calls that follow, which
    // store the value they have just read.
    setHistoricoValue(setting("n_historico").toInt());
    setTempoConexaoValue(setting("n_tempoconexao").toInt());
    setTempoOTPValue(setting("n_tempo_otp").toInt());
    setHost(setting("host"));
    setUpdateOption(setting("update_option"));

    const QString savePoint = setting("onboarding_save_point");
    if (savePoint != m_onboardingSavePoint) {
        m_onboardingSavePoint = savePoint;
        qInfo() << "Persisting Save point";
        setValue(QStringLiteral("onboarding_save_point"), savePoint);
    }

    // Comes before the other proxy settings because switching it off resets them. Host and port
    // are read afterwards and therefore follow that reset.
    setManualProxy(QVariant(setting("manual_proxy")).toBool());
    setProxyHost(setting("proxy_host"));
    setMachineId(setting("machine_id"));
    setProxyPort(setting("proxy_port"));

    m_SOPass = setting("so_pass");
    setValue(QStringLiteral("so_pass"), m_SOPass);
    emit SOPassChanged();

    m_otpEnable = setting("otp_enable");
    setValue(QStringLiteral("otp_enable"), m_otpEnable);
    emit otpEnableChanged();

    setAnonymousUser(QVariant(setting("anonymous_user")).toBool());

    m_logDebug = QVariant(setting("log_debug")).toBool();
    setValue(QStringLiteral("log_debug"), boolText(m_logDebug));
    emit logDebugChanged();

    m_signatureFolder = setting("signature_folder");
    // An empty setting is replaced by the user's documents folder, and that choice is then stored.
    if (m_signatureFolder.isEmpty())
        m_signatureFolder = documentsFolder();
    setValue(QStringLiteral("signature_folder"), m_signatureFolder);
    emit signatureFolderChanged();

    m_otp.loadStored();

    // Created here but not started; startConnectionTimer() does that. As a child of this object
    // the timer is deleted with it.
    m_connectionTimer = new QTimer(this);
    connect(m_connectionTimer, &QTimer::timeout, this, &Config::connectionVerificationSlot);
}

void Config::setPoliticaSenhaText(const QString &text)
{
    m_politicaSenhaText = text;
    emit politicaSenhaTextChanged();
}

void Config::setPoliticaSenhaValue(int index)
{
    if (index >= 0 && index < 6) {
        m_politicaSenhaValue = index;
        m_passwordDurationMinutes = kPolicies[index].minutes;
        m_politicaSenhaText = QString::fromUtf8(kPolicies[index].text);
    } else {
        // An index outside the table is kept as given with an empty text, while the duration keeps
        // its previous minutes.
        m_politicaSenhaValue = index;
        m_politicaSenhaText.clear();
    }
    emit politicaSenhaTextChanged();
    emit politicaSenhaValueChanged();
}

void Config::definePoliticaSenhaText(int index)
{
    // Changes the duration and the text but not the selected index, so politicaSenhaValueChanged
    // is not emitted.
    if (index >= 0 && index < 6) {
        m_passwordDurationMinutes = kPolicies[index].minutes;
        m_politicaSenhaText = QString::fromUtf8(kPolicies[index].text);
    } else {
        m_politicaSenhaText.clear();
    }
    emit politicaSenhaTextChanged();
}

void Config::setHistoricoText(const QString &text)
{
    m_historicoText = text;
    emit historicoTextChanged();
}

void Config::setHistoricoValue(int count)
{
    m_historicoValue = count;
    m_historicoText = QStringLiteral("Guardar as últimas ") + QString::number(count) + QStringLiteral(" mensagens");
    emit historicoTextChanged();
    emit historicoValueChanged();
}

int Config::lifetimeCode(int value)
{
    // Turns a value into a lifetime code: 0 is half an hour, 10 is a day, and the others are
    // hours. So 5 becomes 8, 6 becomes 10, and 3 or an unknown number becomes 4. Each code maps to
    // itself, so a stored one can pass through again unchanged.
    switch (value) {
    case 0:
    case 1:
    case 2:
        return value;
    case 5:
    case 8:
        return 8;
    case 6:
    case 10:
        return 10;
    default:
        return 4;
    }
}

QString Config::lifetimeText(const QString &lead, int code)
{
    // 0 and 10 are codes and not hour counts, so they are handled before the general case. Code 8
    // gives "8 horas".
    if (code == 0)
        return lead + QStringLiteral("30 minutos");
    if (code == 10)
        return lead + QStringLiteral("1 dia");
    return lead + QString::number(code) + QStringLiteral(" horas");
}

void Config::setTempoConexaoText(const QString &text)
{
    m_tempoConexaoText = text;
    emit tempoConexaoTextChanged();
}

void Config::setTempoConexaoValue(int value)
{
    // The field holds the normalised code and not the argument, and the caption is built from that
    // code.
    m_tempoConexaoValue = lifetimeCode(value);
    m_tempoConexaoText = lifetimeText(QStringLiteral("A conexão de certificado durará "), m_tempoConexaoValue);
    emit tempoConexaoTextChanged();
    emit tempoConexaoValueChanged();
}

void Config::setTempoOTPText(const QString &text)
{
    m_tempoOTPText = text;
    emit tempoOTPTextChanged();
}

void Config::setTempoOTPValue(int value)
{
    m_tempoOTPValue = lifetimeCode(value);
    m_tempoOTPText = lifetimeText(QStringLiteral("O OTP durará "), m_tempoOTPValue);
    emit tempoOTPTextChanged();
    emit tempoOTPValueChanged();
}

void Config::persistHistoricoValue()
{
    setValue(QStringLiteral("n_historico"), QString::number(m_historicoValue));
}

void Config::persistTempoConexaoValue()
{
    // Needed before a new lifetime has any effect on the timer, since connectionLifetime() reads
    // the table and not this field.
    setValue(QStringLiteral("n_tempoconexao"), QString::number(m_tempoConexaoValue));
}

void Config::persistTempoOTPValue()
{
    setValue(QStringLiteral("n_tempo_otp"), QString::number(m_tempoOTPValue));
}

void Config::persistPasswordDurationValue()
{
    setValue(QStringLiteral("save_password_duration_in_minutes"), QString::number(m_passwordDurationMinutes));
}

void Config::setHost(const QString &host)
{
    // Kept without a trailing slash: every request and page is the address
    // followed by a path that starts with one.
    QString address = host;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (address.isEmpty()) {
        Utils::instance()->showWarning(QStringLiteral("O Endereço não pode ser vazio"), true, QString(), nullptr,
                                       nullptr, nullptr, true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        return;
    }
    m_host = address;
    setValue(QStringLiteral("host"), address);
    emit hostChanged();
}

void Config::setUpdateOption(const QString &option)
{
    m_updateOption = option;
    setValue(QStringLiteral("update_option"), option);
    if (option == QLatin1String("Confirmation"))
        m_updateOptionText = QStringLiteral("Atualizar após confirmação");
    else if (option == QLatin1String("Disabled"))
        m_updateOptionText = QStringLiteral("Atualização desabilitada");
    else
        m_updateOptionText = QStringLiteral("Atualização automática");
    emit updateOptionTextChanged();
    emit updateOptionChanged();
}

void Config::setUpdateOptionText(const QString &text)
{
    m_updateOptionText = text;
    emit updateOptionTextChanged();
}

void Config::setManualProxy(bool on)
{
    // applyProxy() does not receive the on/off flag, so switching off takes effect through these
    // resets: no host, port 443 and no credentials. Each reset is also written to the table, so
    // switching on again does not bring the old values back.
    if (!on) {
        setProxyHost(QString());
        setProxyPort(QStringLiteral("443"));
        setAnonymousUser(false);
        setProxyUsernameAndPassword(QString(), QString());
    }
    m_manualProxy = on;
    setValue(QStringLiteral("manual_proxy"), boolText(on));
    emit manualProxyChanged();
    applyProxy();
}

void Config::setProxyHost(const QString &host)
{
    m_proxyHost = host;
    setValue(QStringLiteral("proxy_host"), host);
    emit proxyHostChanged();
    applyProxy();
}

void Config::setProxyPort(const QString &port)
{
    // An empty port falls back to 443, and the fallback is what gets stored.
    m_proxyPort = port.isEmpty() ? QStringLiteral("443") : port;
    setValue(QStringLiteral("proxy_port"), m_proxyPort);
    emit proxyPortChanged();
    applyProxy();
}

void Config::setAnonymousUser(bool on)
{
    // Switching this off also clears the stored user name and password; switching it on leaves
    // them alone.
    if (!on)
        setProxyUsernameAndPassword(QString(), QString());
    m_anonymousUser = on;
    setValue(QStringLiteral("anonymous_user"), boolText(on));
    emit anonymousUserChanged();
    applyProxy();
}

void Config::setProxyUsername(const QString &name)
{
    m_proxyUsername = name;
    setValue(QStringLiteral("username"), name);
    emit proxyUsernameChanged();
    applyProxy();
}

void Config::setProxyUsernameAndPassword(const QString &username, const QString &password)
{
    // Both fields are set before applyProxy() runs, so a new name is not applied together with the
    // old password.
    m_proxyUsername = username;
    m_proxyPassword = password;
    setValue(QStringLiteral("username"), username);
    setValue(QStringLiteral("user_password"), password);
    emit proxyUsernameChanged();
    applyProxy();
}

void Config::applyProxy()
{
    // Builds a temporary ProxySettings from the current fields, so a caller must update its field
    // before coming here.
    ProxySettings{m_proxyHost, m_proxyPort, m_anonymousUser, m_proxyUsername, m_proxyPassword}.apply();
}

QString Config::getSOProxyHost() const
{
    return ProxySettings::effectiveHost(m_host);
}

QString Config::getSOProxyPort() const
{
    return ProxySettings::effectivePort(m_host);
}

QString Config::defaultHost() const
{
    return QStringLiteral(OSM_DEFAULT_HOST);
}

QString Config::hostRefusal(const QString &text) const
{
    return SettingsInput::serviceAddressRefusal(text);
}

QString Config::proxyPortRefusal(const QString &text) const
{
    return SettingsInput::proxyPortRefusal(text);
}

void Config::setOnboardingSavePoint(const QString &point)
{
    // An unchanged point causes neither a write nor a log line.
    if (point == m_onboardingSavePoint)
        return;
    m_onboardingSavePoint = point;
    qInfo() << "Persisting Save point";
    setValue(QStringLiteral("onboarding_save_point"), point);
}

QString Config::getMachineId()
{
    // Made once, from machineId(), a colon and a random UUID. setMachineId() stores the result,
    // and load() reads it back, so the identifier stays the same in later runs.
    if (m_machineId.isEmpty())
        setMachineId(machineId() + QLatin1Char(':') + QUuid::createUuid().toString(QUuid::WithoutBraces));
    return m_machineId;
}

void Config::setMachineId(const QString &id)
{
    m_machineId = id;
    setValue(QStringLiteral("machine_id"), id);
    emit machineIdChanged();
}

void Config::setSOPass(const QString &pass)
{
    m_SOPass = pass;
    setValue(QStringLiteral("so_pass"), pass);
    emit SOPassChanged();
}

void Config::setOtpEnable(const QString &a)
{
    m_otpEnable = a;
    setValue(QStringLiteral("otp_enable"), a);
    emit otpEnableChanged();
}

void Config::setLogDebug(bool a)
{
    m_logDebug = a;
    setValue(QStringLiteral("log_debug"), boolText(a));
    emit logDebugChanged();
}

void Config::setSignatureFolder(const QString &folder)
{
    m_signatureFolder = folder.isEmpty() ? documentsFolder() : folder;
    setValue(QStringLiteral("signature_folder"), m_signatureFolder);
    emit signatureFolderChanged();
}

QString Config::signatureFolder()
{
    // Reads the table and not the field, and repairs an empty entry on the way by storing the
    // documents folder.
    QString stored = value(QStringLiteral("signature_folder")).toString();
    if (stored.isEmpty()) {
        m_signatureFolder = documentsFolder();
        setValue(QStringLiteral("signature_folder"), m_signatureFolder);
        stored = m_signatureFolder;
    }
    if (stored.startsWith(QLatin1String("file:")))
        stored = QUrl(stored).toLocalFile();
    return QUrl::fromLocalFile(stored).toString();
}

QString Config::getOsmirandelVersion() const
{
    return SystemReport::osmirandelVersion();
}

QString Config::getPkcsVersion() const
{
    return QString();
}

QString Config::getCspVersion() const
{
    return SystemReport::cspVersion();
}

QString Config::getSystemEditionText()
{
    return SystemReport::systemEdition();
}

QString Config::getSystemEdition() const
{
    return getSystemEditionText();
}

QString Config::getKernelVersion() const
{
    return SystemReport::kernelVersion();
}

QString Config::getCpuArchitecture() const
{
    return SystemReport::cpuArchitecture();
}

QString Config::getCardDriver() const
{
    return SystemReport::cardDrivers();
}

QString Config::getTokenCardATR() const
{
    return SystemReport::tokenCardAtrs();
}

void Config::logSystemInfo()
{
    SystemReport::log();
}

// ---- State shared by pages and flows ----

namespace {

Config::CatalogueSource &catalogueSource()
{
    // A static inside the function is built at first use, so the callback can be installed before
    // any Config object exists.
    static Config::CatalogueSource source;
    return source;
}

std::function<void()> &connectionExpiryHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Seconds of a stored lifetime code.
int lifetimeSeconds(const QString &key)
{
    // Code 0 gives 1800 seconds, 4 gives 14400 and 10 gives 86400. A stored text that is not a
    // number reads as 0 and so gives half an hour.
    const int code = Config::value(key).toInt();
    if (code == 0)
        return 1800;
    if (code == 10)
        return 86400;
    return code * 3600;
}

} // namespace

void Config::setCatalogueSource(CatalogueSource source)
{
    catalogueSource() = std::move(source);
}

void Config::setConnectionExpiryHandler(std::function<void()> handler)
{
    connectionExpiryHandler() = std::move(handler);
}

void Config::setTotpInfo(const QString &seed, const QString &lifetime, const QString &certificate, const QString &type,
                         const QString &code)
{
    m_otp.set(seed, lifetime, certificate, type, code);
}

void Config::loadTotpInfo(const QString &seed, const QString &timeCreated, const QString &lifetime,
                          const QString &certificate, const QString &type, const QString &code)
{
    m_otp.load(seed, timeCreated, lifetime, certificate, type, code);
}

bool Config::getExitsActiveOTP()
{
    return m_otp.isActive();
}

QString Config::otpValue() const
{
    return m_otp.codeText();
}

QString Config::otpValidity() const
{
    return m_otp.validityText();
}

QVariantMap Config::getTotpCertificateAssembled() const
{
    // The first pair of parentheses fetches the callback and the second runs it. Calling an empty
    // std::function would throw, so without a source an empty list is used. The source runs again
    // on each call.
    return m_otp.certificateSummary(catalogueSource() ? catalogueSource()() : QVector<QVariantMap>());
}

// Only the unlocker main installs (OtpUnlock) can unlock the page; without
// one it stays locked.
void Config::beginTokenBio()
{
    m_unlock.begin();
}

bool Config::getAuthenticated()
{
    return m_unlock.authenticated();
}

void Config::startAuthentication()
{
    m_unlock.start();
}

void Config::deAuthenticate()
{
    m_unlock.deAuthenticate();
}

bool Config::getUsedBiometric() const
{
    const QString key = QStringLiteral("used_biometry");
    const QVariant stored = value(key);
    // A setting that was not stored counts as not used and returns before the log line.
    if (!stored.isValid())
        return false;
    qDebug() << "Get " << key << ": " << stored.toString();
    return stored.toBool();
}

void Config::openOnboarding()
{
    const QString url = m_onboardingSavePoint.isEmpty() ? QStringLiteral(OSM_ONBOARDING_URL) : m_onboardingSavePoint;
    Utils::instance()->webViewAuthorize(url, this, SLOT(recievedOnboarding(QString)), SLOT(recievedOnboardingClose()),
                                        true);
}

void Config::recievedOnboarding(QString url)
{
    qInfo() << "Recieved Onboarding url" << url;
}

void Config::recievedOnboardingClose()
{
    qInfo() << "Recieved Onboarding close";
}

void Config::pushFileName(const QString &name)
{
    // Holds a single name: a later one replaces it, and an empty one is ignored.
    if (!name.isEmpty())
        m_fileName = name;
}

QString Config::popFileName()
{
    // Copied before the field is cleared, so the name can be taken once and a second call returns
    // an empty text.
    QString name = m_fileName;
    m_fileName.clear();
    return name;
}

int Config::connectionLifetime()
{
    return lifetimeSeconds(QStringLiteral("n_tempoconexao"));
}

int Config::otpLifetime()
{
    return lifetimeSeconds(QStringLiteral("n_tempo_otp"));
}

void Config::startConnectionTimer()
{
    const int seconds = connectionLifetime();
    qInfo() << "Iniciando contador para expiracao de certificado conectado, tempo total: " << seconds << " segundos";
    // QTimer counts in milliseconds; the longest lifetime gives 86400000, which still fits an int.
    // Starting a running timer begins the count again.
    m_connectionTimer->start(seconds * 1000);
}

void Config::stopConnectionTimer()
{
    // The pointer is checked because the timer is created only at the end of load().
    if (m_connectionTimer)
        m_connectionTimer->stop();
}

void Config::connectionVerificationSlot()
{
    qInfo() << "Acabou o tempo de conexao, removendo certificado conectado";
    // The timer repeats, so without a handler it is stopped here to keep this slot from firing
    // again. With a handler, ending the connection is left to it.
    if (connectionExpiryHandler())
        connectionExpiryHandler()();
    else
        stopConnectionTimer();
}
