#pragma once

#include <QString>

// Scope of a connection or an authorisation.
enum SignatureScope : qint32 { single_signature = 0, multi_signature = 1, signature_session = 2 };

// "single_signature", "signature_session", and "multi_signature" for any other value.
QString signatureScopeName(SignatureScope scope);
// Case-insensitive; an empty or unknown text is a single signature.
SignatureScope signatureScopeFromText(const QString &text);
