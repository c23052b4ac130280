/*
 * Runs one executable in two roles to carry an OAuth redirect from a second process into the
 * first. Without a link, main becomes the primary instance and runs the Qt test; with a zep link
 * as last argument it sends its command line to the primary and exits. The test takes a redirect
 * from the fake service and opens it through a temporary desktop registration. The message then
 * passes through SingleApplication and MessageReceiver until the waiting ZepClient reports a
 * token. The application object must exist before the tests start, since the first check needs a
 * primary instance.
 */
#include "app/apphooks.h"
#include "servicetest.h"
#include "zeptest.h"

#include "core/startup.h"
#include "network/conexaomodel.h"
#include "network/messagereceiver.h"

#include "singleapplication.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The provider's redirect reaches the running client as a user's browser
// delivers it: the desktop's handler of the zep scheme starts this program a
// second time with the link, and that second start hands it to the first.
class OAuthHandOverTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;
    QTemporaryDir m_desktop;

public:
    // Set by main before the tests run and not owned here; initTestCase stops the run when it is
    // null or not the primary.
    SingleApplication *application = nullptr;

private:
    // A desktop whose handler of zep links is this program.
    QProcessEnvironment desktopEnvironment()
    {
        QDir(m_desktop.path()).mkpath("data/applications");
        QDir(m_desktop.path()).mkpath("config");
        QFile entry(m_desktop.filePath("data/applications/osmirandel-test.desktop"));
        entry.open(QIODevice::WriteOnly);
        entry.write("[Desktop Entry]\nType=Application\nName=Osmirandel\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/zep;\nExec="
                    + QCoreApplication::applicationFilePath().toUtf8() + " %u\n");
        // Closed before the opener starts, so that the buffered text is on disk when another
        // process reads the entry.
        entry.close();
        QFile defaults(m_desktop.filePath("config/mimeapps.list"));
        defaults.open(QIODevice::WriteOnly);
        defaults.write("[Default Applications]\nx-scheme-handler/zep=osmirandel-test.desktop\n");
        defaults.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", m_desktop.filePath("data"));
        // Both data variables name the temporary directory, so the handlers installed on the
        // machine are not searched.
        environment.insert("XDG_DATA_DIRS", m_desktop.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", m_desktop.filePath("config"));
        return environment;
    }

    // Opens the link as the browser does once the provider redirected to it.
    bool openLink(const QString &link)
    {
        QProcess opener;
        const QString gio = QStandardPaths::findExecutable("gio");
        opener.setProcessEnvironment(desktopEnvironment());
        // The started handler outlives the opener: it must not write into its closed pipes.
        opener.setStandardOutputFile(QProcess::nullDevice());
        opener.setStandardErrorFile(QProcess::nullDevice());
        if (gio.isEmpty()) {
            qWarning() << "gio is missing: the second start is made directly";
            opener.start(QCoreApplication::applicationFilePath(), {link});
        } else {
            opener.start(gio, {"open", link});
        }
        // Success needs an end within 15 seconds and exit code 0. In the direct start that code
        // comes from main below, where 3 and 4 mean that the hand-over failed.
        return opener.waitForFinished(15000) && opener.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_desktop.isValid());
        QVERIFY(application && application->isPrimary());
        QVERIFY(ServiceTest::start(m_handle, m_service));
        QVERIFY(m_service.simulate({{"link_host", linkHost()}}));
    }

    void redirectThroughASecondStart_data()
    {
        QTest::addColumn<bool>("signer");
        QTest::newRow("import") << false;
        QTest::newRow("signer") << true;
    }
    void redirectThroughASecondStart()
    {
        QFETCH(bool, signer);
        LogCapture::clear();
        ConexaoModel model;
        MessageReceiver receiver(&model, nullptr);
        // The receiver is the context object, so the connection ends with it at the end of the row
        // and the second row's message is not handled twice.
        connect(application, &SingleApplication::receivedMessage, &receiver,
                [&receiver](quint32 instanceId, const QByteArray &message) {
                    receiver.receivedMessage(static_cast<int>(instanceId), message);
                });
        BrowserStandIn browser;
        ZepClient client;
        // Both spies are set before the authorisation begins, so an early error is counted too.
        QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        if (signer)
            client.authorizeSigner("PREPARED", PscType::SAFEID, "12345678901", 300, single_signature);
        else
            client.authorize(PscType::SAFEID, "12345678901", multi_signature);
        QCOMPARE(browser.opened.size(), 1);
        const QString redirect = m_service.visit(browser.opened.first());
        QVERIFY2(redirect.startsWith("zep://" + linkHost()), qPrintable(redirect));

        QVERIFY(openLink(redirect));
        // The token arrives through this process's event loop, which the wait keeps running while
        // the message and the code exchange come in.
        QVERIFY(tokens.wait(20000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(tokens.at(0).at(0).value<TokenResponse>().access_token.startsWith("pat-"));
        // The two flows exchange their code at different paths, so the row also proves that the
        // right kind of client took up the link.
        const QJsonObject exchange =
            m_service.requestsTo(signer ? "/zep/signer/token" : "/zep/signer/token_app").at(0).toObject();
        QCOMPARE(FakeService::verdict(exchange), QStringList());
        QVERIFY(LogCapture::contains(signer ? "psc_cloud_signer recebido" : "psc_cloud_import recebido"));
        const QString code = ZepClient::extractCode(redirect);
        QVERIFY2(leakedSecret({code}).isEmpty(), "the code reached the log");
        // The waiting client is registered in the shared Config; a leftover here would still be
        // pending when the next row starts.
        QVERIFY(Config::instance()->pendingOAuthClient.isNull());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Osmirandel"));
    QCoreApplication::setApplicationName(QStringLiteral("OsmirandelHandOverTest"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(OSM_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSM_VERSION));
    const bool secondStart = argc > 1 && QByteArray(argv[argc - 1]).startsWith("zep://");
    // Secondary instances are allowed, so the constructor returns in the second process too and
    // main can send the message itself.
    SingleApplication application(argc, argv, true, SingleApplication::SecondaryNotification, 1000);
    if (secondStart) {
        // The second start: hand the whole command line over, as the application does.
        if (!application.isSecondary())
            return 3;
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        // Waits up to a second for the delivery and reports it by exit code, which openLink reads
        // after a direct start.
        return application.sendMessage(arguments.join(QLatin1Char(' ')).toUtf8(), 1000) ? 0 : 4;
    }
    installPopupBridge();
    OAuthHandOverTest test;
    test.application = &application;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_oauthhandover.moc"
