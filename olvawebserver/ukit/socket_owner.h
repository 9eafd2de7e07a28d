// Which account owns a loopback socket. Another account on the same machine
// reaches the listener as easily as the user's browser does, and could read
// and delete the user's recordings, change the settings and hold every
// connection slot; and it could listen on a loopback port that a page of
// the user's browser then comes from. The kernel is asked for that one
// socket by its two ends over its socket diagnostics (an exact lookup, see
// socket_diag.h), so the cost does not grow with the machine's sockets and
// no socket is missed while others come and go. Where the kernel refuses
// such questions (no netlink socket diagnostics, as in some sandboxes), its
// socket tables under the /proc root are read instead (peer_account.h),
// which is said once in the log; which of the two serves is decided at a
// process's first lookup (a forked child decides again), by looking up a
// listener of our own. Any thread may look up.
#pragma once

#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace web {

// The account that owns the other end of an accepted connection: the
// socket, held by a process, whose local end is peer and whose remote end
// is ours. Nothing when there is none: a client socket already closed, or
// in TIME_WAIT, is no one's.
std::optional<unsigned> peer_account(const boost::asio::ip::tcp::endpoint& peer,
                                     const boost::asio::ip::tcp::endpoint& ours);

// The account of the listener that would take a connection to
// loopback:port (127.0.0.1 or ::1): one on that address or on a wildcard
// address that takes it (an IPv6 wildcard that is not v6-only takes IPv4
// connections too). Nothing when none listens.
std::optional<unsigned> listener_owner(const boost::asio::ip::address& loopback, unsigned short port);

// With true, every lookup reads the socket tables under
// platform::paths().procRoot() and the kernel's socket diagnostics, which
// know nothing of tables a test writes, are not asked; false restores the
// usual choice. Any thread may set it.
void setSocketTablesOnly(bool only);

}  // namespace web
