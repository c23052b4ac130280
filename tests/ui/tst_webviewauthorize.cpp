#include "app/apphooks.h"
#include "certmaker.h"
#include "logcapture.h"
#include "popuphelper.h"

#include "core/config.h"
#include "core/startup.h"
#include "dao/database.h"
#include "ui/desktoputils.h"

#include <QApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSqlDatabase>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtWebEngine/qtwebengineglobal.h>

// Pages on loopback: the provider's page, the service's pages, the
// onboarding site and an outdated-version answer.
class PageServer : public QObject
{
    Q_OBJECT
public:
    QTcpServer server;

    PageServer()
    {
        // No port is given, so the system picks a free one, which base() reads back.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, &PageServer::serve);
    }
    QString base(const QString &host = "127.0.0.1") const
    {
        return QString("http://%1:%2").arg(host).arg(server.serverPort());
    }

private:
    void serve()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
                const QByteArray request = socket->readAll();
                const QByteArray target = request.split(' ').value(1);
                QByteArray status = "200 OK", headers, body = "<html><body><p>pagina</p></body></html>";
                const QByteArray link = "zep://" + linkHost().toUtf8();
                if (target.startsWith("/provider/login"))
                    status = "302 Found",
                    headers = "Location: " + link + "/oauth/authorize?code=SEGREDO123&state=9\r\n";
                else if (target.startsWith("/provider/elsewhere"))
                    status = "302 Found", headers = "Location: " + link + ".attacker.net/oauth?code=1\r\n";
                else if (target.startsWith("/old"))
                    status = "426 Upgrade Required", body = "<html><body>atualize</body></html>";
                const int delay = target.startsWith("/slow") ? 800 : 0;
                QTimer::singleShot(delay, socket, [=]() {
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n" + headers
                                  + "Content-Length: " + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
};

// An https server whose certificate no one vouches for; counts the requests
// that got through to it.
class UntrustedServer : public QTcpServer
{
    Q_OBJECT
public:
    int requests = 0;

    UntrustedServer()
    {
        certmaker::PkeyPtr key = certmaker::makeRsaKey();
        certmaker::CertificateSpec profile;
        // The name matches the address the test requests, and the issuer repeats the subject, so
        // the certificate leads to no known authority.
        profile.subject = {{"CN", "127.0.0.1"}};
        profile.issuer = profile.subject;
        certmaker::X509Ptr certificate = certmaker::makeCertificate(key.get(), profile);
        // PEM text carries the certificate and the key from certmaker's types over to Qt's.
        m_certificate = QSslCertificate(certmaker::certificatePem(certificate.get()));
        m_key = QSslKey(certmaker::privateKeyPem(key.get()), QSsl::Rsa);
        listen(QHostAddress::LocalHost);
    }

protected:
    // Overridden to wrap the raw descriptor in a TLS socket. Such a socket is not queued as a
    // pending connection, so its whole handling is set up here.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // On a TLS socket readyRead announces decrypted data, so the count stays at zero while the
        // client refuses the handshake.
        connect(socket, &QSslSocket::readyRead, this, [this, socket]() {
            ++requests;
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Certificate and key must be set before the handshake starts, as the server side presents
        // them in it.
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// Stands for the one-time-password client and the onboarding: the page's
// result and its closing.
class PageReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList done;
    int closings = 0;
public slots:
    // open() names both slots as SLOT() strings, which Qt matches at run time: renaming one or
    // changing its parameters still compiles but breaks the connection.
    void receiveOauthUriOTP(QString url) { done << url; }
    void windowClosed() { ++closings; }
};

using namespace PopupHelper;

class WebViewAuthorizeTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    QSqlDatabase m_handle;
    PageServer m_pages;

    DesktopUtils *bridge() { return DesktopUtils::instance(); }

    // Opens the page as the one-time-password client or the onboarding does.
    QQuickView *open(const QString &url, PageReceiver &receiver, bool onboarding)
    {
        bridge()->webViewAuthorize(url, &receiver, SLOT(receiveOauthUriOTP(QString)), SLOT(windowClosed()), onboarding);
        QQuickView *view = bridge()->webWindow();
        if (view) {
            // The onboarding site of these tests is the page server.
            rules(view)->setProperty("onboardingAddress",
                                     QUrl(m_pages.base() + "/onboarding/index.html?client=signer"));
        }
        return view;
    }
    static QObject *rules(QQuickView *view)
    {
        return view->rootContext()->contextProperty("addressRules").value<QObject *>();
    }
    static bool loading(QQuickView *view) { return find(view, "webView")->property("loading").toBool(); }
    static bool runScript(QQuickView *view, const QString &script)
    {
        return QMetaObject::invokeMethod(find(view, "webView"), "runJavaScript", Q_ARG(QString, script));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the database is opened, so that the tests' data goes to the temporary folder.
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));
        Database(m_handle).openDatabase();
        QVERIFY(m_pages.server.isListening());
        LogCapture::install(true);
    }

    // A text found in the log must come from the current row, not from an earlier one.
    void init() { LogCapture::clear(); }

    void cleanup() { deleteAll(); }

    // Only the addresses under the service's own (the application's links)
    // end the authorisation, with the whole address; the receiver's closing
    // slot is not called after that.
    void serviceAddressEndsThePage_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("done");
        const QString link = "zep://" + linkHost();
        QTest::newRow("provider redirects to the application")
            << "/provider/login?client=x" << link + "/oauth/authorize"
            << link + "/oauth/authorize?code=SEGREDO123&state=9";
        QTest::newRow("outdated version") << "/old"
                                          << "/old"
                                          << "incompatibleVersion";
        QTest::newRow("redirect to a look-alike host") << "/provider/elsewhere"
                                                       << "zep://" + linkHost() + ".attacker.net/oauth"
                                                       << "";
        QTest::newRow("application link in the query") << "/other?next=" + link + "/oauth/authorize"
                                                       << "/other"
                                                       << "";
    }

    void serviceAddressEndsThePage()
    {
        QFETCH(QString, start);
        QFETCH(QString, last);
        QFETCH(QString, done);
        PageReceiver receiver;
        QPointer<QQuickView> view = open(m_pages.base() + start, receiver, false);
        QVERIFY(view);
        QCOMPARE(view->minimumSize(), QSize(500, 700));
        QVERIFY(view->flags() & Qt::WindowStaysOnTopHint);
        if (done.isEmpty()) {
            const QString logged = "URL: " + (last.startsWith('/') ? m_pages.base() + last : last);
            // The page has come to rest at its last address: each of its
            // loading changes was judged as it came.
            QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains(logged) && !loading(view), 10000);
            QVERIFY(receiver.done.isEmpty());
            QVERIFY(view->isVisible());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(receiver.done, QStringList{done}, 10000);
        settle();
        QVERIFY(view.isNull());
        QCOMPARE(receiver.closings, 0);
        QCOMPARE(receiver.done.size(), 1);
    }

    // The code a redirect carries never reaches the log.
    void addressesLoggedWithoutQuery()
    {
        PageReceiver receiver;
        QVERIFY(open(m_pages.base() + "/provider/login?client=x", receiver, false));
        // By the time the result is in, both the first address and the redirect have been handled,
        // so the log holds what the checks below look for.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.done.size(), 1, 10000);
        const QString log = LogCapture::lines().join('\n');
        QVERIFY2(log.contains("ZEP URL: zep://" + linkHost() + "/oauth/authorize"), qPrintable(log));
        QVERIFY(log.contains("onboarding: false URL: " + m_pages.base() + "/provider/login"));
        // On failure the whole log is printed, which shows the line that carried the code.
        QVERIFY2(!log.contains("SEGREDO123"), qPrintable(log));
        QVERIFY(!log.contains("client=x"));
    }

    // Only web addresses leave for the system browser.
    void newWindows_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://ajuda.example.com/certificados?x=1" << true;
        QTest::newRow("http") << "http://ajuda.example.com/" << true;
        QTest::newRow("blank page") << "about:blank" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("own link") << "zep://" + linkHost() + "/import?type=A1" << false;
    }

    void newWindows()
    {
        QFETCH(QString, target);
        QFETCH(bool, opened);
        SystemBrowser browser;
        PageReceiver receiver;
        QQuickView *view = open(m_pages.base() + "/page", receiver, false);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->rootObject()->property("flagSuccess").toBool(), 10000);
        QVERIFY(runScript(view, "window.open('" + target + "')"));
        if (opened) {
            QTRY_COMPARE_WITH_TIMEOUT(browser.opened, QList<QUrl>{QUrl(target)}, 5000);
        } else {
            // Refused by the view, or by the engine before the view is asked.
            QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("Janela recusada: ")
                                         || LogCapture::contains("Not allowed to load local resource: " + target),
                                     5000);
            QCOMPARE(browser.opened, QList<QUrl>());
        }
    }

    // Onboarding keeps a save point only from the onboarding site.
    void onboardingSavePoint_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("stored");
        // The port is already known here, because the server starts listening when the test object
        // is built.
        const QString site = m_pages.base();
        QTest::newRow("marked page of the site")
            << site + "/onboarding/passo3.html?save_point=true" << site + "/onboarding/passo3.html?save_point=true";
        // The expected value is the onboardingAddress that open() sets: a page that may not be
        // kept leaves the start of the onboarding as the save point.
        QTest::newRow("unmarked page of the site")
            << site + "/onboarding/passo2.html" << site + "/onboarding/index.html?client=signer";
        QTest::newRow("marked page of another host")
            << m_pages.base("localhost") + "/x.html?save_point=true" << site + "/onboarding/index.html?client=signer";
    }

    void onboardingSavePoint()
    {
        QFETCH(QString, start);
        QFETCH(QString, stored);
        // Config outlives the row, so a value that no row expects proves that the save point was
        // written during this one.
        Config::instance()->setOnboardingSavePoint("none yet");
        PageReceiver receiver;
        QQuickView *view = open(start, receiver, true);
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(Config::instance()->onboardingSavePoint(), stored, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view->rootObject()->property("flagSuccess").toBool(), 10000);
        // Compared again after loading, because the start address may be stored before the page
        // arrives; a page that must not be kept would replace it only then.
        QCOMPARE(Config::instance()->onboardingSavePoint(), stored);
        QVERIFY(receiver.done.isEmpty());
    }

    // Onboarding ends on a blank page; the application's own import link
    // ends it too, reported to the onboarding as its result.
    void onboardingEnds_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("done");
        QTest::addColumn<int>("closings");
        const QString import = "zep://" + linkHost() + "/import?type=HSM&psc=VIDAAS";
        // The two endings exclude each other: a blank page gives one closing and no result, the
        // import link one result and no closing.
        QTest::newRow("blank page") << "about:blank" << QStringList() << 1;
        QTest::newRow("import link") << import << QStringList{import} << 0;
    }

    void onboardingEnds()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, done);
        QFETCH(int, closings);
        PageReceiver receiver;
        QPointer<QQuickView> view = open(m_pages.base() + "/onboarding/index.html?client=signer", receiver, true);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->rootObject()->property("flagSuccess").toBool(), 10000);
        QVERIFY(runScript(view, "location.href = '" + address + "'"));
        // The window has to delete itself; only then are the receiver's final counts compared.
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), 5000);
        QCOMPARE(receiver.closings, closings);
        QCOMPARE(receiver.done, done);
    }

    // A page whose certificate does not verify is not loaded: the error is
    // logged and not overridden.
    void certificateErrorRefused()
    {
        UntrustedServer server;
        QVERIFY(server.isListening());
        PageReceiver receiver;
        QQuickView *view = open(QString("https://127.0.0.1:%1/zep/web/otp").arg(server.serverPort()), receiver, false);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("ERRO: "), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!view->rootObject()->property("loadingVisible").toBool(), 5000);
        // The load has failed: a request that got through would have been
        // answered before.
        QTRY_VERIFY(!loading(view));
        QCOMPARE(server.requests, 0);
        QVERIFY(!view->rootObject()->property("flagSuccess").toBool());
        QVERIFY(receiver.done.isEmpty());
    }

    // The busy indicator shows until the first page has loaded, and not for
    // later pages.
    void loadingIndicator()
    {
        PageReceiver receiver;
        // The 800 ms delay of "/slow" keeps the first load pending while the indicator is checked.
        QQuickView *view = open(m_pages.base() + "/slow/primeira", receiver, false);
        QVERIFY(view);
        QObject *root = view->rootObject();
        QTRY_VERIFY_WITH_TIMEOUT(root->property("loadingVisible").toBool(), 5000);
        QVERIFY(isVisible(view, "loadingAnimation"));
        QTRY_VERIFY_WITH_TIMEOUT(root->property("flagSuccess").toBool(), 10000);
        QVERIFY(!root->property("loadingVisible").toBool());
        QVERIFY(runScript(view, "location.href = '/slow/segunda'"));
        // Once the second address is in the log its navigation has begun, so an indicator that
        // came back for later pages could show.
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("/slow/segunda"), 5000);
        QVERIFY(!root->property("loadingVisible").toBool());
        QVERIFY(!isVisible(view, "loadingAnimation"));
    }
};

int main(int argc, char **argv)
{
    // This attribute and the WebEngine initialisation must both come before the application object
    // is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    installPopupBridge();
    // Built after the application, since its page server listens from the constructor and needs
    // the application's event handling.
    WebViewAuthorizeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webviewauthorize.moc"
