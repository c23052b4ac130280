#include "flows/driverservice.h"

#include "core/utils.h"
#include "flows/failuretexts.h"
#include "flows/hsmsignerflow.h"
#include "network/linkkinds.h"
#include "network/zepclient.h"

#include "peeruser.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
const QString kTitle = QStringLiteral("Osmirandel Driver");
const QString kCompany = QStringLiteral("Assinando documento");

platform::TcpPeer peerOf(const QTcpSocket *socket)
{
    return platform::tcpPeer(socket->localAddress().toIPv4Address(), socket->localPort(),
                             socket->peerAddress().toIPv4Address(), socket->peerPort());
}

void refuse(QTcpSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}
} // namespace

DriverService::DriverService(QObject *parent, quint16 port)
    : QObject(parent), server(new QTcpServer(this)), timeLimit(new QTimer(this))
{
    timeLimit->setSingleShot(true);
    connect(timeLimit, &QTimer::timeout, this, &DriverService::onRequestTimeLimit);
    connect(server, &QTcpServer::newConnection, this, &DriverService::onNewConnection);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        // The application goes on without the endpoint; the user learns why the driver gets no signature.
        qCritical() << "Local signing endpoint: cannot listen on port" << port << "-" << server->errorString();
        Utils::instance()->showWarning(QStringLiteral("A porta ") + QString::number(port)
                                           + QStringLiteral(" já está em uso por outro programa. O Osmirandel Driver "
                                                            "não poderá assinar por este aplicativo."),
                                       true, kTitle, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                       QStringLiteral("Cancelar"));
    }
}

DriverService::~DriverService()
{
    // The sockets go with the server; none of their last signals comes here.
    server->disconnect(this);
    for (QTcpSocket *socket : qAsConst(connections))
        socket->disconnect(this);
    if (flow) {
        flow->disconnect(this);
        flow->abandon();
        delete flow;
    }
}

bool DriverService::isListening() const
{
    return server->isListening();
}

quint16 DriverService::serverPort() const
{
    // If the constructor was given port 0, Qt picks a free port and this returns the one picked.
    return server->serverPort();
}

void DriverService::onNewConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Beyond the bound a connection costs nothing but its closing, the
        // peer check included: descriptors stay for the ones held.
        if (connections.size() >= maxConnections) {
            if (!refusingBeyondBound) {
                refusingBeyondBound = true;
                qInfo() << "Local signing endpoint:" << maxConnections
                        << "connections are held; new ones are closed until one ends";
            }
            refuse(socket);
            continue;
        }
        const platform::TcpPeer peer = peerOf(socket);
        if (peer != platform::TcpPeer::CurrentUser) {
            if (peer == platform::TcpPeer::OtherUser)
                qInfo() << "Local signing endpoint: connection of another user refused from port" << socket->peerPort();
            else if (peer == platform::TcpPeer::NoProcess)
                qInfo() << "Local signing endpoint: connection refused from port" << socket->peerPort()
                        << "- no process holds its other end";
            else
                qInfo() << "Local signing endpoint: connection refused from port" << socket->peerPort()
                        << "- the user of its other end cannot be established";
            refuse(socket);
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, &DriverService::onReadyRead);
        connect(socket, &QTcpSocket::stateChanged, this, &DriverService::onSocketStateChanged);
        connections << socket;
        readers.insert(socket, DriverRequestReader());
        // A connection that never completes its request is not kept waiting for.
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket]() {
            if (readers.remove(socket) == 0)
                return;
            qInfo() << "Local signing endpoint: no whole request in time";
            answer(socket, DriverAnswer::refusedRequest());
        });
        timer->start(readTimeoutMs);
        qInfo() << socket->peerAddress().toString() + QStringLiteral(" connected to server !\n");
    }
}

void DriverService::onSocketStateChanged(QAbstractSocket::SocketState socketState)
{
    if (socketState != QAbstractSocket::UnconnectedState)
        return;
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    qDebug() << socket->peerAddress().toString() + QStringLiteral(" close to server !\n");
    forget(socket);
}

void DriverService::forget(QTcpSocket *socket)
{
    connections.removeAll(socket);
    if (connections.size() < maxConnections)
        refusingBeyondBound = false;
    readers.remove(socket);
    socket->disconnect(this);
    socket->deleteLater();
    if (requester == socket) {
        qInfo() << "Local signing endpoint: the driver left before its answer";
        finish(QByteArray());
    }
}

void DriverService::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const QByteArray data = socket->readAll();
    auto reader = readers.find(socket);
    // Whatever follows a whole request is not looked at.
    if (reader == readers.end())
        return;
    qDebug() << "Receive data: " << data;
    if (reader->feed(data) != DriverRequestReader::State::Reading)
        readRequest(socket);
}

void DriverService::readRequest(QTcpSocket *socket)
{
    const DriverRequestReader reader = readers.take(socket);
    if (reader.state() == DriverRequestReader::State::Complete) {
        queue << Pending{socket, reader.request()};
        serveNext();
        return;
    }
    qInfo() << "Local signing endpoint: the request is not one JSON object of at most" << DriverRequestReader::maxSize
            << "bytes";
    answer(socket, DriverAnswer::refusedRequest());
}

void DriverService::serveNext()
{
    while (!busy && !queue.isEmpty()) {
        const Pending next = queue.takeFirst();
        if (next.socket && next.socket->state() == QAbstractSocket::ConnectedState)
            begin(next);
    }
}

template <typename Signal, typename Slot>
void DriverService::listen(Signal replySignal, Slot slot)
{
    client->disconnect();
    connect(client.get(), &ZepClient::error, this, &DriverService::onClientError);
    connect(client.get(), replySignal, this, slot);
}

void DriverService::begin(const Pending &pending)
{
    busy = true;
    requester = pending.socket;
    timeLimit->start(requestTimeLimitMs);
    hash = pending.request.hash;
    const bool wellFormed = pending.request.isWellFormed();
    certificate = wellFormed ? CertificateDAO::findBySerial(pending.request.serial) : CertificateDAO();
    // The certificate named exactly, not one whose serial adds leading zeros.
    if (!wellFormed || certificate.serial.compare(pending.request.serial, Qt::CaseInsensitive) != 0) {
        qInfo() << "Local signing endpoint: refused a request without a known serial and a SHA-256 digest";
        finish(DriverAnswer::refusedRequest());
        return;
    }
    client.make();
    listen(qOverload<bool>(&ZepClient::getAmountCreditsFinished), &DriverService::creditResponse);
    client->getAmountCredits(certificate.identifier);
}

void DriverService::creditResponse(bool hasCredit)
{
    if (!client)
        return;
    qInfo() << "CreditResponse: " << hasCredit;
    const QString provider =
        certificate.psc.isEmpty() ? QStringLiteral("OSMIRANDEL_SIGNER") : certificate.psc.toUpper();
    if (hasCredit) {
        listen(qOverload<QString>(&ZepClient::getClientTokenFinished), &DriverService::receiveClientToken);
        client->getClientToken(provider);
        return;
    }
    listen(&ZepClient::driverReleaseCredit, &DriverService::creditResponse);
    connect(client.get(), &ZepClient::creditDeclined, this, &DriverService::onCreditDeclined);
    client->askReleaseCredit(certificate.identifier, true);
}

void DriverService::receiveClientToken(QString accessToken)
{
    qDebug() << "Receive client token";
    qDebug() << "CPF do certificado que vai assinar: " << certificate.identifier;
    qDebug() << "Hash a ser assinado: " << hash;
    listen(qOverload<QString>(&ZepClient::prepareSignerFinished), &DriverService::receiveRegisteredLink);
    // The hash is passed on as the Base64 text the driver sent; decoding served only to check it.
    client->prepareSigner(accessToken, certificate.identifier, hash, RAW);
}

void DriverService::receiveRegisteredLink(QString link)
{
    // The link's query carries the signature's code: the log shows it without.
    qDebug() << "registered link: " << linkForLog(link);
    startSignerFlow(ZepClient::extractCode(link), client->currentHost(), kCompany);
}

void DriverService::startSignerFlow(QString code, QString host, QString company)
{
    client->disconnect(this);
    auto *made = new HSMSignerFlow(code, host, company, true);
    flow = made;
    connect(made, &SignerFlow::erroSigning, this, &DriverService::onSignerFailed);
    connect(made, &SignerFlow::successfullySigned, this, &DriverService::signFinished);
    made->start(certificate, true);
}

void DriverService::signFinished(SignatureResponse signatureResponse)
{
    // finish closes this dialog only for a flow that has not ended, so it is closed here.
    Utils::instance()->closeLoadingDialog();
    finish(DriverAnswer::signedHash(signatureResponse.code, signatureResponse.raw_signature));
}

// The request got as far as the signer flow, so the driver reads code 700, not the 0 of a refusal.
void DriverService::onSignerFailed()
{
    // The flow has shown its own popup.
    finish(DriverAnswer::failedFlow());
}

void DriverService::onClientError(int, Status status)
{
    qDebug() << status.code;
    const FailureText text = FailureTexts::signingEndpoint(status);
    FailureTexts::logUnlistedStatus(text, kTitle, status);
    Utils::instance()->showWarning(text.text(), true, kTitle, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
    finish(DriverAnswer::refusedRequest());
}

void DriverService::onCreditDeclined()
{
    finish(DriverAnswer::refusedRequest());
}

void DriverService::onRequestTimeLimit()
{
    if (!busy)
        return;
    qInfo() << "Local signing endpoint: the request was not answered in time";
    finish(DriverAnswer::failedFlow());
}

void DriverService::finish(const QByteArray &payload)
{
    timeLimit->stop();
    if (flow) {
        flow->disconnect(this);
        if (!flow->hasEnded()) {
            // Its prompts and its progress popup go with it.
            flow->abandon();
            Utils::instance()->closeLoadingDialog();
        }
        flow->deleteLater();
    }
    flow = nullptr;
    // Its question to the user closes with it; it goes once it has
    // delivered the signal being handled.
    client.release();
    const QPointer<QTcpSocket> socket = requester;
    requester = nullptr;
    hash.clear();
    certificate = CertificateDAO();
    busy = false;
    if (socket && !payload.isEmpty())
        answer(socket, payload);
    // The next request starts from the event loop, not inside this one's last signal.
    QMetaObject::invokeMethod(this, "serveNext", Qt::QueuedConnection);
}

void DriverService::answer(QTcpSocket *socket, const QByteArray &payload)
{
    qDebug() << "Payload created: " << payload;
    socket->write(payload);
    // Qt closes the connection after the pending bytes are written, so the payload is not cut. The
    // state change that follows brings the socket to forget.
    socket->disconnectFromHost();
}
