#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// Value records of the remote signing service's answers. They cross
// string-based signal/slot connections, so their names are part of the
// signatures ("phase1Finished(QList<Hash>,Status)").

// Status of a service answer; also the payload of every client error.
// -1 means that no status was read from the service at all.
struct Status
{
    qint32 code = -1;
    QString name;
    QString detail;
};

struct TokenResponse
{
    QString access_token;
    qint32 expires_in = 0;
    QString token_type;
    QString scope;
    QString authorized_identification_type;
    QString authorized_identification;
    QString error;
    QString error_description;
    QString error_uri;
};

struct SignatureResponse
{
    qint32 code = -1;
    QString name;
    QString detail;
    QString raw_signature;
    qint32 transaction = 0;
};

struct PSCCertificate
{
    QString serial_number;
    QString subject_dn;
    QString issuer_dn;
    QString not_before;
    QString not_after;
    QString alias;
    QString status;
    QString certificate;
};

struct Hash
{
    QString id;
    QString alias;
    QString hash;
    QString transaction_id;
    QString document_hash;
};

// Cloud signature provider. Built from a provider name without regard to
// case; "SERPROID" is the same provider as NEOID.
class PscType
{
public:
    enum Value : qint32 {
        BIRDID = 0,
        NEOID = 1,
        SAFEID = 2,
        VIDAAS = 3,
        REMOTEID = 4,
        DSCLOUD = 5,
        SYN = 6,
        NOT_SUPPORTED = 7
    };

    constexpr PscType(Value value = NOT_SUPPORTED) : m_value(value) {}
    // Any number, also one outside the enumeration (pscName answers
    // "NOT_SUPPORTED" for those).
    explicit constexpr PscType(qint32 value) : m_value(static_cast<Value>(value)) {}
    explicit PscType(const QString &name);

    constexpr operator Value() const { return m_value; }
    constexpr qint32 toInt() const { return static_cast<qint32>(m_value); }

private:
    Value m_value;
};

// The provider name as the service expects it.
QString pscName(PscType type);

// Readers of answer objects. Texts are taken only from JSON strings and
// integers only from whole JSON numbers; anything else reads empty or 0.
namespace ServiceRecords {
QString textMember(const QJsonObject &object, const QString &name);
qint32 intMember(const QJsonObject &object, const QString &name);

Status parseStatus(const QJsonObject &object);
TokenResponse parseTokenResponse(const QJsonObject &object);
SignatureResponse parseSignatureResponse(const QJsonObject &body);
PSCCertificate parsePSCCertificate(const QJsonObject &object);
Hash parseHash(const QJsonObject &object);
// One record per array element in order; a non-object element gives an
// empty record that stays in the list.
QList<PSCCertificate> parsePSCCertificates(const QJsonObject &body);
QList<Hash> parseHashes(const QJsonObject &body);

// Registers the records (and their lists) with the meta-type system under
// their plain names; safe to call more than once.
void registerTypes();
} // namespace ServiceRecords

Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(TokenResponse)
Q_DECLARE_METATYPE(SignatureResponse)
Q_DECLARE_METATYPE(PSCCertificate)
Q_DECLARE_METATYPE(Hash)
Q_DECLARE_METATYPE(PscType)
