// The reference for a service under a flood of connections: a plain
// listener of one thread in a child process of its own, on 127.0.0.1 and
// [::1] of one port, that answers the user's requests (those that come from
// the user's address) with a small file and resets every other connection
// as soon as it has accepted it. It asks nobody who is at the other end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olva_bench {

class PlainListener {
public:
    // user is the IPv4 address (network order) the user's requests come from.
    explicit PlainListener(in_addr_t user) : user_(user)
    {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof v4;
        const int four = listening(AF_INET, reinterpret_cast<sockaddr*>(&v4), length);
        if (four < 0 || getsockname(four, reinterpret_cast<sockaddr*>(&v4), &length) != 0)
            return;
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = v4.sin_port;
        const int six = listening(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        int stop_pipe[2];
        if (pipe(stop_pipe) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop_pipe[1]);
            serve(four, six, stop_pipe[0]);
            _exit(0);
        }
        close(stop_pipe[0]);
        close(four);
        if (six >= 0)
            close(six);
        stop_ = stop_pipe[1];
        if (pid_ > 0)
            port_ = ntohs(v4.sin_port);
    }

    ~PlainListener()
    {
        if (stop_ >= 0)
            close(stop_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    // The port on both addresses, 0 when it does not listen.
    unsigned short port() const { return port_; }

private:
    static constexpr int kReadTimeoutMs = 1'000;
    static constexpr char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\na small static file\n";

    static int listening(int family, const sockaddr* address, socklen_t length)
    {
        const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd >= 0 && family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (fd < 0 || bind(fd, address, length) != 0 || listen(fd, SOMAXCONN) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }

    // The child: accepts from both sockets until the parent closes the pipe.
    void serve(int four, int six, int stop_in) const
    {
        pollfd waits[] = {{stop_in, POLLIN, 0}, {four, POLLIN, 0}, {six, POLLIN, 0}};
        const nfds_t count = six >= 0 ? 3 : 2;
        for (;;) {
            if (poll(waits, count, -1) < 0)
                continue;
            if (waits[0].revents != 0)
                return;
            for (nfds_t i = 1; i < count; ++i)
                while (waits[i].revents != 0 && take(waits[i].fd)) {
                }
        }
    }

    // Takes one connection; false when none was waiting.
    bool take(int listener) const
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return errno == ECONNABORTED || errno == EINTR;
        if (peer.ss_family == AF_INET && reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr == user_) {
            answer(fd);
            close(fd);
        } else {
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
        }
        return true;
    }

    // Reads the request to its blank line, then answers it.
    static void answer(int fd)
    {
        char request[4096];
        std::size_t have = 0;
        while (have < sizeof request - 1) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kReadTimeoutMs) != 1)
                return;
            const ssize_t n = read(fd, request + have, sizeof request - 1 - have);
            if (n <= 0)
                return;
            have += static_cast<std::size_t>(n);
            request[have] = '\0';
            if (std::strstr(request, "\r\n\r\n"))
                break;
        }
        (void)!send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    }

    in_addr_t user_;
    pid_t pid_ = -1;
    int stop_ = -1;
    unsigned short port_ = 0;
};

}  // namespace olva_bench
