/*
 * Translates scopes to text and back with different fallbacks: a value of 7 is written as
 * "multi_signature", which reads back as 1, while an unknown text reads as 0.
 */
#include "network/signaturescope.h"

QString signatureScopeName(SignatureScope scope)
{
    switch (scope) {
    case single_signature:
        return QStringLiteral("single_signature");
    case signature_session:
        return QStringLiteral("signature_session");
    default:
        return QStringLiteral("multi_signature");
    }
}

SignatureScope signatureScopeFromText(const QString &text)
{
    if (text.compare(QLatin1String("signature_session"), Qt::CaseInsensitive) == 0)
        return signature_session;
    if (text.compare(QLatin1String("multi_signature"), Qt::CaseInsensitive) == 0)
        return multi_signature;
    return single_signature;
}
