#pragma once

#include <QByteArray>
#include <QString>

// One request of the signing driver: the certificate's serial and the
// Base64 text of the digest to sign.
struct DriverRequest
{
    QString serial;
    QString hash;

    // A serial, and a hash that is the Base64 of exactly 32 bytes (SHA-256).
    bool isWellFormed() const;
};

// Reads one request from the bytes of a connection as they arrive, in any
// pieces: the request is complete once one whole JSON object has come.
// Bytes after it are not looked at.
class DriverRequestReader
{
public:
    enum class State {
        Reading,   // no whole object yet
        Complete,  // request() holds it
        Malformed, // not a JSON object
        TooLarge,  // maxSize bytes came without a whole object
    };

    // Far above what a serial and a digest take.
    static constexpr int maxSize = 16 * 1024;

    // Takes the next bytes; the state after them. Once the state is not
    // Reading it no longer changes.
    State feed(const QByteArray &bytes);
    State state() const { return m_state; }
    const DriverRequest &request() const { return m_request; }
    int size() const { return int(m_buffer.size()); }

private:
    void conclude(int end);

    QByteArray m_buffer;
    int m_scanned = 0;
    int m_depth = 0;
    bool m_started = false;
    bool m_inString = false;
    bool m_escaped = false;
    State m_state = State::Reading;
    DriverRequest m_request;
};

// The endpoint's three answers: an indented JSON object, members in
// alphabetical order, ending in a line feed.
namespace DriverAnswer {
QByteArray signedHash(int code, const QString &rawSignature);
QByteArray failedFlow();
QByteArray refusedRequest();
} // namespace DriverAnswer
