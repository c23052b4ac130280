#pragma once

#include "dao/certificatedao.h"
#include "flows/driverrequest.h"
#include "flows/hsmsignerflow.h"
#include "network/zepclientowner.h"
#include "records/servicerecords.h"

#include <QAbstractSocket>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The local TCP endpoint of the signing driver (127.0.0.1:6576). Only
// processes of the same user are served, and only while one holds the
// connection's other end. Each connection sends one request
// {"serial", "hash"} and gets one answer, after which it is closed. Requests
// are served one at a time, in the order they arrived: credits, client
// token, registration of the hash, then a cloud signer flow. At most
// maxConnections are held (read, queued or served); more are closed at once.
class DriverService : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 6576;
    // The driver sends one request per signature and waits for its answer:
    // a few at a time. More are closed, so that a flood of connections
    // cannot take the application's descriptors.
    static constexpr int maxConnections = 32;
    // A connection has this long to send its whole request.
    static constexpr int defaultReadTimeoutMs = 10 * 1000;
    // A request has this long to be answered, the provider's page included.
    static constexpr int defaultRequestTimeLimitMs = 5 * 60 * 1000;

    explicit DriverService(QObject *parent = nullptr, quint16 port = defaultPort);
    ~DriverService() override;

    bool isListening() const;
    quint16 serverPort() const;
    // The connections held now.
    int connectionCount() const { return connections.size(); }
    // Tests only: shorter limits.
    void setReadTimeout(int ms) { readTimeoutMs = ms; }
    void setRequestTimeLimit(int ms) { requestTimeLimitMs = ms; }

private slots:
    void onNewConnection();
    void onSocketStateChanged(QAbstractSocket::SocketState socketState);
    void onReadyRead();
    void creditResponse(bool hasCredit);
    void receiveClientToken(QString accessToken);
    void receiveRegisteredLink(QString link);
    void startSignerFlow(QString code, QString host, QString company);
    void signFinished(SignatureResponse signatureResponse);
    void onSignerFailed();
    void onClientError(int code, Status status);
    void onCreditDeclined();
    void onRequestTimeLimit();
    void serveNext();

private:
    struct Pending
    {
        QPointer<QTcpSocket> socket;
        DriverRequest request;
    };

    // Drops every connection of the client's signals, then connects the
    // reply signal to slot and the error signal to onClientError.
    template <typename Signal, typename Slot>
    void listen(Signal replySignal, Slot slot);
    // Takes the request that socket's reader completed or refused.
    void readRequest(QTcpSocket *socket);
    void begin(const Pending &pending);
    // Answers the request in progress (an empty answer: its client left)
    // and goes on with the next one.
    void finish(const QByteArray &answer);
    static void answer(QTcpSocket *socket, const QByteArray &payload);
    void forget(QTcpSocket *socket);

    QTcpServer *server = nullptr;
    QList<QTcpSocket *> connections;
    QPointer<QTcpSocket> requester;
    QString hash;
    CertificateDAO certificate;
    ZepClientOwner client;

    // The readers of the connections whose request is not whole yet.
    QHash<QTcpSocket *, DriverRequestReader> readers;
    QList<Pending> queue;
    bool busy = false;
    // Connections are being closed at the bound; said once until one ends.
    bool refusingBeyondBound = false;
    QPointer<HSMSignerFlow> flow;
    QTimer *timeLimit = nullptr;
    int readTimeoutMs = defaultReadTimeoutMs;
    int requestTimeLimitMs = defaultRequestTimeLimitMs;
};
