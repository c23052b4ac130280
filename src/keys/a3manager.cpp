#include "keys/a3manager.h"

#include "crypto/errors.h"
#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"
#include "core/utils.h"

#include <QDebug>

A3Manager::A3Manager(const CertificateDAO &certificate, const QString &title, QObject *parent)
    : CertificateManager(certificate, title, parent)
{
}

A3Manager::~A3Manager()
{
    // Readers belong to the core; the login goes last so it can log out.
    m_reader = nullptr;
    m_tokenCertificate = nullptr;
    m_core.reset();
    m_login.reset();
}

SmartCardReader *A3Manager::findReader(P11Core &core, const CertificateDAO &record)
{
    SmartCardReader *reader = core.readerBySerial(record.token_serial);
    if (!reader || !reader->smartCard())
        throw P11Error(0, QStringLiteral("SmartCard não encontrado, verifique se o mesmo se encontra inserido no "
                                         "computador."));
    return reader;
}

PKCS11_CERT *A3Manager::findCertificate(SmartCardReader *reader, const CertificateDAO &record)
{
    PKCS11_CERT *certificate = reader->smartCard()->certificateBySerial(record);
    if (!certificate)
        throw P11Error(0, QStringLiteral("Certificado não encontrado no token."));
    return certificate;
}

std::unique_ptr<P11Core> A3Manager::openToken() const
{
    auto core = std::make_unique<P11Core>();
    core->loadModule(m_certificate.token_driver);
    return core;
}

QString A3Manager::locateToken()
{
    m_reader = nullptr;
    m_tokenCertificate = nullptr;
    m_core = openToken();
    m_reader = findReader(*m_core);
    m_tokenCertificate = findCertificate(m_reader);
    return m_reader->smartCard()->label();
}

void A3Manager::authenticate()
{
    const QString label = locateToken();
    Utils::instance()->askPassword(this, SLOT(loadPassword(QString)),
                                   QStringLiteral("Digite a senha do token : ") + label, m_title, m_requester);
}

void A3Manager::loadPassword(QString password)
{
    qDebug() << " entrou no loadPassword A3";
    if (isRejection(password)) {
        qDebug() << "comparação é true";
        emit cancel();
        return;
    }
    try {
        if (!m_core)
            m_core = openToken();
        m_reader = findReader(*m_core);
        m_tokenCertificate = findCertificate(m_reader);
    } catch (const P11Error &) {
        Utils::instance()->showWarning(QStringLiteral("Não foi possível recuperar o certificado, verifique se a "
                                                      "leitora/smartcard está conectado ao dispositivo."),
                                       true, QStringLiteral("Erro ao recuperar certificado"), nullptr, nullptr, nullptr,
                                       true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        // Without the token nothing can be unlocked: the caller ends as on a cancel.
        emit cancel();
        return;
    }
    // The token layer compares the PIN with the one of a login already held
    // instead of presenting it again, so this one login is the whole check; a
    // logout and new login would only invalidate token keys others still use.
    if (m_reader->loginUser(password)) {
        qDebug() << "O user já está logado!";
        // A login may have logged out first, which frees the token's objects.
        m_tokenCertificate = nullptr;
        m_login = TokenLogin::hold(m_reader);
        emit certificatePassword(password);
        return;
    }
    qDebug() << "password incorreto";
    emit wrongPassword();
}

std::shared_ptr<UnlockedKey> A3Manager::getPrivateKey(QString password)
{
    m_reader = nullptr;
    m_tokenCertificate = nullptr;
    m_core = openToken();
    SmartCardReader *reader = findReader(*m_core);
    findCertificate(reader);
    if (!reader->loginUser(password)) {
        emit wrongPassword();
        return nullptr;
    }
    std::shared_ptr<TokenLogin> login = TokenLogin::hold(reader);
    // Looked up again: a login may have logged out first, which frees the
    // token's certificate objects. Throws when the token holds no key for it.
    reader->smartCard()->privateKey(findCertificate(reader));
    m_login = login;
    std::shared_ptr<UnlockedKey> handle = UnlockedKey::token(std::move(m_core), login, m_certificate.serial);
    emit certificatePassword(password);
    return handle;
}

void A3Manager::closeConnection()
{
    qDebug() << "Usuario cancelou, fechando conexão";
    emit cancel();
}
