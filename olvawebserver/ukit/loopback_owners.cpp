/*
 * Checks that each loopback address an origin may have used has its listener on the origin's port
 * owned by the effective user id.
 */
#include "ukit/loopback_owners.h"

#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include <unistd.h>

#include "ukit/socket_owner.h"

namespace web {

namespace ip = boost::asio::ip;

bool KernelLoopbackOwners::users_own(const LoopbackOrigin& origin) const
{
    std::vector<ip::address> addresses;
    // Only ipv6 skips IPv4 and only ipv4 skips IPv6; any other host checks both.
    if (origin.host != LoopbackOrigin::ipv6)
        addresses.push_back(ip::address_v4::loopback());
    if (origin.host != LoopbackOrigin::ipv4)
        addresses.push_back(ip::address_v6::loopback());

    const unsigned own_uid = geteuid();
    for (const ip::address& address : addresses) {
        if (listener_owner(address, origin.port) != own_uid)
            return false;
    }
    return true;
}

}  // namespace web
