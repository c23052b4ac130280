/*
 * Scans JSON text once, before Qt's parser sees it, and refuses repeated keys and excessive
 * nesting. admits keeps a stack with one Level per open bracket, and hands each string to
 * readString, so brackets and commas inside strings never reach its switch. Other malformed text
 * passes the scan and is left to fromJson.
 */
#include "core/peerjson.h"

#include <QSet>
#include <QString>
#include <vector>

namespace {

// The parser refuses deeper documents.
constexpr int kDeepest = 1024;

// Reads the string that starts after the quote at `at`; leaves `at` after its
// closing quote. The key is decoded as the parser decodes it, so "a" and
// "\u0061" are one key.
QString readString(const QByteArray &text, int &at)
{
    QString decoded;
    // Start of the bytes not yet copied to decoded. Unescaped runs are converted whole, because
    // converting byte by byte would break multi-byte UTF-8 characters.
    int plainFrom = at;
    const auto flushPlain = [&](int to) {
        if (to > plainFrom)
            decoded += QString::fromUtf8(text.constData() + plainFrom, to - plainFrom);
    };
    while (at < text.size()) {
        const char c = text.at(at);
        if (c == '"') {
            flushPlain(at);
            ++at;
            return decoded;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        flushPlain(at);
        if (at + 1 >= text.size())
            break;
        const char escaped = text.at(at + 1);
        at += 2;
        switch (escaped) {
        case 'b':
            decoded += QLatin1Char('\b');
            break;
        case 'f':
            decoded += QLatin1Char('\f');
            break;
        case 'n':
            decoded += QLatin1Char('\n');
            break;
        case 'r':
            decoded += QLatin1Char('\r');
            break;
        case 't':
            decoded += QLatin1Char('\t');
            break;
        case 'u': {
            // Bad digits make a document the parser refuses anyway.
            const QByteArray digits = text.mid(at, 4);
            at += digits.size();
            // One UTF-16 unit per escape: "0061" gives 0x61, the letter a. A surrogate pair
            // written as two escapes thus equals the same character written directly.
            decoded += QChar(static_cast<char16_t>(digits.toUShort(nullptr, 16)));
            break;
        }
        // The quote, the backslash and the slash stand for themselves.
        default:
            decoded += QLatin1Char(escaped);
            break;
        }
        plainFrom = at;
    }
    flushPlain(at);
    return decoded;
}

// One open object or array. expectKey is true after the opening brace and after each comma, and
// false once the key is read, which tells keys from string values: in {"a":"a"} the second string
// is not checked, in {"a":1,"a":2} it is and the text is refused.
struct Level
{
    bool object = false;
    bool expectKey = false;
    QSet<QString> keys;
};

} // namespace

namespace PeerJson {

bool admits(const QByteArray &text)
{
    std::vector<Level> levels;
    int at = 0;
    while (at < text.size()) {
        const char c = text.at(at++);
        switch (c) {
        case '"': {
            const QString value = readString(text, at);
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                Level &level = levels.back();
                if (level.keys.contains(value))
                    return false;
                level.keys.insert(value);
                level.expectKey = false;
            }
            break;
        }
        case '{':
        case '[':
            // Checked before the push: 1024 open brackets are admitted, the next one is refused.
            if (static_cast<int>(levels.size()) >= kDeepest)
                return false;
            levels.push_back(Level{c == '{', c == '{', {}});
            break;
        case '}':
        case ']':
            // A stray closing bracket must not pop an empty vector, which is undefined behaviour.
            if (!levels.empty())
                levels.pop_back();
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectKey = true;
            break;
        default:
            break;
        }
    }
    return true;
}

QJsonDocument parse(const QByteArray &text, QJsonParseError *error)
{
    if (!admits(text)) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = 0;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}

} // namespace PeerJson
