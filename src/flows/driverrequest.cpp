#include "flows/driverrequest.h"

#include "core/peerjson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

bool DriverRequest::isWellFormed() const
{
    if (serial.trimmed().isEmpty())
        return false;
    // Anything outside Base64's alphabet (also what toLatin1 makes of other
    // characters) stops the decoding.
    const QByteArray::FromBase64Result digest =
        QByteArray::fromBase64Encoding(hash.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return digest.decodingStatus == QByteArray::Base64DecodingStatus::Ok && digest.decoded.size() == 32;
}

DriverRequestReader::State DriverRequestReader::feed(const QByteArray &bytes)
{
    if (m_state != State::Reading)
        return m_state;
    // Never more than maxSize bytes are kept, however much arrives at once.
    const int room = maxSize - int(m_buffer.size());
    m_buffer += bytes.left(room);
    const bool overflow = bytes.size() > room;
    // Only the new bytes are scanned: the reader keeps where it stood.
    for (; m_scanned < m_buffer.size(); ++m_scanned) {
        const char c = m_buffer.at(m_scanned);
        if (!m_started) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c != '{') {
                m_state = State::Malformed;
                return m_state;
            }
            m_started = true;
            m_depth = 1;
            continue;
        }
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if (c == '}' || c == ']') {
            if (--m_depth == 0) {
                conclude(m_scanned + 1);
                return m_state;
            }
        }
    }
    if (overflow || m_buffer.size() >= maxSize)
        m_state = State::TooLarge;
    return m_state;
}

void DriverRequestReader::conclude(int end)
{
    QJsonParseError problem;
    const QJsonDocument document = PeerJson::parse(m_buffer.left(end), &problem);
    if (problem.error != QJsonParseError::NoError || !document.isObject()) {
        m_state = State::Malformed;
        return;
    }
    const QJsonObject object = document.object();
    // Members that are missing or not texts read as empty texts.
    m_request.serial = object.value(QStringLiteral("serial")).toString();
    m_request.hash = object.value(QStringLiteral("hash")).toString();
    m_state = State::Complete;
}

namespace DriverAnswer {

namespace {
QByteArray indented(const QJsonObject &object)
{
    // QJsonObject keeps its members in key order, which is alphabetical.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
} // namespace

QByteArray signedHash(int code, const QString &rawSignature)
{
    return indented({{QStringLiteral("code"), code}, {QStringLiteral("raw_signature"), rawSignature}});
}

QByteArray failedFlow()
{
    return indented({{QStringLiteral("code"), 700}, {QStringLiteral("error"), QStringLiteral("signature failed")}});
}

QByteArray refusedRequest()
{
    return indented({{QStringLiteral("code"), 0}, {QStringLiteral("error"), QStringLiteral("sError")}});
}

} // namespace DriverAnswer
