#pragma once

#include <QtGlobal>

namespace platform {

// Whether the other end of a TCP connection on this machine belongs to a
// process of the current user. The connection is given as this end sees
// it (IPv4 addresses as numbers, 127.0.0.1 = 0x7F000001). False when the
// owner cannot be told, also when the peer has already gone.
//
// Windows answers it from the owning process of the peer's socket
// (GetExtendedTcpTable, then that process's user); here it is the owner
// that the kernel names for that one socket (sock_diag), or, where that
// cannot be asked, its socket tables (/proc/net/tcp, tcp6).
bool tcpPeerIsCurrentUser(quint32 localAddress, quint16 localPort, quint32 peerAddress, quint16 peerPort);

} // namespace platform
