// Sockets listening on a loopback port, closed with their object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace olva_test {

// A socket listening on 127.0.0.1:port, or on [::1]:port alone (port 0
// takes a free one); its descriptor, -1 when it cannot listen, and the port
// bound in bound. System calls only: a forked child of a threaded test may
// call it.
inline int listen_on_loopback(bool ipv6, unsigned short port, unsigned short& bound)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        const int on = 1;
        if (fd >= 0)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        address->sin6_port = htons(port);
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(port);
        length = sizeof *address;
    }
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if (fd < 0 || bind(fd, any, length) != 0 || listen(fd, 1) != 0 || getsockname(fd, any, &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

class BusyPort {
public:
    // Listens on 127.0.0.1, or [::1] alone with ipv6; port 0 takes a free
    // one. Throws when it cannot.
    explicit BusyPort(bool ipv6 = false, unsigned short port = 0)
    {
        fd_ = listen_on_loopback(ipv6, port, port_);
        if (fd_ < 0)
            throw std::runtime_error("cannot listen on loopback");
    }
    ~BusyPort() { close(fd_); }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    unsigned short port() const { return port_; }
    // Whether a client has connected: the socket never accepts, so a
    // connection made waits in its backlog.
    bool connection_waiting() const
    {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// Whether this machine has the IPv6 loopback at all.
inline bool have_ipv6_loopback()
{
    unsigned short bound = 0;
    const int fd = listen_on_loopback(true, 0, bound);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// A page server of the user's on both loopback addresses, one port: what a
// "http://localhost:port" page needs to be the user's. Throws when it
// cannot listen.
class BothLoopbacks {
public:
    BothLoopbacks() : v4_(false), v6_(true, v4_.port()) {}
    unsigned short port() const { return v4_.port(); }

private:
    BusyPort v4_;
    BusyPort v6_;
};

// A loopback port that was free a moment ago.
inline unsigned short free_loopback_port()
{
    return BusyPort().port();
}

}  // namespace olva_test
