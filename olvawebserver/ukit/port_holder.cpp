#include "ukit/port_holder.h"

#include <cerrno>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "ukit/socket_owner.h"

namespace web {

namespace {

// The user database's name of uid; empty when it has none.
std::string account_name(unsigned uid)
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return rc == 0 && found && found->pw_name ? found->pw_name : "";
}

}  // namespace

std::string port_holder_text(const boost::asio::ip::address& loopback, unsigned short port)
{
    const std::optional<unsigned> holder = listener_owner(loopback, port);
    if (!holder)
        return " (held by an account that cannot be found)";
    const std::string name = account_name(*holder);
    const std::string uid = "uid " + std::to_string(*holder);
    return name.empty() ? " (held by " + uid + ")" : " (held by account " + name + ", " + uid + ")";
}

}  // namespace web
