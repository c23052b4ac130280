/*
 * Turns a message into markup by copying it piece by piece: the text between recognised tags is
 * escaped, and the tags themselves are written anew.
 */
#include "ui/noticetext.h"

#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>

namespace {

QString escaped(const QString &text)
{
    // Escaping comes first; the other way round the inserted line breaks would be escaped too.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

bool isHttpsLink(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    // QUrl lowers the scheme, so "HTTPS" passes as well.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

QString noticeMarkup(const QString &message)
{
    static const QRegularExpression markup(
        QStringLiteral("<br\\s*/?>|<a\\s+href\\s*=\\s*\"([^\"]*)\"\\s*>(.*?)</a\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString result;
    int done = 0;
    auto it = markup.globalMatch(message);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += escaped(message.mid(done, match.capturedStart() - done));
        done = match.capturedEnd();
        if (match.captured(0).startsWith(QLatin1String("<br"), Qt::CaseInsensitive)) {
            result += QStringLiteral("<br>");
            continue;
        }
        const QString address = match.captured(1);
        const QString label = escaped(match.captured(2));
        // Any other address loses its link and leaves just the label.
        if (isHttpsLink(address))
            result += QStringLiteral("<a href=\"") + address.toHtmlEscaped() + QStringLiteral("\">") + label
                      + QStringLiteral("</a>");
        else
            result += label;
    }
    // The text after the last match, or the whole message when nothing matched.
    result += escaped(message.mid(done));
    return result;
}

void NoticeText::registerType()
{
    static const bool registered = [] {
        // The callback runs once per engine, and the engine owns the object it returns.
        qmlRegisterSingletonType<NoticeText>("Osmirandel.Popups", 1, 0, "NoticeText",
                                             [](QQmlEngine *, QJSEngine *) -> QObject * { return new NoticeText; });
        return true;
    }();
    Q_UNUSED(registered)
}
