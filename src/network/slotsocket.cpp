// The session: its socket and the reconnection, its timers and its end, and
// the certificate choice; the messages are in slotsocketmessages.cpp.
#include "network/slotsocket.h"

#include "core/config.h"
#include "core/startup.h"
#include "core/utils.h"
#include "dao/connectiondao.h"
#include "network/gatewayaddress.h"
#include "network/pagerequests.h"
#include "network/sessionwarnings.h"
#include "network/slotcertificatetoken.h"
#include "network/zepclient.h"

#include <QDebug>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

const QString kTitle = QStringLiteral("Conexão");
const int kPingMs = 30000;
const int kExpiryCheckMs = 30000;
// The sixth loss in a row ends the retries. The log texts spell this limit out as "/5", so they
// change together with it.
const int kMaxAttempts = 5;

// Built on first use. The constructor adds each session and the destructor takes it out, so the
// set holds no pointer to a deleted session.
QSet<SlotSocket *> &liveSessions()
{
    static QSet<SlotSocket *> sessions;
    return sessions;
}

QString urlWithoutPort(const QString &serviceUrl)
{
    return QUrl(serviceUrl).adjusted(QUrl::RemovePort).toString();
}

} // namespace

// The member order in the class matters here: warnings is declared before pages, so it is already
// built when PageRequests receives it. The lambda asks isEnding() at each call instead of taking
// its value now.
SlotSocket::SlotSocket(QObject *parent)
    : QObject(parent), warnings(new SessionWarnings(this)),
      pages(new PageRequests(this, warnings, [this] { return isEnding(); }))
{
    // Answers to the page leave through sendMessage, so the scope rule runs after them as it does
    // after the session's own frames.
    connect(pages, &PageRequests::answered, this, &SlotSocket::sendMessage);
    connect(pages, &PageRequests::tokenIssued, this, &SlotSocket::tokenIssued);
    connect(pages, &PageRequests::disconnectRequested, this, &SlotSocket::pageDisconnected);
    connect(pages, &PageRequests::signatureFinished, this, &SlotSocket::signatureFinished);
    // A resumed message goes straight to dispatch, past the holding check in onTextMessageReceived
    // that it has been through once.
    connect(pages, &PageRequests::resumed, this, &SlotSocket::dispatch);
    liveSessions().insert(this);
}

SlotSocket::~SlotSocket()
{
    liveSessions().remove(this);
    if (socket) {
        // The socket has no parent, so it is released here. Its signals are cut first, or its
        // closing would call slots of a session already being destroyed; deleteLater lets a socket
        // signal still on the stack return.
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void SlotSocket::releaseAll()
{
    // After the event loop: no signal of theirs is being delivered.
    const QSet<SlotSocket *> sessions = liveSessions();
    // The loop runs over a copy because each delete removes the session from the live set, which
    // would upset an iteration over the set itself.
    for (SlotSocket *session : sessions)
        delete session;
}

QString SlotSocket::codeForLog() const
{
    return fingerprint(request ? request->code : QString());
}

bool SlotSocket::isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Starts the session: the request is built and its code settled before openSocket, which reads the
// service address from it. A text that is not a link returns early and leaves the session without
// request, socket or timers.
void SlotSocket::requestUrl(QString linkText, QString code)
{
    qInfo() << "Inciando requestUrl";
    if (!isLink(linkText))
        return;
    link = linkText;
    const QString generated = hashBase64Url(randomToken().toLatin1());
    request.reset(new ConnectionRequest(ConnectionRequest::fromLink(linkText, generated)));
    // A non-empty code from the caller replaces the one fromLink settled on. It has to be in place
    // now, since the log fingerprint, the database row and the messages all use it.
    if (!code.isEmpty())
        request->code = code;
    openSocket();
}

void SlotSocket::setClock(std::function<QDateTime()> clock)
{
    SessionLifetime::setClock(std::move(clock));
}

QDateTime SlotSocket::now()
{
    return SessionLifetime::now();
}

// What goes to the row is lifetime.expiry() and not the argument, so the row follows what the
// lifetime made of the value. Before sendAuthorize there is no row, and only the lifetime changes.
void SlotSocket::setExpiry(QDateTime value)
{
    lifetime.setExpiry(value);
    // The row is the expiry's record, not a second judge of it.
    if (rowWritten)
        ConnectionDAO::updateValidity(request->code, lifetime.expiry());
}

QDateTime SlotSocket::expiry() const
{
    return lifetime.expiry();
}

// The session keeps ownership. Null until requestUrl has accepted a link, and invalid once the
// session is deleted.
ConnectionRequest *SlotSocket::connectionRequest() const
{
    return request.data();
}

void SlotSocket::setFrameSink(std::function<void(const QByteArray &)> sink)
{
    frameSink = std::move(sink);
}

// Builds the socket and the three timers. Later attempts reopen this same socket in
// reconnectSocket, so the connections below are made once and serve every opening.
void SlotSocket::openSocket()
{
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Qt refuses (and hangs up on) anything larger before reading it in.
    socket->setMaxAllowedIncomingFrameSize(quint64(maxIncomingBytes));
    // Both limits are needed, as one message may arrive in several frames: each could keep within
    // 4194304 bytes while their sum does not.
    socket->setMaxAllowedIncomingMessageSize(quint64(maxIncomingBytes));
    // These connections name their slots as text, matched at run time: renaming a slot still
    // compiles, and the signal then just stops arriving.
    connect(socket, SIGNAL(textMessageReceived(QString)), this, SLOT(onTextMessageReceived(QString)));
    connect(socket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(onSocketStateChanged(QAbstractSocket::SocketState)));
    connect(socket, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(onSslErrors(QList<QSslError>)));
    connect(socket, SIGNAL(connected()), this, SLOT(onSocketConnected()));
    connect(socket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(onSocketError(QAbstractSocket::SocketError)));
    connect(socket, SIGNAL(disconnected()), this, SLOT(onDisconnected()));
    connect(socket, SIGNAL(pong(quint64, QByteArray)), this, SLOT(onPong(quint64)));
    pingTimer = new QTimer(this);
    pingTimer->setObjectName(QStringLiteral("pingTimer"));
    connect(pingTimer, SIGNAL(timeout()), this, SLOT(ping()));
    pingTimer->start(kPingMs);
    expiryTimer = new QTimer(this);
    expiryTimer->setObjectName(QStringLiteral("expiryTimer"));
    connect(expiryTimer, SIGNAL(timeout()), this, SLOT(checkAndDisconnectExpiredConnection()));
    // Unlike the ping timer, this one is not stopped when the connection drops, so a session can
    // also expire between two reconnection attempts.
    expiryTimer->start(kExpiryCheckMs);
    // Only created here; connectionLost starts it with the delay for the attempt.
    reconnectTimer = new QTimer(this);
    reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    connect(reconnectTimer, SIGNAL(timeout()), this, SLOT(reconnectSocket()));

    // Cleared before open(), so that a failure of this very first opening counts as a loss.
    lossCounted = false;
    if (!frameSink)
        socket->open(QUrl(webSocketUrl(request->serviceUrl)));
}

// Chooses how to introduce the session. If the first opening failed, reconnectAttempts is 1 but
// identificationId is still empty, so it identifies; if the connection dropped after
// identification was sent, both are set and it asks to reconnect.
void SlotSocket::onSocketConnected()
{
    qInfo() << "Socket with code " << codeForLog() << " connected!";
    // A session that never reached the gateway has nothing to resume.
    if (reconnectAttempts == 0 || identificationId.isEmpty()) {
        qInfo() << "Socket with code " << codeForLog() << " identification";
        sendIdentification();
    } else {
        qInfo() << "Socket with code " << codeForLog() << " reconnect on attempt " << reconnectAttempts << "/5";
        sendReconnect();
    }
    emit connected(this);
}

void SlotSocket::onSocketStateChanged(QAbstractSocket::SocketState state)
{
    qInfo() << "Socket with code " << codeForLog() << " " << state;
    if (state == QAbstractSocket::UnconnectedState) {
        qInfo() << "Socket with code " << codeForLog() << " disconnected!";
        // No pings while there is no connection; the connected state below starts them again,
        // unless the session is closing.
        pingTimer->stop();
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    } else if (state == QAbstractSocket::ConnectedState && !closing) {
        pingTimer->start(kPingMs);
    }
}

// The errors are only logged. As ignoreSslErrors() is not called, Qt does not go on with the
// connection.
void SlotSocket::onSslErrors(QList<QSslError> errors)
{
    for (const QSslError &error : errors)
        qWarning() << "SSL ERROR: " << error.errorString();
}

// The closing flag tells an intended end from a loss: the first deletes the session, the second
// goes to the reconnection.
void SlotSocket::onDisconnected()
{
    qInfo() << "Socket with code " << codeForLog() << " disconnected!";
    if (closing) {
        // Nothing more arrives on a closed session.
        deleteLater();
        return;
    }
    qWarning() << "Connection with socket with code " << codeForLog() << " lost!";
    connectionLost();
}

void SlotSocket::onSocketError(QAbstractSocket::SocketError error)
{
    qWarning() << "Socket with code " << codeForLog() << " - Error: " << error;
    if (error == QAbstractSocket::RemoteHostClosedError && !closing) {
        qWarning() << "Connection with socket with code " << codeForLog() << " lost!";
        connectionLost();
    }
}

// Counts the loss and plans the next attempt. The count goes back to 0 only when the gateway
// accepts an identification or a reconnection, not when the socket merely opens.
void SlotSocket::connectionLost()
{
    // Qt reports one remote close through both error() and disconnected().
    if (lossCounted)
        return;
    lossCounted = true;
    // Its answer had nowhere to go.
    pages->drop("the connection was lost");
    const int n = ++reconnectAttempts;
    if (n > kMaxAttempts) {
        reconnectTimer->stop();
        qWarning() << "Socket with code " << codeForLog() << " canceled";
        Utils::instance()->closeLoadingDialog();
        if (isApplicationActive())
            warnings->show(QStringLiteral("Comunicação com o servidor interrompida, conexão cancelada"), true, kTitle);
        return;
    }
    // The delay doubles with each loss: 5000 * 2 = 10 s for the first, then 20, 40, 80 and 160 s
    // for the fifth. The timer repeats, so it keeps firing at that interval until it is stopped or
    // started anew.
    reconnectTimer->start(5000 * (1 << n));
    qInfo() << "Socket with code " << codeForLog() << " trying to reconnect " << n << "/5";
    // Only the first loss of a series opens the loading window. It stays through later attempts
    // until sendReconnect, an accepted identification or the last failure closes it.
    if (n == 1 && isApplicationActive())
        Utils::instance()->showLoading(
            kTitle, QStringLiteral("Problemas na comunicação com o servidor, tentando reconectar ao servidor: ")
                        + urlWithoutPort(request->serviceUrl));
}

// The repeating timer may fire when the socket is connected already, hence the state check.
// lossCounted is cleared only when a new opening follows, so the next failure counts once.
void SlotSocket::reconnectSocket()
{
    if (closing || frameSink || socket->state() == QAbstractSocket::ConnectedState)
        return;
    qInfo() << "Socket with code " << codeForLog() << " trying to reconnect...";
    lossCounted = false;
    socket->open(QUrl(webSocketUrl(request->serviceUrl)));
}

// Runs on each ping tick and after each frame sent. It either ends a session whose scope is used
// up or pings to keep the connection in use. The closing check keeps the disconnect frame sent by
// closeSession from bringing a ping after it.
void SlotSocket::applyScopeRule()
{
    if (closing)
        return;
    // A signature request in progress is answered before the scope rule.
    if (!pages->isSigning() && request->scope != signature_session && pages->signatureAnswered()) {
        qInfo() << "closing connection because of scope";
        closeSession();
        return;
    }
    qDebug() << "sent ping on " << codeForLog();
    socket->ping(QByteArray());
}

void SlotSocket::ping()
{
    applyScopeRule();
}

void SlotSocket::onPong(quint64 elapsed)
{
    qDebug() << "received pong from " << codeForLog() << ", elapsed time: " << elapsed << " ms";
}

// During a signature the check is only noted, and signatureFinished makes it up. Otherwise an
// expired session sends its disconnect request, and the gateway's acceptance of it leads to
// closeSession.
void SlotSocket::checkAndDisconnectExpiredConnection()
{
    if (pages->isSigning()) {
        expiryCheckDue = true;
        return;
    }
    if (!lifetime.isExpired())
        return;
    sendDisconnect(QStringLiteral("expired_connection"));
    expiryTimer->stop();
    pingTimer->stop();
}

// Ends the session from this side, once. The request, the socket and the timers are used directly,
// so requestUrl must have opened the socket before.
void SlotSocket::closeSession()
{
    qInfo() << "Close socket";
    if (closing) {
        qInfo() << "Já desconectado";
        return;
    }
    // Set before sending: sendMessage runs the scope rule, which could otherwise come back into
    // this method.
    closing = true;
    // Does nothing if a disconnect went out earlier, so an expired_connection already sent keeps
    // its reason.
    sendDisconnect(QStringLiteral("user_denied"));
    pingTimer->stop();
    expiryTimer->stop();
    reconnectTimer->stop();
    // Read before close() changes it. An open socket will report disconnected(), and
    // onDisconnected deletes the session; one that is already unconnected has no such signal to
    // give, so the deletion is asked for below.
    const bool open = socket->state() != QAbstractSocket::UnconnectedState;
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    ConnectionDAO::remove(request->code);
    emit disconnected(request->code);
    qInfo() << "Socket Closed";
    if (!open)
        deleteLater();
}

void SlotSocket::onSlotLoaded()
{
    Utils::instance()->showLoading(QStringLiteral("Conexão realizada com sucesso"),
                                   QStringLiteral("Retornando ao navegador..."));
    // Not on the session, which may end (and go) within these 3 s.
    QTimer::singleShot(3000, notificationClient(), &SlotSocket::notifyAfterConnection);
    // sendAuthorize writes the row and stores the link before authorized is emitted, so receivers
    // find both.
    sendAuthorize();
    emit authorized(this);
}

ZepClient *SlotSocket::notificationClient()
{
    // One for every session, living until the process ends: the answer and
    // the notifications it brings, shown one after the other, outlive the
    // session that asked.
    static ZepClient *client = new ZepClient(Config::instance()->host(), nullptr);
    return client;
}

// Uses no session state, so it can run after the session is gone. It also closes the loading
// window that onSlotLoaded opened.
void SlotSocket::notifyAfterConnection()
{
    notificationClient()->getNotification();
    Utils::instance()->closeLoadingDialog();
}

void SlotSocket::warningTimeout()
{
    notifyAfterConnection();
}

// Starts a search for certificates. The caller names the slot for finding none: the first search
// passes onNoA1A3, which asks the user, and the repeated one passes onNoA1A3PluginToken, which
// closes the session.
void SlotSocket::newCertificateToken(const char *noCertificateSlot)
{
    // The earlier token is cut off first, so a late signal from it cannot authorise or cancel on
    // behalf of the new one.
    if (certificateToken) {
        certificateToken->disconnect(this);
        certificateToken->deleteLater();
    }
    // A child, so that it goes with the session.
    certificateToken = new SlotCertificateToken(this);
    connect(certificateToken, SIGNAL(loaded()), this, SLOT(onSlotLoaded()));
    connect(certificateToken, SIGNAL(noA1A3()), this, noCertificateSlot);
    connect(certificateToken, SIGNAL(onlyA1()), this, SLOT(onOnlyA1()));
    connect(certificateToken, SIGNAL(cancel()), this, SLOT(onCancel()));
    pages->setCertificates(certificateToken);
    certificateToken->setRequester(request->requesterText());
    // Last, when the signals are connected and pages knows the token, so that no result can come
    // too early. refuseA1 is current because dispatch reads the restriction before it handles the
    // answer that leads here.
    certificateToken->loadCertificates(refuseA1);
}

void SlotSocket::onNoA1A3()
{
    const bool asked = warnings->ask(
        QStringLiteral("Não foi encontrado certificado digital. Instale um certificado em arquivo (.pfx) ou conecte "
                       "um token e clique em OK para continuar.")
            + QStringLiteral("<br><br>Dúvida? Acesse nossa ")
            + QStringLiteral("<a href=\"https://ajuda.osmirandel.com.br/certificados-digitais\">ajuda</a>"),
        false, kTitle, this, SLOT(insertedToken()), SLOT(onCancel()));
    // A question no one can answer would hold the connection for good.
    if (!asked)
        onCancel();
}

void SlotSocket::insertedToken()
{
    newCertificateToken(SLOT(onNoA1A3PluginToken()));
}

void SlotSocket::onNoA1A3PluginToken()
{
    warnings->show(QStringLiteral("Não é possível continuar com a autorização, não há certificados importados!"), true,
                   kTitle);
    qInfo() << "Entrou no onCancel()";
    closeSession();
}

// Only warns: the session stays open, unlike when no certificate is found on the second search.
void SlotSocket::onOnlyA1()
{
    warnings->show(
        QStringLiteral("Não foram encontrados certificados aceitos pelo requisitante: token, cartão ou nuvem."), true,
        kTitle);
}

void SlotSocket::onCancel()
{
    qInfo() << "Entrou no onCancel()";
    closeSession();
}

// ---- what the page's requests leave to the session ----

void SlotSocket::tokenIssued()
{
    // The lifetime works out the new expiry from the token's issue, and setExpiry carries it on to
    // the row.
    setExpiry(lifetime.tokenAnswered(request->lifetime));
    emit tokenized(request->code, pages->accessToken());
}

// The page ended the session itself, so no disconnect request is sent and the socket is not closed
// here. With closing set, the later disconnected() deletes the session instead of reconnecting.
void SlotSocket::pageDisconnected()
{
    const bool first = !closing;
    closing = true;
    ConnectionDAO::remove(request->code);
    pingTimer->stop();
    expiryTimer->stop();
    reconnectTimer->stop();
    // A repeated request is answered again; the session ends once.
    if (first)
        emit disconnected(request->code);
    // A repeated request is answered, and its window is not shown again.
    warnings->show(cancelledText, true, kTitle);
}

void SlotSocket::signatureFinished()
{
    // The expiry check that came while it was signed.
    if (expiryCheckDue) {
        // Cleared before the check, which sets it again if another signature is in progress.
        expiryCheckDue = false;
        checkAndDisconnectExpiredConnection();
    }
}

// An expired session counts as ending as soon as its disconnect is sent, while closing is still
// false.
bool SlotSocket::isEnding() const
{
    // The page's cancel, the user's removal or any disconnection sent.
    return closing || !disconnectId.isEmpty();
}
