#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// JSON text from a peer (the gateway, the service, the signing driver).
// Qt 5.15's parser loses, without freeing it, the first value of a key that
// an object names twice, so a peer could make the process grow frame by
// frame: such a text is refused before it is parsed, as is one nested deeper
// than the parser would take.
namespace PeerJson {

// Whether no object of the text names a key twice (keys compared as the
// parser decodes them) and nothing nests deeper than the parser's limit.
// Says nothing else of the text: the parser judges the rest.
bool admits(const QByteArray &text);

// QJsonDocument::fromJson of an admitted text; a refused one gives a null
// document, and error (when given) says IllegalValue.
QJsonDocument parse(const QByteArray &text, QJsonParseError *error = nullptr);

} // namespace PeerJson
