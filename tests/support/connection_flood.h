// Another account's flood of connections to a loopback port: batches of
// non-blocking connects to both loopback addresses, each batch reset after
// a short pause, as fast as one process goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace olva_test {

inline constexpr int kFloodBatch = 200;
inline constexpr int kFloodBatchPauseMs = 2;

// Floods 127.0.0.1:port and [::1]:port, half the batch each, until stop_in
// reads its end (closed, or a byte); the number of connections opened.
// ready, when not negative, gets one byte once the first batch is out.
// System calls only: a forked child of a threaded process runs it.
inline long flood_in_batches(unsigned short port, int stop_in, int ready = -1)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    long opened = 0;
    int batch[kFloodBatch];
    for (;;) {
        for (int i = 0; i < kFloodBatch; ++i) {
            const bool six = i % 2 == 1;
            batch[i] = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (batch[i] < 0)
                continue;
            const int done = six ? connect(batch[i], reinterpret_cast<const sockaddr*>(&v6), sizeof v6)
                                 : connect(batch[i], reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
            if (done == 0 || errno == EINPROGRESS)
                ++opened;
        }
        if (ready >= 0) {
            const char byte = 1;
            (void)!write(ready, &byte, 1);
            ready = -1;
        }
        pollfd p{stop_in, POLLIN, 0};
        const bool stop = poll(&p, 1, kFloodBatchPauseMs) != 0;
        // A reset, not a close in turn: nothing lingers between batches.
        const linger reset{1, 0};
        for (const int fd : batch) {
            if (fd < 0)
                continue;
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
        }
        if (stop)
            return opened;
    }
}

}  // namespace olva_test
