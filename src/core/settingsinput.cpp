/*
 * Judges a service address and a proxy port by parsing alone: each function returns a Portuguese
 * message at the first rule broken, otherwise a null QString.
 */
#include "core/settingsinput.h"

#include <QRegularExpression>
#include <QUrl>

namespace SettingsInput {

QString serviceAddressRefusal(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("O Endereço não pode ser vazio");
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return QStringLiteral("Indique um endereço http:// ou https:// com o nome do servidor");
    return QString();
}

QString proxyPortRefusal(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Anchored as a whole: "$" alone would let a line feed follow the digits.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    // Zero stands for "no match": "70000" matches but exceeds the range, "00080" counts as 80.
    const int port = digits.match(text).hasMatch() ? text.toInt() : 0;
    if (port < 1 || port > 65535)
        return QStringLiteral("A porta precisa ser um número de 1 a 65535");
    return QString();
}

} // namespace SettingsInput
