// One TCP socket asked of the kernel by its two ends, over netlink socket
// diagnostics (NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY without a dump, no
// cookie): the kernel finds it as it finds the socket for an arriving
// packet, by hash, so the cost does not grow with the machine's sockets.
#pragma once

#include <optional>

#include "ukit/peer_account.h"

namespace web {

// The kernel's answer to one lookup: the socket, as a row of its tables
// would give it (a socket in TIME_WAIT, one that its process has closed, or
// a connection not yet accepted, reads uid 0 and inode 0), or the errno of
// the failure (ENOENT: no such socket, or no diagnostics for TCP at all).
struct DiagAnswer {
    std::optional<SocketRow> socket;
    int error = 0;
};

// The socket that the kernel would hand a packet from remote to local
// arriving on the loopback device: the one connected with exactly these two
// ends, else the listener on local's address (or on a wildcard address that
// takes it) and port; one bound to the loopback device or to none. Two
// v4-mapped ends are looked up among the IPv4 sockets, where a dual-stack
// IPv6 socket connected to an IPv4 address is found as well.
DiagAnswer diag_lookup(const SocketEnd& local, const SocketEnd& remote);

}  // namespace web
