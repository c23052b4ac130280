#include "peeruser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <optional>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the kernel says of one socket: its owner, and its inode (0 when no
// process holds it).
struct SocketHolder
{
    uint uid = 0;
    quint64 inode = 0;
};

// One socket of the kernel's table: its two ends and its holder.
struct SocketEntry
{
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 remoteAddress = 0;
    quint16 remotePort = 0;
    SocketHolder holder;
};

// "0100007F:1F90" (IPv4, the address in memory order) or 32 hex digits
// (IPv6, four words in memory order); only IPv4 and IPv4-mapped IPv6
// addresses are taken.
bool parseEnd(const QByteArray &text, quint32 &address, quint16 &port)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 2)
        return false;
    bool ok = false;
    port = quint16(parts[1].toUInt(&ok, 16));
    if (!ok)
        return false;
    const QByteArray &hex = parts[0];
    if (hex.size() == 8) {
        // The kernel prints the address as the machine holds it.
        const quint32 value = quint32(hex.toUInt(&ok, 16));
        uchar bytes[4];
        memcpy(bytes, &value, 4);
        address = qFromBigEndian<quint32>(bytes);
        return ok;
    }
    if (hex.size() != 32)
        return false;
    uchar bytes[16];
    for (int word = 0; word < 4; ++word) {
        const quint32 value = quint32(hex.mid(word * 8, 8).toUInt(&ok, 16));
        if (!ok)
            return false;
        memcpy(bytes + word * 4, &value, 4);
    }
    static const uchar mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(bytes, mapped, 12) != 0)
        return false;
    address = qFromBigEndian<quint32>(bytes + 12);
    return true;
}

QList<SocketEntry> socketTable(const QString &path)
{
    QList<SocketEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    file.readLine(); // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10)
            continue;
        SocketEntry entry;
        bool ok = false;
        bool inodeOk = false;
        entry.holder.uid = fields[7].toUInt(&ok);
        entry.holder.inode = fields[9].toULongLong(&inodeOk);
        if (ok && inodeOk && parseEnd(fields[1], entry.localAddress, entry.localPort)
            && parseEnd(fields[2], entry.remoteAddress, entry.remotePort))
            entries << entry;
    }
    return entries;
}

// The holder of one socket, asked of the kernel by its two ends
// (sock_diag): a lookup of that socket alone.
std::optional<SocketHolder> diagnosedHolder(quint32 ownAddress, quint16 ownPort, quint32 remoteAddress,
                                            quint16 remotePort)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = qToBigEndian(ownPort);
    message.request.id.idiag_dport = qToBigEndian(remotePort);
    message.request.id.idiag_src[0] = qToBigEndian(ownAddress);
    message.request.id.idiag_dst[0] = qToBigEndian(remoteAddress);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<SocketHolder> holder;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) >= 0) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t length = recv(fd, answer, sizeof(answer), 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
        if (length > 0 && NLMSG_OK(reply, size_t(length)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            holder = SocketHolder{found->idiag_uid, found->idiag_inode};
        }
    }
    close(fd);
    return holder;
}

std::optional<SocketHolder> tableHolder(quint32 ownAddress, quint16 ownPort, quint32 remoteAddress, quint16 remotePort)
{
    for (const QString &path : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        for (const SocketEntry &entry : socketTable(path)) {
            if (entry.localAddress == ownAddress && entry.localPort == ownPort && entry.remoteAddress == remoteAddress
                && entry.remotePort == remotePort)
                return entry.holder;
        }
    }
    return std::nullopt;
}

} // namespace

namespace platform {

TcpPeer tcpPeer(quint32 localAddress, quint16 localPort, quint32 peerAddress, quint16 peerPort)
{
    // The peer's socket: its own end is the peer, its remote end is us.
    std::optional<SocketHolder> holder = diagnosedHolder(peerAddress, peerPort, localAddress, localPort);
    // Without the kernel's socket diagnosis: its socket tables, read whole.
    if (!holder)
        holder = tableHolder(peerAddress, peerPort, localAddress, localPort);
    if (!holder)
        return TcpPeer::Unknown;
    // Closed by its process and left to the kernel: the owner named then may
    // be root, whoever it was.
    if (holder->inode == 0)
        return TcpPeer::NoProcess;
    return holder->uid == uint(geteuid()) ? TcpPeer::CurrentUser : TcpPeer::OtherUser;
}

} // namespace platform
