#include "app/apphooks.h"
#include "core/config.h"
#include "core/logging.h"
#include "core/qttranslations.h"
#include "core/startup.h"
#include "core/utils.h"
#include "dao/connectiondao.h"
#include "dao/database.h"
#include "flows/driverservice.h"
#include "flows/importflow.h"
#include "flows/retrysingleton.h"
#include "flows/signaturecontroller.h"
#include "keys/tokenmanager.h"
#include "models/certificadomodel.h"
#include "models/historicomodel.h"
#include "network/conexaomodel.h"
#include "network/linkkinds.h"
#include "network/messagereceiver.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "ui/qmlloaderwait.h"
#include "ui/screenresources.h"
#include "ui/updater.h"

#include "qbreakpadhandler.h"
#include "singleapplication.h"
#include "statusbar.h"
#include "systeminfo.h"

#include <QDir>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QTimer>

#include <csignal>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

void raiseMainWindow(QQmlApplicationEngine &engine)
{
    qDebug() << "Received message, bringing window to foreground...";
    // The root list is empty when the main QML failed to load, and first() on an empty list is not
    // allowed. A root that is not a QQuickWindow makes the cast null, and nothing is raised.
    if (engine.rootObjects().isEmpty())
        return;
    if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first()))
        platform::bringWindowToFront(window);
}

// The main window's content is compiled on the engine's loader thread once
// the window first shows, and its items are then made a few at a time; Qt
// crashes when the engine is torn down in the middle of either. A quit that
// comes that soon drops the content, waits for the loader thread and takes
// what that thread handed back for the content.
void stopMainContent(QQmlEngine &engine, QObject *mainWindow)
{
    const int loading = 2; // Loader.Loading
    QObject *content = mainWindow->findChild<QObject *>(QStringLiteral("content"));
    if (!content || content->property("status").toInt() != loading)
        return;
    content->setProperty("active", false);
    content->setProperty("source", QString());
    waitForQmlLoader(engine);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

int main(int argc, char *argv[])
{
    // A launcher may have closed the pipes it gave us: a write there must
    // fail, not end the start before it has handed its link over.
    std::signal(SIGPIPE, SIG_IGN);
    ensureLogsDir();
    removeOldLogs();
    qInfo() << "Report path: " << QDir(logsDir()).absolutePath();
    QBreakpadHandler::instance()->setDumpPath(QDir(logsDir()).absolutePath());
    qInstallMessageHandler(logMessageHandler);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const StartupOptions options = parseArguments(arguments);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setOrganizationName(QStringLiteral("Osmirandel"));
    QCoreApplication::setApplicationName(QStringLiteral("Osmirandel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(OSM_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSM_VERSION));

    auto app = std::make_unique<SingleApplication>(argc, argv, true, SingleApplication::SecondaryNotification, 1000);
    app->setWindowIcon(QIcon(QStringLiteral(":images/icon.png")));
    app->setQuitOnLastWindowClosed(false);

    if (app->isSecondary()) {
        qDebug() << "Primary instance PID: " << app->primaryPid();
        qDebug() << "AllowSetForegroundWindow: " << (platform::allowSetForegroundWindow(app->primaryPid()) ? 1 : 0);
        app->sendMessage(arguments.join(QLatin1Char(' ')).toUtf8(), 100);
        app.reset();
        return 0;
    }

    // Qt's own dialogs and network failures speak the interface's language,
    // from the first popup on.
    QtTranslations::install(app.get());

    // Before the first step that can show a popup (the database, the settings).
    installPopupBridge();
    installApplicationHooks();

    // The web engine needs no more than the shared OpenGL contexts set before
    // the application object: its library loads with the first web page
    // rather than at every start.

    auto database = std::make_unique<QSqlDatabase>();
    const bool databaseCreated = Database(*database).openDatabase();
    Config *config = Config::instance();
    // No session outlives the process that made it: rows past their
    // validity go with their links, then links left without a row.
    ConnectionDAO::removeExpired();
    ConnectionDAO::removeLinksWithoutConnection();

    auto certificadoModel = std::make_unique<CertificadoModel>();
    auto historicoModel = std::make_unique<HistoricoModel>();
    auto certificadoFilteredModel = std::make_unique<CertificadoModel>();
    certificadoModel->loadAll();
    certificadoModel->stopTimer();
    certificadoFilteredModel->loadAll();
    certificadoFilteredModel->stopTimer();

    registerStatusBarType();
    // The fonts serve the popup windows too, which load none of main.qml.
    prepareScreens();

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->rootContext()->setContextProperty(QStringLiteral("configModel"), config);
    engine->rootContext()->setContextProperty(QStringLiteral("historicoModel"), historicoModel.get());
    engine->rootContext()->setContextProperty(QStringLiteral("certificadoFilteredModel"),
                                              certificadoFilteredModel.get());
    engine->rootContext()->setContextProperty(QStringLiteral("certificadoModel"), certificadoModel.get());
    const QUrl mainUrl(QStringLiteral("qrc:/qml/main.qml"));
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, app.get(),
        [&mainUrl](QObject *object, const QUrl &url) {
            if (!object && url == mainUrl)
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    engine->load(mainUrl);

    int exitCode = 0;
    std::unique_ptr<ConexaoModel> conexaoModel;
    std::unique_ptr<CertificadoModel> chooseCertToImportPopupModel;
    std::unique_ptr<ImportFlow> importFlow;
    std::unique_ptr<SignatureController> signatureController;
    std::unique_ptr<MessageReceiver> messageReceiver;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<DriverService> driverService;
    if (!engine->rootObjects().isEmpty()) {
        QObject *mainWindow = engine->rootObjects().first();
        if (QObject *tray = mainWindow->findChild<QObject *>(QStringLiteral("SystemTrayIcon")))
            tray->setProperty("tooltip", Utils::instance()->getComponentsVersion());

        conexaoModel = std::make_unique<ConexaoModel>(engine.get());
        Utils::setEngine(engine.get());
        chooseCertToImportPopupModel = std::make_unique<CertificadoModel>();
        importFlow = std::make_unique<ImportFlow>(chooseCertToImportPopupModel.get(), certificadoModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("utils"), Utils::instance());

        signatureController = std::make_unique<SignatureController>(certificadoFilteredModel.get());
        QObject::connect(Utils::instance(), SIGNAL(signatureToSaveNew(QString, QString)), historicoModel.get(),
                         SLOT(signatureSave(QString, QString)));

        engine->rootContext()->setContextProperty(QStringLiteral("chooseCertToImportPopupModel"),
                                                  chooseCertToImportPopupModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("conexaoModel"), conexaoModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("signatureController"), signatureController.get());
        engine->rootContext()->setContextProperty(QStringLiteral("certificadoModel"), certificadoModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("importFlow"), importFlow.get());

        RetrySingleton::instance()->controller = signatureController.get();

        if (databaseCreated)
            QMetaObject::invokeMethod(mainWindow, "firstExecutionPreparation");

        engine->rootContext()->setContextProperty(QStringLiteral("tokenManager"), TokenManager::instance());

        QObject::connect(
            app.get(), &SingleApplication::receivedMessage, app.get(),
            [&engine](quint32, const QByteArray &) { raiseMainWindow(*engine); }, Qt::DirectConnection);

        bool raise = options.raise;
        if (!options.link.isEmpty()) {
            // The link's query carries the page's codes: the log shows the link without it.
            qInfo() << "Url selected. Signature flow starting... " << linkForLog(options.link);
            conexaoModel->createSocket(options.link);
        }

        // Connected after the raiser: a message first raises the window, then is handled.
        messageReceiver = std::make_unique<MessageReceiver>(conexaoModel.get(), mainWindow);
        MessageReceiver *receiver = messageReceiver.get();
        QObject::connect(app.get(), &SingleApplication::receivedMessage, receiver,
                         [receiver](quint32 instanceId, const QByteArray &message) {
                             receiver->receivedMessage(static_cast<int>(instanceId), message);
                         });
        connectImportLinks(receiver);
        if (options.show)
            mainWindow->setProperty("visible", true);

        qInfo() << "Checking for updates...";
        updater = std::make_unique<Updater>();
        updater->checkOnStartup();
        engine->rootContext()->setContextProperty(QStringLiteral("updater"), updater.get());

        driverService = std::make_unique<DriverService>();

        if (raise)
            messageReceiver->setActiveWindow();

        qInfo() << "Starting app...";
        // Notifications at once and every hour; the client lives until the process ends.
        auto *notificationClient = new ZepClient();
        notificationClient->getNotification();
        auto *notificationTimer = new QTimer(engine.get());
        QObject::connect(notificationTimer, SIGNAL(timeout()), notificationClient, SLOT(getNotification()));
        notificationTimer->start(3600000);

        config->logSystemInfo();
        config->conexaoModel = conexaoModel.get();

        // Certificates about to end are told a moment after the start, off
        // its path and after the window or the link's session shows.
        QTimer::singleShot(3000, app.get(), [] { warnOfExpiringCertificates(); });

        if (qEnvironmentVariableIsSet("OSMIRANDEL_EXIT_WHEN_READY"))
            QTimer::singleShot(0, app.get(), [] { QCoreApplication::exit(0); });

        try {
            exitCode = app->exec();
        } catch (const std::runtime_error &e) {
            qDebug() << "Runtime error: " << e.what();
            exitCode = 0;
        } catch (const std::exception &e) {
            qDebug() << "Error occurred: " << e.what();
            exitCode = 0;
        } catch (...) {
            qDebug() << "Unknown failure occurred. Possible memory corruption";
            exitCode = 0;
        }
        stopMainContent(*engine, mainWindow);
    } else {
        exitCode = app->exec();
    }

    // An applied update restarts the application, but only after the shutdown below.
    const QString restartProgram = updater ? updater->restartProgram() : QString();
    driverService.reset();
    updater.reset();
    messageReceiver.reset();
    signatureController.reset();
    importFlow.reset();
    SlotSocket::releaseAll();
    // What these released later (their service clients, the flows) goes
    // now, while the application object is still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chooseCertToImportPopupModel.reset();
    config->conexaoModel = nullptr;
    conexaoModel.reset();
    engine.reset();
    certificadoFilteredModel.reset();
    historicoModel.reset();
    certificadoModel.reset();
    database.reset();
    app.reset();
    // The single-instance lock went with the application object, so the new
    // process becomes the primary instance instead of handing over to this one.
    if (!restartProgram.isEmpty())
        Updater::launchRestart(restartProgram);
    return exitCode;
}
