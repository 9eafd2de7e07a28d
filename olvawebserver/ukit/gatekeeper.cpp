/*
 * Decides admission by comparing the account the kernel reports for a connection with the
 * process's effective uid, and formats peer addresses for the logs. Every refusal passes its
 * optional uid, nullopt included, to refused_accounts_, and a line is logged only when that says
 * it is the first.
 */
#include "ukit/gatekeeper.h"

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

#include "base/logger.h"
#include "ukit/socket_owner.h"

namespace web {

namespace {

constexpr std::size_t kMaxAddressLength = 32;  // "ip:port" as the logs show it

}  // namespace

std::string address_text(const boost::asio::ip::tcp::endpoint& end)
{
    std::string text = end.address().to_string() + ":" + std::to_string(end.port());
    // An IPv6 address with its port can pass 32 characters; the cut bounds the log line.
    if (text.size() > kMaxAddressLength)
        text.resize(kMaxAddressLength);
    return text;
}

void reset_connection(int fd)
{
    // Linger on with a zero timeout makes close() send a reset and drop unsent data instead of a
    // normal close.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

Gatekeeper::Gatekeeper() : own_uid_(geteuid()) {}

bool Gatekeeper::admits(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& ours)
{
    const std::optional<unsigned> owner = peer_account(peer, ours);
    // A nullopt owner equals no uid, so an account that cannot be found is refused.
    if (owner == own_uid_)
        return true;
    if (refused_accounts_.first_refusal(owner)) {
        const std::string address = address_text(peer);
        if (owner)
            logger(1, "userver", "", " connection from %s refused: it belongs to uid %u, not to this service's uid %u",
                   address.c_str(), *owner, own_uid_);
        else
            logger(1, "userver", "", " connection from %s refused: the account at its other end cannot be found",
                   address.c_str());
    }
    return false;
}

}  // namespace web
