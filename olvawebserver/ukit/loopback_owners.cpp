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
    if (own_port_ != 0 && origin.port == own_port_)
        return true;
    std::vector<ip::address> addresses;
    if (origin.host != LoopbackOrigin::ipv6)
        addresses.push_back(ip::address_v4::loopback());
    if (origin.host != LoopbackOrigin::ipv4)
        addresses.push_back(ip::address_v6::loopback());

    const unsigned own_uid = geteuid();
    bool listened = false;
    for (const ip::address& address : addresses) {
        const std::optional<unsigned> owner = listener_owner(address, origin.port);
        if (owner && *owner != own_uid)
            return false;
        listened = listened || owner.has_value();
    }
    return listened;
}

}  // namespace web
