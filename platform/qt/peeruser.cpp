#include "peeruser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <unistd.h>

namespace {

// One socket of the kernel's table: its two ends and its owner.
struct SocketEntry
{
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 remoteAddress = 0;
    quint16 remotePort = 0;
    uint uid = 0;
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
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        SocketEntry entry;
        bool ok = false;
        entry.uid = fields[7].toUInt(&ok);
        if (ok && parseEnd(fields[1], entry.localAddress, entry.localPort)
            && parseEnd(fields[2], entry.remoteAddress, entry.remotePort))
            entries << entry;
    }
    return entries;
}

} // namespace

namespace platform {

bool tcpPeerIsCurrentUser(quint32 localAddress, quint16 localPort, quint32 peerAddress, quint16 peerPort)
{
    for (const QString &path : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        for (const SocketEntry &entry : socketTable(path)) {
            // The peer's socket: its own end is the peer, its remote end is us.
            if (entry.localAddress == peerAddress && entry.localPort == peerPort && entry.remoteAddress == localAddress
                && entry.remotePort == localPort)
                return entry.uid == uint(geteuid());
        }
    }
    return false;
}

} // namespace platform
