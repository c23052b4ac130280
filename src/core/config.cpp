#include "core/config.h"

#include "core/logging.h"
#include "smartcard/pcscscan.h"
#include "crypto/totpgenerator.h"
#include "dao/certificatedao.h"
#include "ui/utils.h"

#include "dataprotection.h"
#include "systeminfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

Config *Config::s_instance = nullptr;

#ifndef OSM_ONBOARDING_URL
#define OSM_ONBOARDING_URL "https://" OSM_ORGANIZATION_DOMAIN "/onboarding/index.html?client=signer"
#endif

namespace {

const QStringList &protectedKeys()
{
    static const QStringList keys{QStringLiteral("so_pass"), QStringLiteral("totp_seed"),
                                  QStringLiteral("user_password")};
    return keys;
}

// Every key the application itself reads or writes; any other key is a
// browser connection's code, which must not reach the log either.
const QStringList &knownKeys()
{
    static const QStringList keys{
        QStringLiteral("save_password_duration_in_minutes"), QStringLiteral("n_historico"),
        QStringLiteral("n_tempoconexao"), QStringLiteral("n_tempo_otp"), QStringLiteral("host"),
        QStringLiteral("update_option"), QStringLiteral("onboarding_save_point"), QStringLiteral("manual_proxy"),
        QStringLiteral("proxy_host"), QStringLiteral("proxy_port"), QStringLiteral("anonymous_user"),
        QStringLiteral("username"), QStringLiteral("user_password"), QStringLiteral("machine_id"),
        QStringLiteral("so_pass"), QStringLiteral("otp_enable"), QStringLiteral("log_debug"),
        QStringLiteral("signature_folder"), QStringLiteral("totp_seed"), QStringLiteral("totp_time_created"),
        QStringLiteral("totp_lifetime"), QStringLiteral("totp_certificate"), QStringLiteral("totp_code"),
        QStringLiteral("totp_type"), QStringLiteral("password_checker"), QStringLiteral("salt"),
        QStringLiteral("used_biometry")};
    return keys;
}

struct Policy {
    int minutes;
    const char *text;
};

const Policy kPolicies[] = {
    {0, "Não guardar senha"},          {5, "Guardar senha por 5 minutos"},
    {30, "Guardar senha por 30 minutos"}, {120, "Guardar senha por 2 horas"},
    {480, "Guardar senha por 8 horas"},  {1440, "Guardar senha por 1 dia"},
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
    delete s_instance;
    s_instance = nullptr;
}

Config::Config() = default;

bool Config::isProtectedKey(const QString &key)
{
    return protectedKeys().contains(key);
}

bool Config::isSecretKey(const QString &key)
{
    // totp_code withdraws the one-time-password authorisation; the check value
    // and its salt would help guess the master password.
    return isProtectedKey(key) || key == QLatin1String("password_checker") || key == QLatin1String("salt")
           || key == QLatin1String("totp_code");
}

QVariant Config::value(const QString &key)
{
    QSqlQuery query;
    query.prepare(QStringLiteral(
        "SELECT configuration_value FROM configuration WHERE configuration_name = ? ORDER BY rowid LIMIT 1"));
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return {};
    QVariant stored = query.value(0);
    if (!isProtectedKey(key))
        return stored;
    // A protected value that cannot be opened counts as absent.
    const auto clear = platform::DataProtection::unprotect(stored.toString().toStdString());
    if (!clear)
        return {};
    return QString::fromStdString(*clear);
}

bool Config::setValue(const QString &key, const QString &value)
{
    if (isSecretKey(key))
        qDebug() << "Set config value: " << key;
    else if (knownKeys().contains(key))
        qDebug() << "Set config value: " << key << " - " << value;
    else
        qDebug() << "Set config value: " << "(connection)";

    QString stored = value.isNull() ? QStringLiteral("") : value;
    if (isProtectedKey(key) && !platform::DataProtection::isProtected(stored.toStdString())) {
        try {
            stored = QString::fromStdString(platform::DataProtection::protect(stored.toStdString()));
        } catch (const std::exception &e) {
            qCritical() << "Could not protect setting" << key << e.what();
            return false;
        }
    }

    // Every start rewrites most settings: a key that already holds exactly
    // this one value is left as it is, which spares the disk a sync per key.
    QSqlQuery current;
    current.prepare(QStringLiteral(
        "SELECT COUNT(*), MIN(configuration_value) FROM configuration WHERE configuration_name = ?"));
    current.addBindValue(key);
    if (current.exec() && current.next() && current.value(0).toInt() == 1) {
        const QString held = current.value(1).toString();
        if (held == stored)
            return true;
        if (isProtectedKey(key) && platform::DataProtection::isProtected(held.toStdString())) {
            const auto clear = platform::DataProtection::unprotect(held.toStdString());
            if (clear && QString::fromStdString(*clear) == value)
                return true;
        }
    }

    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM configuration WHERE configuration_name = ?"));
    remove.addBindValue(key);
    remove.exec();

    QSqlQuery insert;
    insert.prepare(QStringLiteral(
        "INSERT INTO configuration (configuration_name, configuration_value) VALUES (?, ?)"));
    insert.addBindValue(key);
    insert.addBindValue(stored);
    return insert.exec();
}

bool Config::removeValue(const QString &key)
{
    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM configuration WHERE configuration_name = ?"));
    remove.addBindValue(key);
    return remove.exec();
}

int Config::updateOptionFromText(const QString &text)
{
    if (text == QLatin1String("Disabled"))
        return 0;
    if (text == QLatin1String("Confirmation"))
        return 1;
    return 2;
}

void Config::load()
{
    m_politicaSenhaText.clear();

    const int minutes = value(QStringLiteral("save_password_duration_in_minutes")).toInt();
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

    setHistoricoValue(value(QStringLiteral("n_historico")).toInt());
    setTempoConexaoValue(value(QStringLiteral("n_tempoconexao")).toInt());
    setTempoOTPValue(value(QStringLiteral("n_tempo_otp")).toInt());
    setHost(value(QStringLiteral("host")).toString());
    setUpdateOption(value(QStringLiteral("update_option")).toString());

    const QString savePoint = value(QStringLiteral("onboarding_save_point")).toString();
    if (savePoint != m_onboardingSavePoint) {
        m_onboardingSavePoint = savePoint;
        qInfo() << "Persisting Save point";
        setValue(QStringLiteral("onboarding_save_point"), savePoint);
    }

    setManualProxy(value(QStringLiteral("manual_proxy")).toBool());
    setProxyHost(value(QStringLiteral("proxy_host")).toString());
    setMachineId(value(QStringLiteral("machine_id")).toString());
    setProxyPort(value(QStringLiteral("proxy_port")).toString());

    m_SOPass = value(QStringLiteral("so_pass")).toString();
    setValue(QStringLiteral("so_pass"), m_SOPass);
    emit SOPassChanged();

    m_otpEnable = value(QStringLiteral("otp_enable")).toString();
    setValue(QStringLiteral("otp_enable"), m_otpEnable);
    emit otpEnableChanged();

    setAnonymousUser(value(QStringLiteral("anonymous_user")).toBool());

    m_logDebug = value(QStringLiteral("log_debug")).toBool();
    setValue(QStringLiteral("log_debug"), boolText(m_logDebug));
    emit logDebugChanged();

    m_signatureFolder = value(QStringLiteral("signature_folder")).toString();
    if (m_signatureFolder.isEmpty())
        m_signatureFolder = documentsFolder();
    setValue(QStringLiteral("signature_folder"), m_signatureFolder);
    emit signatureFolderChanged();

    loadTotpInfo(value(QStringLiteral("totp_seed")).toString(), value(QStringLiteral("totp_time_created")).toString(),
                 value(QStringLiteral("totp_lifetime")).toString(), value(QStringLiteral("totp_certificate")).toString(),
                 value(QStringLiteral("totp_type")).toString(), value(QStringLiteral("totp_code")).toString());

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
        m_politicaSenhaValue = index;
        m_politicaSenhaText.clear();
    }
    emit politicaSenhaTextChanged();
    emit politicaSenhaValueChanged();
}

void Config::definePoliticaSenhaText(int index)
{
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
    if (host.isEmpty()) {
        Utils::instance()->showWarning(QStringLiteral("O Endereço não pode ser vazio"), true, QString(), nullptr,
                                       nullptr, nullptr, true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        return;
    }
    m_host = host;
    setValue(QStringLiteral("host"), host);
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
    m_proxyPort = port.isEmpty() ? QStringLiteral("443") : port;
    setValue(QStringLiteral("proxy_port"), m_proxyPort);
    emit proxyPortChanged();
    applyProxy();
}

void Config::setAnonymousUser(bool on)
{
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
    m_proxyUsername = username;
    m_proxyPassword = password;
    setValue(QStringLiteral("username"), username);
    setValue(QStringLiteral("user_password"), password);
    emit proxyUsernameChanged();
    applyProxy();
}

void Config::applyProxy()
{
    if (m_proxyHost.isEmpty()) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, m_proxyHost);
    if (!m_proxyPort.isEmpty())
        proxy.setPort(m_proxyPort.toUShort());
    if (m_anonymousUser) {
        if (!m_proxyUsername.isEmpty())
            proxy.setUser(m_proxyUsername);
        if (!m_proxyPassword.isEmpty())
            proxy.setPassword(m_proxyPassword);
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

QString Config::getSOProxyHost() const
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
        return proxy.hostName();
    const auto system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(m_host)));
    return system.isEmpty() ? QString() : system.first().hostName();
}

QString Config::getSOProxyPort() const
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
        return QString::number(proxy.port());
    const auto system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(m_host)));
    return QString::number(system.isEmpty() ? 0 : system.first().port());
}

void Config::setOnboardingSavePoint(const QString &point)
{
    if (point == m_onboardingSavePoint)
        return;
    m_onboardingSavePoint = point;
    qInfo() << "Persisting Save point";
    setValue(QStringLiteral("onboarding_save_point"), point);
}

QString Config::getMachineId()
{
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
    return QStringLiteral("Osmirandel ") + QStringLiteral(OSM_VERSION);
}

QString Config::getPkcsVersion() const
{
    return QString();
}

QString Config::getCspVersion() const
{
    return isCspComponentInstalled() ? Utils::instance()->getCSPVersion() : QString();
}

QString Config::getSystemEditionText()
{
    try {
        return platform::systemEdition();
    } catch (...) {
        return QStringLiteral("Erro ao obter a versão do Windows");
    }
}

QString Config::getSystemEdition() const
{
    return getSystemEditionText();
}

QString Config::getKernelVersion() const
{
    return QSysInfo::kernelVersion();
}

QString Config::getCpuArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString Config::getCardDriver() const
{
    qInfo() << "Iniciando descoberta de certificados A3";
    try {
        QStringList drivers;
        for (const CertificateDAO &certificate : CertificateDAO::findValidTokenCertificates())
            drivers << certificate.token_driver;
        return drivers.join(QStringLiteral(", "));
    } catch (...) {
        qCritical() << "Erro getCardDriver";
        return QString();
    }
}

QString Config::getTokenCardATR() const
{
    qInfo() << "Iniciando descoberta de ATRs";
    try {
        PCSCScan scan;
        scan.scan();
        return scan.atrs().join(QStringLiteral(", "));
    } catch (...) {
        qCritical() << "erro getTokenCardATR";
        return QString();
    }
}

void Config::logSystemInfo()
{
    qInfo() << "--------- Informações do sistema ---------";
    qInfo() << "Osmirandel Version: " << getOsmirandelVersion();
    qInfo() << "PKCS Version: " << QString();
    qInfo() << "CSP Version: " << getCspVersion();
    qInfo() << "System Edition: " << getSystemEdition();
    qInfo() << "Kernel Version: " << getKernelVersion();
    qInfo() << "CPU Architecture: " << getCpuArchitecture();
    qInfo() << "Product Version: " << QSysInfo::productVersion();
    const QString drivers = getCardDriver();
    qInfo() << "Card Drivers: " << drivers;
    const QString atrs = getTokenCardATR();
    qInfo() << "Token Card ATRs: " << atrs;
    qInfo() << "-----------------------------------------";
}

void Config::uploadLogs(const QString &dirPath, int days, const QString &token)
{
    qDebug() << "Iniciando o envio de logs, diretório: " << dirPath;
    QDir dir(dirPath);
    if (!dir.exists()) {
        qWarning() << "Diretório de logs não encontrado: " << dirPath;
        return;
    }
    const QDate firstDay = QDate::currentDate().addDays(-days);
    const QStringList names = dir.entryList({QStringLiteral("logFile.*.log")}, QDir::Files, QDir::NoSort);
    qDebug() << "Arquivos encontrados no diretório de logs: " << names;

    static const QRegularExpression pattern(QStringLiteral("logFile\\.(\\d{4}-\\d{2}-\\d{2})\\.log"));
    QStringList selected;
    QDate newest;
    for (const QString &name : names) {
        qDebug() << "fileName: " << name;
        const auto match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid() || date < firstDay)
            continue;
        selected << dir.absoluteFilePath(name);
        if (!newest.isValid() || date > newest)
            newest = date;
    }
    if (selected.isEmpty()) {
        qWarning() << "Nenhum log encontrado no intervalo de" << days << "dias.";
        return;
    }

    // A private temporary file: the logs may name the user's certificates.
    auto *merged = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/merged_logs.XXXXXX.log"));
    if (!merged->open()) {
        qWarning() << "Erro ao criar o arquivo temporário de logs.";
        delete merged;
        return;
    }
    for (const QString &path : selected) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qWarning() << "Erro ao abrir o arquivo:" << path;
            continue;
        }
        merged->write("=== LOG FILE: " + QFileInfo(path).fileName().toUtf8() + " ===\n");
        merged->write(file.readAll());
        merged->write("\n\n");
    }
    merged->flush();
    if (!merged->seek(0)) {
        qWarning() << "Erro ao abrir o arquivo temporário:" << merged->fileName();
        delete merged;
        return;
    }

    if (!m_uploadManager)
        m_uploadManager = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(m_host + QStringLiteral("/zep/maintenance/upload_log")));
    request.setRawHeader("token", token.toUtf8());

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    const QString fileName = getMachineId() + QLatin1Char('-') + newest.toString(QStringLiteral("yyyy-MM-dd"))
                             + QStringLiteral(".txt");
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    part.setBodyDevice(merged);
    merged->setParent(multiPart);
    multiPart->append(part);

    QNetworkReply *reply = m_uploadManager->post(request, multiPart);
    multiPart->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool sent = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (!sent) {
            qWarning() << "Erro ao enviar logs:" << (reply->error() != QNetworkReply::NoError
                                                        ? reply->errorString()
                                                        : QStringLiteral("HTTP %1").arg(status));
            Utils::instance()->showWarning(QStringLiteral("Erro ao enviar arquivos de logs"), true,
                                           QStringLiteral("Envio de log"), nullptr, nullptr, nullptr, true,
                                           QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        } else {
            Utils::instance()->showWarning(QStringLiteral("Arquivos de logs enviados com sucesso"), false,
                                           QStringLiteral("Envio de log"), nullptr, nullptr, nullptr, true,
                                           QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        }
        emit logsUploaded(sent);
        reply->deleteLater();
    });
}

// ---- State shared by pages and flows ----

namespace {

const char *const kTotpTimeFormat = "yyyy-MM-dd HH:mm:ss";

Config::CatalogueSource &catalogueSource()
{
    static Config::CatalogueSource source = &CertificateDAO::findAll;
    return source;
}

std::function<void()> &connectionExpiryHandler()
{
    static std::function<void()> handler = [] { CertificateDAO::clearConnectionCertificate(); };
    return handler;
}

// Seconds of a stored lifetime code.
int lifetimeSeconds(const QString &key)
{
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
    catalogueSource() = source ? std::move(source) : CatalogueSource(&CertificateDAO::findAll);
}

void Config::setConnectionExpiryHandler(std::function<void()> handler)
{
    if (handler)
        connectionExpiryHandler() = std::move(handler);
    else
        connectionExpiryHandler() = [] { CertificateDAO::clearConnectionCertificate(); };
}

void Config::setTotpInfo(const QString &seed, const QString &lifetime, const QString &certificate,
                         const QString &type, const QString &code)
{
    m_totpSeed = seed;
    m_totpLifetime = lifetime;
    m_totpCertificate = certificate;
    m_totpType = type;
    m_totpCode = code;
    m_totpTimeCreated = QDateTime::currentDateTime().toString(QLatin1String(kTotpTimeFormat));
    persistTotpInfo();
}

void Config::persistTotpInfo()
{
    qInfo() << "Persistindo informações do TOTP";
    const QList<QPair<QString, QString>> rows{
        {QStringLiteral("totp_seed"), m_totpSeed},
        {QStringLiteral("totp_time_created"), m_totpTimeCreated},
        {QStringLiteral("totp_lifetime"), m_totpLifetime},
        {QStringLiteral("totp_certificate"), m_totpCertificate},
        {QStringLiteral("totp_code"), m_totpCode},
        {QStringLiteral("totp_type"), m_totpType},
    };
    for (const auto &row : rows)
        removeValue(row.first);
    for (const auto &row : rows)
        setValue(row.first, row.second);
}

void Config::loadTotpInfo(const QString &seed, const QString &timeCreated, const QString &lifetime,
                          const QString &certificate, const QString &type, const QString &code)
{
    qInfo() << "Carregando informações de OTP";
    m_totpSeed = seed;
    m_totpTimeCreated = timeCreated;
    m_totpLifetime = lifetime;
    m_totpCertificate = certificate;
    m_totpType = type;
    m_totpCode = code;
}

bool Config::getExitsActiveOTP()
{
    const QDateTime created = QDateTime::fromString(m_totpTimeCreated, QLatin1String(kTotpTimeFormat));
    bool lifetimeRead = false;
    const int lifetime = m_totpLifetime.toInt(&lifetimeRead);
    if (created.isValid() && lifetimeRead && QDateTime::currentDateTime() < created.addSecs(lifetime))
        return true;

    if (!m_totpSeed.isEmpty() || !m_totpLifetime.isEmpty() || !m_totpCertificate.isEmpty()) {
        m_totpSeed.clear();
        m_totpLifetime.clear();
        m_totpCertificate.clear();
        m_totpType.clear();
        m_totpCode.clear();
        m_totpTimeCreated = QDateTime::currentDateTime().toString(QLatin1String(kTotpTimeFormat));
        persistTotpInfo();
        loadTotpInfo(QString(), QString(), QString(), QString(), QString(), QString());
    }
    return false;
}

QString Config::otpValue() const
{
    if (m_totpSeed.isEmpty())
        return QString();
    const QString code = TotpGenerator().generateTotp(m_totpSeed);
    const QString lead = m_totpType == QLatin1String("HSM") ? QStringLiteral("1") : QStringLiteral("0");
    return lead + QLatin1Char(' ') + code.left(3) + QLatin1Char(' ') + code.mid(3);
}

QString Config::otpValidity() const
{
    if (m_totpTimeCreated.isEmpty())
        return QString();
    const QDateTime created = QDateTime::fromString(m_totpTimeCreated, QLatin1String(kTotpTimeFormat));
    if (!created.isValid())
        return QString();
    return created.addSecs(m_totpLifetime.toInt()).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QVariantMap Config::getTotpCertificateAssembled() const
{
    const QVector<CertificateDAO> catalogue = catalogueSource()();
    for (const CertificateDAO &record : catalogue) {
        if (QString::fromLatin1(record.certificate.toUtf8().toBase64()) == m_totpCertificate) {
            return QVariantMap{{QStringLiteral("name"), record.common_name},
                               {QStringLiteral("type"), record.type},
                               {QStringLiteral("validity"), record.validity},
                               {QStringLiteral("identifier"), record.identifier},
                               {QStringLiteral("psc"), record.psc}};
        }
    }
    return QVariantMap{{QString(), QVariant()}};
}

// The unlock object of the page comes with the operating-system unlock; until
// then the page stays locked: nothing here can set authenticated.
void Config::beginTokenBio()
{
    m_authenticated = false;
}

bool Config::getAuthenticated()
{
    beginTokenBio();
    if (!m_authenticated)
        m_authenticating = false;
    return m_authenticated;
}

void Config::startAuthentication()
{
    m_authenticating = true;
    beginTokenBio();
}

void Config::deAuthenticate()
{
    m_authenticated = false;
}

bool Config::getUsedBiometric() const
{
    const QString key = QStringLiteral("used_biometry");
    const QVariant stored = value(key);
    if (!stored.isValid())
        return false;
    qDebug() << "Get " << key << ": " << stored.toString();
    return stored.toBool();
}

void Config::openOnboarding()
{
    const QString url =
        m_onboardingSavePoint.isEmpty() ? QStringLiteral(OSM_ONBOARDING_URL) : m_onboardingSavePoint;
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
    if (!name.isEmpty())
        m_fileName = name;
}

QString Config::popFileName()
{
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
    m_connectionTimer->start(seconds * 1000);
}

void Config::stopConnectionTimer()
{
    if (m_connectionTimer)
        m_connectionTimer->stop();
}

void Config::connectionVerificationSlot()
{
    qInfo() << "Acabou o tempo de conexao, removendo certificado conectado";
    connectionExpiryHandler()();
}
