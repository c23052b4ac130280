// Test helper: a primary appends each message it receives, followed by a line
// feed, to $OSM_PROBE_OUT and writes "primary <pid> <socket path>" to
// $OSM_PROBE_STATE; a secondary hands over its command line, prints
// "secondary <primary pid> <sent>" and exits 0.
#include "singleapplication.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

static void writeFile(const QByteArray &envName, const QByteArray &data, QIODevice::OpenMode mode)
{
    const QString path = QFile::decodeName(qgetenv(envName.constData()));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(mode)) {
        file.write(data);
        file.close();
    }
}

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Osmirandel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("osmirandel.invalid"));
    QCoreApplication::setApplicationName(QStringLiteral("SingleInstanceProbe"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    SingleApplication app(argc, argv, true, SingleApplication::SecondaryNotification, 1000);
    if (app.isSecondary()) {
        const bool sent = app.sendMessage(app.arguments().join(QLatin1Char(' ')).toUtf8(), 100);
        std::printf("secondary %lld %d\n", static_cast<long long>(app.primaryPid()), sent ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }

    QObject::connect(&app, &SingleApplication::receivedMessage, &app, [](quint32, const QByteArray &message) {
        writeFile("OSM_PROBE_OUT", message + '\n', QIODevice::Append);
    });
    writeFile("OSM_PROBE_STATE",
              "primary " + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                  + QFile::encodeName(app.socketPath()) + '\n',
              QIODevice::WriteOnly | QIODevice::Truncate);
    return app.exec();
}
