#include "core/startup.h"

QString linkHost()
{
    return QStringLiteral(OSM_LINK_HOST);
}

bool isLogUploadLink(const QString &link)
{
    return link.startsWith(QStringLiteral("zep://") + linkHost() + QStringLiteral("/?token="));
}

StartupOptions parseArguments(const QStringList &arguments)
{
    StartupOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-show"))
            options.show = true;
        else
            options.link = arguments.at(i);
    }
    options.raise = options.link.isEmpty() || isLogUploadLink(options.link);
    return options;
}
