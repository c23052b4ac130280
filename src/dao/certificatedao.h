#pragma once

#include "records/servicerecords.h"

#include <QDateTime>
#include <QString>
#include <QVector>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

class QSqlQuery;
class QSqlRecord;
struct KeyPair;

// One certificate as the application passes it around, whatever its source
// (certificate table, Windows store, token, cloud provider). Its static
// functions are the certificate table's own data access and hold the one
// certificate connected for a limited time.
class CertificateDAO
{
public:
    CertificateDAO() = default;
    // A software certificate just read from its PKCS#12 file: pkey is the key
    // as encrypted PKCS#8 PEM under passPhrase; the record takes a reference
    // of its own on the key (the pair still frees its own).
    CertificateDAO(const KeyPair &pair, const QString &passPhrase);
    // A certificate as a cloud provider lists it.
    CertificateDAO(const PSCCertificate &listing, const QString &identifier, const QString &providerName);

    void fillFromX509(const X509 *x509);
    // "JOÃO DA SILVA" -> "João da Silva": every blank-separated part
    // capitalised except "da", "de" and "do".
    static void formatName(QString &name);
    // "dd/MM/yyyy hh:mm:ss" in the zone the record holds its validity in.
    QString validityText() const;

    // The private key, or null; copies share it and the last copy frees it.
    EVP_PKEY *key() const { return privateKey.get(); }
    // Holds a reference of its own on key (null clears).
    void setPrivateKey(EVP_PKEY *key);

    static CertificateDAO fromQuery(const QSqlQuery &query, const QSqlRecord &record);

    // The catalogue: the table's rows, the connected certificate, the user's
    // store and the tokens present now, assembled afresh at every call.
    // These queries reach the smart cards, so they are built by the
    // catalogue's own library (src/catalogue), a layer above this one.
    static QVector<CertificateDAO> findAll();
    static QVector<CertificateDAO> findValid();
    static QVector<CertificateDAO> findValidLocal();
    static QVector<CertificateDAO> findValidByIdentifier(const QString &identifier);
    static CertificateDAO findBySerial(const QString &serial);
    static CertificateDAO findTokenCertificate(const QString &serial);
    static QVector<CertificateDAO> findValidTokenCertificates();
    static QVector<CertificateDAO> findValidTokenCertificatesByIdentifier(const QString &identifier);
    // The table's certificates still valid now, ending by until, whose
    // expiry warning the user has not switched off.
    static QVector<CertificateDAO> findExpiringWarned(const QDateTime &until);
    static QVector<CertificateDAO> listFromQuery(QSqlQuery &query);
    static QVector<CertificateDAO> loadTokenCertificates();

    // The certificate table's own data access.
    static bool insert(const CertificateDAO &record);
    static bool remove(const QString &serial);
    static bool disableExpiringWarning(const QString &serial);

    static CertificateDAO getConnectionCertificate();
    static void setConnectionCertificate(const CertificateDAO &record);
    static void clearConnectionCertificate();
    static QString getConnectionPassword();
    static void setConnectionPassword(const QString &password);
    static TokenResponse getConnectionToken();
    static void setConnectionToken(const TokenResponse &token);

    qint32 id = 0;
    QString certificate;
    QString common_name;
    QString pkey;
    QString identifier;
    QString serial;
    QString subject;
    QDateTime validity;
    QString type;
    QString issuer;
    QString token_serial;
    QString token_driver;
    QString psc;
    QString statusDescription;
    bool certificateConnection = false;
    // Never stored; only software certificates just read from their file.
    std::shared_ptr<EVP_PKEY> privateKey;
};
