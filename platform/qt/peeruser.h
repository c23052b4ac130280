#pragma once

#include <QtGlobal>

namespace platform {

// Who holds the other end of a TCP connection on this machine.
enum class TcpPeer {
    CurrentUser, // a process of the current user
    OtherUser,   // a process of another user
    NoProcess,   // no process any more: the kernel finishes the closed socket on its own
    Unknown,     // the kernel could not be asked, or no longer knows that socket
};

// The holder of the other end of a TCP connection, given as this end sees
// it (IPv4 addresses as numbers, 127.0.0.1 = 0x7F000001).
//
// Windows answers it from the owning process of the peer's socket
// (GetExtendedTcpTable, then that process's user); here it is what the
// kernel says of that one socket (sock_diag), or, where that cannot be
// asked, its socket tables (/proc/net/tcp, tcp6): the owner, and whether a
// process still holds it (a socket no process holds has inode 0 and reads
// as root's).
TcpPeer tcpPeer(quint32 localAddress, quint16 localPort, quint32 peerAddress, quint16 peerPort);

} // namespace platform
