#include "qmlfixtures.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/logging.h"
#include "dao/certificatedao.h"
#include "dao/signaturedao.h"
#include "keys/tokenmanager.h"
#include "keys/unlockedkey.h"
#include "logcapture.h"
#include "models/certificadomodel.h"
#include "models/historicomodel.h"
#include "recordingutils.h"
#include "statusbar.h"
#include "testhome.h"
#include "ui/screenresources.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

using namespace certmaker;

namespace {

QSqlDatabase &handle()
{
    // Constructed on the first call instead of at program load; later calls return the same
    // object.
    static QSqlDatabase database;
    return database;
}

// The first visible QFileDialog among the top-level widgets. Hidden ones are skipped, since a
// closed dialog may still exist as an object; nullptr means none is showing.
QFileDialog *shownFileDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

void CallRecorder::clear()
{
    m_calls.clear();
    emit callsChanged();
}

void CallRecorder::importHsmCertificate(const QString &provider, bool connection, bool signBelow)
{
    // The three-argument arg() fills all places in one pass, so a "%2" inside provider stays
    // literal. ("BIRDID", true, false) is recorded as "importHsmCertificate(BIRDID, true, false)".
    record(QStringLiteral("importHsmCertificate(%1, %2, %3)")
               .arg(provider, connection ? QStringLiteral("true") : QStringLiteral("false"),
                    signBelow ? QStringLiteral("true") : QStringLiteral("false")));
}

void CallRecorder::record(const QString &call)
{
    m_calls << call;
    emit callsChanged();
}

ScreenContext::ScreenContext()
    : m_certificates(std::make_unique<CertificadoModel>()), m_importChoice(std::make_unique<CertificadoModel>()),
      m_history(std::make_unique<HistoricoModel>())
{
    m_certificates->loadAll();
    m_certificates->stopTimer();
}

// Defined here, where the model classes are complete: the header only forward-declares them, and
// unique_ptr needs the full type to delete.
ScreenContext::~ScreenContext() = default;

void ScreenContext::expose(QQmlContext *context)
{
    // The context does not take ownership of these objects, so this ScreenContext must outlive the
    // engine's use of them.
    context->setContextProperty(QStringLiteral("configModel"), Config::instance());
    context->setContextProperty(QStringLiteral("historicoModel"), m_history.get());
    context->setContextProperty(QStringLiteral("certificadoModel"), m_certificates.get());
    // The same model under a second name: nothing is filtered here, and both names show the same
    // rows.
    context->setContextProperty(QStringLiteral("certificadoFilteredModel"), m_certificates.get());
    context->setContextProperty(QStringLiteral("chooseCertToImportPopupModel"), m_importChoice.get());
    context->setContextProperty(QStringLiteral("tokenManager"), TokenManager::instance());
    context->setContextProperty(QStringLiteral("importFlow"), &m_importFlow);
    context->setContextProperty(QStringLiteral("signatureController"), &m_signatureController);
    context->setContextProperty(QStringLiteral("updater"), &m_updater);
    context->setContextProperty(QStringLiteral("utils"), Utils::instance());
}

QmlFixtures::QmlFixtures() = default;

QmlFixtures::~QmlFixtures() = default;

void QmlFixtures::applicationAvailable()
{
    TestHome::open(handle());
    installApplicationHooks();
    registerStatusBarType();
    // What start-up gives the screens before the main window loads.
    prepareScreens();
    m_utils = std::make_unique<RecordingUtils>();
    m_key = makeRsaKey();
    m_context = std::make_unique<ScreenContext>();
}

void QmlFixtures::qmlEngineAvailable(QQmlEngine *engine)
{
    // The same m_context serves whichever engine is passed in, so rows and recorded calls are not
    // reset here.
    m_context->expose(engine->rootContext());
    engine->rootContext()->setContextProperty(QStringLiteral("fixtures"), this);
}

void QmlFixtures::cleanupTestCase()
{
    m_context->certificates().stopTimer();
    stopTray();
}

QString QmlFixtures::storedValue(const QString &key) const
{
    // Without a named connection the query runs on Qt's default one. A missing row and a failed
    // query both give a null string.
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT configuration_value FROM configuration WHERE configuration_name = ?"));
    query.addBindValue(key);
    return query.exec() && query.next() ? query.value(0).toString() : QString();
}

void QmlFixtures::clearLog()
{
    // The test runner installs its own handler for each test file: the
    // capture goes on top of it again, passing every message on.
    const QtMessageHandler before = qInstallMessageHandler(LogCapture::handler);
    // When the capture is already on top, storing it as its own predecessor would make it pass
    // messages to itself without end.
    if (before != LogCapture::handler)
        LogCapture::previous() = before;
    LogCapture::clear();
}

bool QmlFixtures::logContains(const QString &text) const
{
    return LogCapture::contains(text);
}

QString QmlFixtures::logText() const
{
    return LogCapture::lines().join(QLatin1Char('\n'));
}

// Builds a record without storing it. daysLeft moves only the record's validity field: 100 is a
// hundred days ahead, -1 is yesterday, already expired. It is not handed to the certificate's
// profile.
CertificateDAO QmlFixtures::makeRecord(const QString &serial, const QString &name, const QString &type,
                                       int daysLeft) const
{
    CertificateDAO record;
    record.serial = serial;
    record.common_name = name;
    record.identifier = QStringLiteral("12345678901");
    record.subject = QStringLiteral("CN=") + name;
    record.issuer = QStringLiteral("AC TESTE");
    record.type = type;
    // Only HSM records name a provider; other types leave it empty.
    record.psc = type == QLatin1String("HSM") ? QStringLiteral("BIRDID") : QString();
    record.validity = QDateTime::currentDateTimeUtc().addDays(daysLeft);
    CertificateSpec profile = icpCertificate(name.toUpper(), record.identifier);
    profile.serialHex = serial.toLatin1();
    X509Ptr cert = makeCertificate(m_key.get(), profile);
    // Base64 of the DER bytes, without PEM header lines.
    record.certificate = QString::fromLatin1(certificateDer(cert.get()).toBase64());
    return record;
}

bool QmlFixtures::addCertificate(const QString &serial, const QString &name, const QString &type, int daysLeft)
{
    return CertificateDAO::insert(makeRecord(serial, name, type, daysLeft));
}

bool QmlFixtures::deleteCertificateRow(const QString &serial)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("DELETE FROM certificate WHERE serial = ?"));
    query.addBindValue(serial);
    // True also when no row had that serial: deleting nothing is not an SQL error.
    return query.exec();
}

void QmlFixtures::clearCertificates()
{
    QSqlQuery(QStringLiteral("DELETE FROM certificate"));
    // The reload brings the model in line with the emptied table; the timer is then stopped, as at
    // construction.
    m_context->certificates().loadAll();
    m_context->certificates().stopTimer();
}

QStringList QmlFixtures::tableSerials() const
{
    QStringList serials;
    QSqlQuery query(QStringLiteral("SELECT serial FROM certificate ORDER BY id"));
    while (query.next())
        serials << query.value(0).toString();
    return serials;
}

void QmlFixtures::connectCertificate(const QString &serial)
{
    CertificateDAO record = makeRecord(serial, QStringLiteral("Conectado ") + serial, QStringLiteral("HSM"), 1);
    record.certificateConnection = true;
    CertificateDAO::setConnectionCertificate(record);
}

bool QmlFixtures::certificateConnected() const
{
    // connectCertificate stores a record with certificate text, so empty text is read as no
    // connection.
    return !CertificateDAO::getConnectionCertificate().certificate.isEmpty();
}

bool QmlFixtures::certificateTimerRunning() const
{
    return m_context->certificates().timerActive();
}

bool QmlFixtures::addSignatureRow(const QString &company, const QString &details)
{
    return SignatureDAO::insert(SignatureDAO(company, QStringLiteral("PDF"), details));
}

int QmlFixtures::signatureRows() const
{
    QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM signature"));
    // -1 tells a failed query from an empty table, which gives 0.
    return query.next() ? query.value(0).toInt() : -1;
}

void QmlFixtures::grantOtp(const QString &serial, const QString &seed, int lifetimeSeconds)
{
    // Certificate and type come from the stored row, so the certificate must be added first.
    const CertificateDAO record = CertificateDAO::findBySerial(serial);
    Config::instance()->setTotpInfo(seed, QString::number(lifetimeSeconds),
                                    QString::fromLatin1(record.certificate.toUtf8().toBase64()), record.type,
                                    QStringLiteral("codigo"));
}

void QmlFixtures::dropOtp()
{
    Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
}

void QmlFixtures::unlockKey(const QString &serial)
{
    // A fresh key on each call, unrelated to m_key, so it does not match the certificates
    // makeRecord builds.
    PkeyPtr key = makeRsaKey(1024);
    TokenManager::instance()->put(serial, UnlockedKey::software(key.get()), 5);
}

QStringList QmlFixtures::unlockedSerials() const
{
    return TokenManager::instance()->serials();
}

int QmlFixtures::popupCount(const QString &kind) const
{
    int count = 0;
    for (const RecordingUtils::Popup &popup : m_utils->popups())
        count += popup.kind == kind ? 1 : 0;
    return count;
}

QString QmlFixtures::lastPopupMessage(const QString &kind) const
{
    const auto &popups = m_utils->popups();
    // Searched from the end: after warning A, webView B and warning C, "warning" gives C. No match
    // gives an empty string.
    for (auto it = popups.crbegin(); it != popups.crend(); ++it) {
        if (it->kind == kind)
            return it->message;
    }
    return QString();
}

void QmlFixtures::clearPopups()
{
    m_utils->clear();
}

QString QmlFixtures::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

void QmlFixtures::setClipboardText(const QString &text) const
{
    QGuiApplication::clipboard()->setText(text);
}

bool QmlFixtures::focusElsewhere() const
{
    // A window of another client takes the input focus.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t other = xcb_generate_id(connection);
    const uint32_t values[] = {1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, other);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_NONE, other, XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t *focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool moved = focus && focus->focus == other;
    free(focus);
    // The other client leaves; the focus goes to no window, not back to us.
    xcb_disconnect(connection);
    return moved;
}

bool QmlFixtures::focusWindow(QObject *window) const
{
    auto *target = qobject_cast<QWindow *>(window);
    if (!target)
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_NONE, xcb_window_t(target->winId()), XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t *focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool moved = focus && focus->focus == xcb_window_t(target->winId());
    free(focus);
    xcb_disconnect(connection);
    return moved;
}

bool QmlFixtures::startTray()
{
    if (m_tray)
        return true;
    m_tray = new QProcess(this);
    m_tray->start(QStringLiteral("trayer"),
                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                   QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                   QStringLiteral("100"), QStringLiteral("--height"), QStringLiteral("32")});
    return m_tray->waitForStarted();
}

void QmlFixtures::stopTray()
{
    if (!m_tray)
        return;
    m_tray->terminate();
    // Waits up to five seconds for a clean exit; deleting a QProcess that still runs kills it.
    m_tray->waitForFinished(5000);
    delete m_tray;
    // Lets a later startTray launch a new process.
    m_tray = nullptr;
}

bool QmlFixtures::chooseInFileDialog(const QString &path) const
{
    QFileDialog *dialog = shownFileDialog();
    if (!dialog)
        return false;
    dialog->selectFile(path);
    // accept is protected in QFileDialog, so it is invoked by name. The result of
    // chooseInFileDialog says only that a dialog was found, not that it took the path.
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
}

bool QmlFixtures::fileDialogShown() const
{
    return shownFileDialog() != nullptr;
}

QVariantMap QmlFixtures::fileDialog() const
{
    QFileDialog *dialog = shownFileDialog();
    if (!dialog)
        return {};
    return {{QStringLiteral("title"), dialog->windowTitle()},
            {QStringLiteral("filters"), dialog->nameFilters()},
            {QStringLiteral("folder"), dialog->directory().absolutePath()}};
}

QString QmlFixtures::makeFile(const QString &name) const
{
    const QString path = QDir(homeDir()).absoluteFilePath(name);
    QFile file(path);
    // Creates or truncates the file but no missing folders: a name such as "a/b.txt" needs
    // makeFolder("a") first. The content is flushed when file goes out of scope.
    file.open(QIODevice::WriteOnly);
    file.write("conteudo");
    return path;
}

QString QmlFixtures::makeFolder(const QString &name) const
{
    const QString path = homeDir() + QLatin1Char('/') + name;
    // Creates missing parents too, and an existing folder is no error.
    QDir().mkpath(path);
    return QDir(path).absolutePath();
}
