// The kernel's socket tables /proc/net/tcp and /proc/net/tcp6, read for
// the owner of a socket where its socket diagnostics cannot be asked (see
// socket_owner.h): they list every socket of the machine with its two ends,
// its state and its owner's uid, so reading them costs more with every
// socket, and a row may be missed while the tables change under the read.
// The row whose local end is a connection's far end and whose remote end is
// ours names the account at that end; a listener's row names the account
// that takes the connections to its port.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "ukit/first_refusals.h"

namespace web {

// One end of a TCP socket: the address in IPv6 form (an IPv4 address as
// ::ffff:a.b.c.d) and the port.
struct SocketEnd {
    std::array<unsigned char, 16> address{};
    unsigned short port = 0;

    bool operator==(const SocketEnd&) const = default;
};

SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint);

// Whether the end's address is an IPv4 one (::ffff:0:0/96).
bool is_v4_mapped(const SocketEnd& end);

// The kernel's TCP_LISTEN, "0A" in the tables' state column.
inline constexpr unsigned kTcpListen = 10;

// One row of a kernel socket table. A row written for a socket that no
// process holds any more (one closed before we looked) has inode 0.
struct SocketRow {
    SocketEnd local;
    SocketEnd remote;
    unsigned state = 0;
    unsigned uid = 0;
    unsigned long inode = 0;
};

// One line of /proc/net/tcp or /proc/net/tcp6; nothing for the heading and
// for a line that does not read as a row. Addresses are printed as 32-bit
// words in the machine's byte order and ports in hex:
//   "   0: 0100007F:D2C4 0100007F:1F76 01 00000000:00000000 00:00000000 00000000  1000        0 48121 1 ..."
// is 127.0.0.1:53956 to 127.0.0.1:8054 on a little-endian machine, owned by
// uid 1000.
std::optional<SocketRow> parse_socket_row(std::string_view line);

// The uid of the socket, held by a process, whose local end is local and
// whose remote end is remote, found in the table's lines; nothing when no
// such row is there.
std::optional<unsigned> socket_owner(std::istream& table, const SocketEnd& local, const SocketEnd& remote);

// The uid of the listeners, held by processes, that may take a connection
// to local (its address and port) in the tables' lines (tcp then tcp6): on
// that very address, on the IPv4 wildcard (for an IPv4 address) or on the
// IPv6 wildcard, which takes IPv4 connections too unless it is v6-only.
// Nothing when none listens, or when such listeners are of several
// accounts: the tables tell neither v6-only sockets nor the devices that
// sockets are bound to, so which of them takes the connection is not known.
std::optional<unsigned> table_listener_owner(std::istream& tcp, std::istream& tcp6, const SocketEnd& local);

// The account that owns the other end of an accepted connection, read from
// the kernel's tables under the /proc root; nothing when it cannot be found.
std::optional<unsigned> peer_account_from_tables(const boost::asio::ip::tcp::endpoint& peer,
                                                 const boost::asio::ip::tcp::endpoint& ours);

// The account of the listener that takes a connection to address:port, read
// from the kernel's tables under the /proc root; nothing when none listens.
std::optional<unsigned> listener_owner_from_tables(const boost::asio::ip::address& address, unsigned short port);

// The accounts refused so far; an owner that cannot be found counts as one
// more. Shared: connections may be accepted on threads of their own. The
// count not yet logged is logged when the listener that owns it ends.
class RefusedAccounts : public SharedRefusals<std::optional<unsigned>, 256> {
public:
    RefusedAccounts() : SharedRefusals("accounts") {}
};

}  // namespace web
