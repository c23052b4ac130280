/*
 * Lets the process that holds a file lock be the primary and turns later starts into its clients
 * over a local socket. The constructor hashes the application's identity into a key, picks a
 * private directory and tries the lock. With the lock, startPrimary listens; if another process
 * has it, this one takes a number, connects and says hello. sendMessage then sends a frame and
 * waits for the ack that readFrames writes in the primary. The lock decides the role, not the
 * socket file, so the lock's descriptor must stay open as long as the primary lives.
 */
#include "singleapplication.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QtEndian>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Frame: "OSM1", kind, instance id, payload length (big-endian 32-bit each),
// then the payload. The primary answers each message frame with one ack byte.
constexpr char kMagic[4] = {'O', 'S', 'M', '1'};
// Four magic bytes and three 32-bit fields, at offsets 0, 4, 8 and 12.
constexpr int kHeaderSize = 16;
constexpr quint32 kKindHello = 1;
constexpr quint32 kKindMessage = 2;
constexpr char kAck = 0x06;
// Both ends check it: sendMessage refuses a larger message and readFrames drops the connection. It
// also keeps header plus length within an int.
constexpr quint32 kMaxPayload = 4u * 1024u * 1024u;

// A 5-byte message from instance 2 becomes 21 bytes: the magic, then 2, 2 and 5, then the payload.
// The payload's size must fit 32 bits, which sendMessage checks first.
QByteArray frame(quint32 kind, quint32 instanceId, const QByteArray &payload)
{
    QByteArray out(kHeaderSize, '\0');
    std::memcpy(out.data(), kMagic, 4);
    qToBigEndian<quint32>(kind, out.data() + 4);
    qToBigEndian<quint32>(instanceId, out.data() + 8);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), out.data() + 12);
    return out + payload;
}

// The kernel supplies these ids for a connected Unix socket, so they do not depend on anything the
// peer sends. uid and pid are written only on success.
bool peerCredentials(qintptr fd, uid_t *uid, pid_t *pid)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    *uid = cred.uid;
    *pid = cred.pid;
    return true;
}

// A directory owned by us that nobody else can enter; made when missing.
bool ensurePrivateDir(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
    // directory of ours.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep the
// flock alive after this process ended.
int openPrivateFile(const QByteArray &path)
{
    return ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

QByteArray readAllFd(int fd)
{
    QByteArray text;
    char buf[64];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof(buf), at)) > 0) {
        text.append(buf, static_cast<int>(n));
        at += n;
    }
    return text;
}

// Truncating first keeps old digits from surviving: 99 written over 1234 would otherwise read
// 9934. A reader that comes between the two steps sees an empty file.
void replaceFdContent(int fd, const QByteArray &text)
{
    if (::ftruncate(fd, 0) != 0)
        return;
    if (::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0) != text.size())
        qWarning("SingleApplication: could not write the instance file");
}

} // namespace

class SingleApplicationPrivate
{
public:
    explicit SingleApplicationPrivate(SingleApplication *q) : q(q) {}
    ~SingleApplicationPrivate();

    QString chooseDir(const QByteArray &key);
    void startPrimary();
    bool connectToPrimary(int timeoutMs);
    quint32 nextInstanceId();
    void acceptConnections();
    void readFrames(QLocalSocket *socket);

    SingleApplication *q;
    SingleApplication::Options options;
    // Stays true when the instance runs alone; the constructor clears it only when another process
    // holds the lock.
    bool primary = true;
    quint32 instanceId = 0;
    // In a secondary, first the number read from the lock file, then the listener's pid once
    // connected; -1 while unknown.
    qint64 primaryPid = -1;
    QByteArray key;
    QString dir;
    QString socketPath;
    int lockFd = -1;
    QLocalServer *server = nullptr;
    QLocalSocket *client = nullptr;
    // Received bytes that do not yet make a whole frame, by connection. readFrames ignores a
    // socket without an entry here.
    QHash<QLocalSocket *, QByteArray> pending;
};

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    delete client;
    // Closing the sockets below emits their signals; nobody must act on them now.
    for (auto it = pending.keyBegin(); it != pending.keyEnd(); ++it)
        QObject::disconnect(*it, nullptr, q, nullptr);
    pending.clear();
    // The socket file goes before the lock, so a successor's socket is never removed.
    if (server)
        server->close();
    delete server;
    if (lockFd >= 0)
        ::close(lockFd);
}

QString SingleApplicationPrivate::chooseDir(const QByteArray &key)
{
    QList<QByteArray> candidates;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        candidates << runtime + "/osmirandel";
    candidates << "/tmp/osmirandel-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));

    for (const QByteArray &candidate : candidates) {
        const QByteArray sock = candidate + '/' + key + ".sock";
        // The file name adds 30 characters: a slash, 24 hex digits and ".sock". With the 108 bytes
        // Linux gives sun_path, terminator included, the directory may have at most 77.
        if (sock.size() >= static_cast<int>(sizeof(sockaddr_un::sun_path)))
            continue;
        if (ensurePrivateDir(candidate))
            return QFile::decodeName(candidate);
    }
    return QString();
}

quint32 SingleApplicationPrivate::nextInstanceId()
{
    // A counter beside the lock, bumped under its own short lock.
    const int fd = openPrivateFile(QFile::encodeName(dir) + '/' + key + ".count");
    if (fd < 0)
        return 1;
    quint32 id = 1;
    // Reading and writing under one lock keeps two simultaneous starts from both turning 7 into 8.
    if (::flock(fd, LOCK_EX) == 0) {
        bool ok = false;
        const quint32 last = readAllFd(fd).trimmed().toUInt(&ok);
        // An empty or unreadable count starts at 1, and so does the one after 0xfffffffe, so that
        // 0 remains the primary's number.
        id = ok && last < 0xfffffffeu ? last + 1 : 1;
        replaceFdContent(fd, QByteArray::number(id));
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return id;
}

// Call it only with the lock held: it overwrites the recorded pid and removes the socket file,
// which would cut off a living primary.
void SingleApplicationPrivate::startPrimary()
{
    primary = true;
    instanceId = 0;
    primaryPid = QCoreApplication::applicationPid();
    replaceFdContent(lockFd, QByteArray::number(primaryPid));

    // A primary that died left its socket file behind; we hold the lock now.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer();
    // Has to come before listen, which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        qWarning() << "SingleApplication: cannot listen on" << socketPath << server->errorString();
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, q, [this] { acceptConnections(); });
}

void SingleApplicationPrivate::acceptConnections()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        uid_t uid = 0;
        pid_t pid = 0;
        if (!peerCredentials(socket->socketDescriptor(), &uid, &pid) || uid != ::geteuid()) {
            qWarning() << "SingleApplication: refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        pending.insert(socket, QByteArray());
        QPointer<QLocalSocket> guard(socket);
        QObject::connect(socket, &QLocalSocket::readyRead, q, [this, guard] {
            if (guard)
                readFrames(guard);
        });
        QObject::connect(socket, &QLocalSocket::disconnected, q, [this, guard] {
            if (!guard)
                return;
            // Bytes that arrived just before the peer closed are still taken, so a secondary that
            // says hello and exits at once is noticed.
            readFrames(guard);
            pending.remove(guard);
            guard->deleteLater();
        });
        // Data that came in before readyRead was connected might raise no further signal.
        if (socket->bytesAvailable() > 0)
            readFrames(socket);
    }
}

// Cuts the buffered stream into frames. A message is acknowledged when it leaves the buffer,
// before any slot sees it, so the ack means received, not handled.
void SingleApplicationPrivate::readFrames(QLocalSocket *socket)
{
    auto it = pending.find(socket);
    if (it == pending.end())
        return;
    it->append(socket->readAll());

    QList<QPair<quint32, QByteArray>> messages;
    bool hello = false;
    QByteArray &buffer = *it;
    while (buffer.size() >= kHeaderSize) {
        const char *head = buffer.constData();
        const quint32 kind = qFromBigEndian<quint32>(head + 4);
        const quint32 id = qFromBigEndian<quint32>(head + 8);
        const quint32 length = qFromBigEndian<quint32>(head + 12);
        // Checked as soon as the header is there, so a wrong length is not waited for and the
        // casts to int below stay in range.
        if (std::memcmp(head, kMagic, 4) != 0 || (kind != kKindHello && kind != kKindMessage) || length > kMaxPayload) {
            qWarning("SingleApplication: dropped a connection with a malformed message");
            pending.erase(it);
            socket->abort();
            socket->deleteLater();
            return;
        }
        // A header announcing 100 bytes waits until 116 are buffered; the part already here stays
        // in pending for the next call.
        if (buffer.size() < kHeaderSize + static_cast<int>(length))
            break;
        if (kind == kKindHello) {
            hello = true;
        } else {
            messages.append({id, buffer.mid(kHeaderSize, static_cast<int>(length))});
            socket->write(&kAck, 1);
        }
        buffer.remove(0, kHeaderSize + static_cast<int>(length));
    }
    if (!messages.isEmpty())
        socket->flush();

    // Signals last: a slot may run a nested event loop that touches this socket.
    if (hello && options.testFlag(SingleApplication::SecondaryNotification))
        emit q->instanceStarted();
    // From the first signal on, neither it nor buffer may be used: a slot can change pending and
    // so invalidate both.
    for (const auto &message : qAsConst(messages))
        emit q->receivedMessage(message.first, message.second);
}

// Keeps a connection that is still open; otherwise makes a new socket and retries about every 10
// ms until the deadline. Even a timeout of 0 gets one attempt.
bool SingleApplicationPrivate::connectToPrimary(int timeoutMs)
{
    if (socketPath.isEmpty())
        return false;
    if (client && client->state() == QLocalSocket::ConnectedState)
        return true;
    delete client;
    client = new QLocalSocket();

    // The primary may hold the lock a moment before it listens.
    QDeadlineTimer deadline(qMax(timeoutMs, 0));
    for (;;) {
        client->connectToServer(socketPath);
        if (client->waitForConnected(qMax(1, static_cast<int>(deadline.remainingTime()))))
            break;
        client->abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }

    uid_t uid = 0;
    pid_t pid = 0;
    // The check works in both directions: the listener must also belong to this user before
    // anything is sent to it.
    if (!peerCredentials(client->socketDescriptor(), &uid, &pid) || uid != ::geteuid()) {
        qWarning("SingleApplication: the instance socket belongs to another user");
        client->abort();
        return false;
    }
    primaryPid = pid;
    return true;
}

SingleApplication::SingleApplication(int &argc, char **argv, bool allowSecondary, Options options, int timeoutMs)
    : QApplication(argc, argv), d(new SingleApplicationPrivate(this))
{
    d->options = options;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The zero byte ends each part, so that "ab", "c" and "a", "bc" do not hash alike.
    const auto add = [&hash](const QString &part) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArray(1, '\0'));
    };
    add(applicationName());
    add(organizationName());
    add(organizationDomain());
    if (!options.testFlag(ExcludeAppVersion))
        add(applicationVersion());
    if (!options.testFlag(ExcludeAppPath))
        add(applicationFilePath());
    d->key = hash.result().left(12).toHex();

    d->dir = d->chooseDir(d->key);
    // No lock and no socket from here: primary keeps its default of true, and the empty socketPath
    // makes connectToPrimary give up at once.
    if (d->dir.isEmpty()) {
        qWarning("SingleApplication: no private directory for the instance socket; running alone");
        d->primaryPid = applicationPid();
        return;
    }
    const QByteArray base = QFile::encodeName(d->dir) + '/' + d->key;
    d->socketPath = QFile::decodeName(base + ".sock");

    d->lockFd = openPrivateFile(base + ".lock");
    if (d->lockFd < 0) {
        qWarning("SingleApplication: cannot open the instance lock; running alone");
        d->primaryPid = applicationPid();
        d->socketPath.clear();
        return;
    }
    // LOCK_NB answers at once instead of waiting for the primary to end. On success lockFd stays
    // open, since closing it would release the lock.
    if (::flock(d->lockFd, LOCK_EX | LOCK_NB) == 0) {
        d->startPrimary();
        return;
    }
    // Saved before qWarning, which may change errno.
    const int lockError = errno;
    if (lockError != EWOULDBLOCK) {
        qWarning("SingleApplication: cannot take the instance lock; running alone");
        ::close(d->lockFd);
        d->lockFd = -1;
        d->primaryPid = applicationPid();
        d->socketPath.clear();
        return;
    }

    d->primary = false;
    bool ok = false;
    // flock does not keep others from reading, so the pid is available while the primary holds the
    // lock. An empty file, from a primary that has not written yet, gives -1.
    const qint64 recorded = readAllFd(d->lockFd).trimmed().toLongLong(&ok);
    ::close(d->lockFd);
    d->lockFd = -1;
    d->primaryPid = ok ? recorded : -1;
    d->instanceId = d->nextInstanceId();

    if (d->connectToPrimary(timeoutMs)) {
        d->client->write(frame(kKindHello, d->instanceId, QByteArray()));
        // The hello must leave Qt's buffer before the exit below.
        d->client->waitForBytesWritten(qMax(1, timeoutMs));
    }
    // Exits with success even when the primary could not be reached.
    if (!allowSecondary) {
        if (d->client)
            d->client->disconnectFromServer();
        ::exit(EXIT_SUCCESS);
    }
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isPrimary() const
{
    return d->primary;
}

bool SingleApplication::isSecondary() const
{
    return !d->primary;
}

quint32 SingleApplication::instanceId() const
{
    return d->instanceId;
}

qint64 SingleApplication::primaryPid() const
{
    return d->primaryPid;
}

QString SingleApplication::socketPath() const
{
    return d->socketPath;
}

bool SingleApplication::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (d->primary || static_cast<quint64>(message.size()) > kMaxPayload)
        return false;
    // One deadline covers connecting, writing and the ack, so the steps share timeoutMs.
    QDeadlineTimer deadline(qMax(timeoutMs, 0));
    if (!d->connectToPrimary(static_cast<int>(deadline.remainingTime())))
        return false;

    QLocalSocket *socket = d->client;
    socket->write(frame(kKindMessage, d->instanceId, message));
    while (socket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket->waitForBytesWritten(qMax(1, static_cast<int>(deadline.remainingTime()))))
            return false;
    }
    // The primary answers from its event loop, so a busy one can let this time out after the
    // message was sent: false means unconfirmed, not undelivered.
    while (socket->bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket->waitForReadyRead(qMax(1, static_cast<int>(deadline.remainingTime()))))
            return false;
    }
    char ack = 0;
    return socket->read(&ack, 1) == 1 && ack == kAck;
}
