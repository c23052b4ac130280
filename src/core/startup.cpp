/*
 * Sorts the command-line arguments into a show flag and a link, and derives from the link whether
 * to raise.
 */
#include "core/startup.h"

QString linkHost()
{
    return QStringLiteral(OSM_LINK_HOST);
}

bool isLink(const QString &text)
{
    return text.contains(QStringLiteral("zep://"));
}

bool isLogUploadLink(const QString &link)
{
    return link.startsWith(QStringLiteral("zep://") + linkHost() + QStringLiteral("/?token="));
}

StartupOptions parseArguments(const QStringList &arguments)
{
    StartupOptions options;
    // Index 0 is the program path. Later arguments overwrite the link: "a", "-show", "b" give link
    // "b" with show set.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-show"))
            options.show = true;
        else
            options.link = arguments.at(i);
    }
    // An argument that is no link starts nothing: a plain start, shown.
    options.raise = !isLink(options.link) || isLogUploadLink(options.link);
    return options;
}
