// Which accepted connections the service serves: only those whose other end
// belongs to the service's own account, for the user's browser runs as the
// user. The kernel is asked for that one socket (see socket_owner.h) before
// anything is read; another account's connection, or one whose account
// cannot be found, is reset, and each such account is logged once.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "ukit/peer_account.h"

namespace web {

// "ip:port" of an end, as the logs show it.
std::string address_text(const boost::asio::ip::tcp::endpoint& end);

// Ends a connection with a reset: a refused peer gets nothing more, and
// neither end keeps the connection in a closing state.
void reset_connection(int fd);

// Used by one thread at a time.
class Gatekeeper {
public:
    Gatekeeper();

    // Whether the connection from peer to ours, accepted and not read from,
    // is the service's own account's; a refusal is logged the first time
    // its account is refused.
    bool admits(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& ours);

private:
    const unsigned own_uid_;
    RefusedAccounts refused_accounts_;
};

}  // namespace web
