/*
 * Builds the note naming who holds a loopback port: the listener's uid from listener_owner, plus
 * the account name whenever platform::accountName returns a non-empty one.
 */
#include "ukit/port_holder.h"

#include <optional>

#include "base/platform/paths.h"
#include "ukit/socket_owner.h"

namespace web {

std::string port_holder_text(const boost::asio::ip::address& loopback, unsigned short port)
{
    const std::optional<unsigned> holder = listener_owner(loopback, port);
    if (!holder)
        return " (held by an account that cannot be found)";
    const std::string name = platform::accountName(*holder);
    const std::string uid = "uid " + std::to_string(*holder);
    return name.empty() ? " (held by " + uid + ")" : " (held by account " + name + ", " + uid + ")";
}

}  // namespace web
