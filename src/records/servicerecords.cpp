/*
 * Turns the service's JSON answers into plain records. The record parsers read their members
 * through textMember and intMember, which replace a missing or wrongly typed value with an empty
 * text or 0, so parsing never fails and callers must check the fields they depend on. The list
 * parsers apply the record parsers to each array element. Provider names are converted both ways
 * here, and registerTypes makes the records known to Qt's meta-type system.
 */
#include "records/servicerecords.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// One accepted spelling and the provider it stands for; several spellings may share a provider.
struct PscNameEntry
{
    const char *name;
    PscType::Value value;
};

// Order matters: the first match decides.
const PscNameEntry kPscNames[] = {
    {"BIRDID", PscType::BIRDID},   {"SERPROID", PscType::NEOID}, {"NEOID", PscType::NEOID},
    {"SAFEID", PscType::SAFEID},   {"VIDAAS", PscType::VIDAAS},  {"REMOTEID", PscType::REMOTEID},
    {"DSCLOUD", PscType::DSCLOUD}, {"SYN", PscType::SYN},
};

} // namespace

// The whole name must match, in any case and without trimming: "neoid" is NEOID, " neoid" is not.
// An empty or unknown name stays NOT_SUPPORTED.
PscType::PscType(const QString &name) : m_value(NOT_SUPPORTED)
{
    for (const PscNameEntry &entry : kPscNames) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            m_value = entry.value;
            return;
        }
    }
}

// Not an exact inverse of the constructor: "serproid" is read as NEOID and comes back as "NEOID".
// Values without a case give "NOT_SUPPORTED".
QString pscName(PscType type)
{
    switch (type.toInt()) {
    case PscType::BIRDID:
        return QStringLiteral("BIRDID");
    case PscType::NEOID:
        return QStringLiteral("NEOID");
    case PscType::SAFEID:
        return QStringLiteral("SAFEID");
    case PscType::VIDAAS:
        return QStringLiteral("VIDAAS");
    case PscType::REMOTEID:
        return QStringLiteral("REMOTEID");
    case PscType::DSCLOUD:
        return QStringLiteral("DSCLOUD");
    case PscType::SYN:
        return QStringLiteral("SYN");
    default:
        return QStringLiteral("NOT_SUPPORTED");
    }
}

namespace ServiceRecords {

// Numbers are not converted: {"code": 5} read as text is empty, just like a null or absent member.
QString textMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    return value.isString() ? value.toString() : QString();
}

// 3600 gives 3600, while "3600" in quotes, 1.5 and 2147483648 give 0. A caller cannot tell these
// from a real 0.
qint32 intMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 0;
    // Checked before the cast, since converting a double outside the target's range is undefined
    // behaviour. Both limits are exact as doubles, so the comparison does not round.
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(number);
}

// An empty object gives code 0 and empty texts, which is what callers get when the "status" member
// they pass is absent.
Status parseStatus(const QJsonObject &object)
{
    Status status;
    status.code = intMember(object, QStringLiteral("code"));
    status.name = textMember(object, QStringLiteral("name"));
    status.detail = textMember(object, QStringLiteral("detail"));
    return status;
}

// Success and refusal share one record: error and its companions are filled from the same object
// as access_token, so read both.
TokenResponse parseTokenResponse(const QJsonObject &object)
{
    TokenResponse token;
    token.access_token = textMember(object, QStringLiteral("access_token"));
    token.expires_in = intMember(object, QStringLiteral("expires_in"));
    token.token_type = textMember(object, QStringLiteral("token_type"));
    token.scope = textMember(object, QStringLiteral("scope"));
    token.authorized_identification_type = textMember(object, QStringLiteral("authorized_identification_type"));
    token.authorized_identification = textMember(object, QStringLiteral("authorized_identification"));
    token.error = textMember(object, QStringLiteral("error"));
    token.error_description = textMember(object, QStringLiteral("error_description"));
    token.error_uri = textMember(object, QStringLiteral("error_uri"));
    return token;
}

// The overall status is flattened into code, name and detail. Of the signatures only the first is
// read, and its own status is left to the caller, as syncSignFinished does.
SignatureResponse parseSignatureResponse(const QJsonObject &body)
{
    SignatureResponse response;
    const Status status = parseStatus(body.value(QStringLiteral("status")).toObject());
    response.code = status.code;
    response.name = status.name;
    response.detail = status.detail;
    const QJsonArray signatures = body.value(QStringLiteral("signatures")).toArray();
    // With no first object, raw_signature and transaction keep the defaults of SignatureResponse.
    if (!signatures.isEmpty() && signatures.first().isObject()) {
        const QJsonObject first = signatures.first().toObject();
        response.raw_signature = textMember(first, QStringLiteral("raw_signature"));
        response.transaction = intMember(first, QStringLiteral("transaction"));
    }
    return response;
}

// The validity dates stay text as sent; nothing here parses or compares them.
PSCCertificate parsePSCCertificate(const QJsonObject &object)
{
    PSCCertificate certificate;
    certificate.serial_number = textMember(object, QStringLiteral("serial_number"));
    certificate.subject_dn = textMember(object, QStringLiteral("subject_dn"));
    certificate.issuer_dn = textMember(object, QStringLiteral("issuer_dn"));
    certificate.not_before = textMember(object, QStringLiteral("not_before"));
    certificate.not_after = textMember(object, QStringLiteral("not_after"));
    certificate.alias = textMember(object, QStringLiteral("alias"));
    certificate.status = textMember(object, QStringLiteral("status"));
    certificate.certificate = textMember(object, QStringLiteral("certificate"));
    return certificate;
}

Hash parseHash(const QJsonObject &object)
{
    Hash hash;
    hash.id = textMember(object, QStringLiteral("id"));
    hash.alias = textMember(object, QStringLiteral("alias"));
    hash.hash = textMember(object, QStringLiteral("hash"));
    hash.transaction_id = textMember(object, QStringLiteral("transaction_id"));
    hash.document_hash = textMember(object, QStringLiteral("document_hash"));
    return hash;
}

// An element that is not an object still adds a record, with empty fields, so positions match the
// array. Without the array the list is empty.
QList<PSCCertificate> parsePSCCertificates(const QJsonObject &body)
{
    QList<PSCCertificate> list;
    const QJsonArray array = body.value(QStringLiteral("certificates")).toArray();
    for (const QJsonValue &element : array)
        list.append(parsePSCCertificate(element.toObject()));
    return list;
}

QList<Hash> parseHashes(const QJsonObject &body)
{
    QList<Hash> list;
    const QJsonArray array = body.value(QStringLiteral("hashes")).toArray();
    for (const QJsonValue &element : array)
        list.append(parseHash(element.toObject()));
    return list;
}

// Has to run before a queued connection carries these types, because Qt then copies the arguments
// by their registered type. The names match the spelling used in ZepClient's signals.
void registerTypes()
{
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<TokenResponse>("TokenResponse");
    qRegisterMetaType<SignatureResponse>("SignatureResponse");
    qRegisterMetaType<PSCCertificate>("PSCCertificate");
    qRegisterMetaType<Hash>("Hash");
    qRegisterMetaType<PscType>("PscType");
    qRegisterMetaType<QList<Hash>>("QList<Hash>");
    qRegisterMetaType<QList<PSCCertificate>>("QList<PSCCertificate>");
}

} // namespace ServiceRecords
