// Who holds a loopback port that the service could not bind, as the kernel
// tells it, so that the user learns which account's program is in the way.
#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace web {

// " (held by account bob, uid 1001)" for the listener on loopback:port (a
// uid without a name in the user database is named by its number alone),
// or " (held by an account that cannot be found)".
std::string port_holder_text(const boost::asio::ip::address& loopback, unsigned short port);

}  // namespace web
