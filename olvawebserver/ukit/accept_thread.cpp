#include "ukit/accept_thread.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logger.h"

namespace web {

namespace {

// Connections taken from one socket before the other gets its turn: a
// flood on one address does not starve the other.
constexpr int kAcceptBatch = 64;
// After a failed accept (no file descriptors left, say) before the next try.
constexpr int kAcceptRetryMs = 100;

// The failures of accept that belong to the one connection it was taking
// (the peer gave up, or the network went away under it): the next
// connection is taken at once.
bool is_connection_failure(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// Whether the peer has already reset the accepted connection: a flood's
// connections often are, by the time they are taken, and there is no one
// left to ask about or to serve.
bool already_reset(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0;
}

}  // namespace

AcceptedSocket::~AcceptedSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

int AcceptedSocket::release()
{
    return std::exchange(fd_, -1);
}

AcceptThread::AcceptThread(std::vector<ListeningSocket> sockets, HandOver hand_over)
    : sockets_(std::move(sockets)), hand_over_(std::move(hand_over))
{
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        logger(1, "userver", "", " no accepting thread: eventfd: %s", std::strerror(errno));
        return;
    }
    try {
        thread_ = std::thread(&AcceptThread::run, this);
    } catch (const std::system_error& e) {
        logger(1, "userver", "", " no accepting thread: %s", e.what());
    }
}

AcceptThread::~AcceptThread()
{
    stop();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

void AcceptThread::stop()
{
    stopping_.store(true);
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
}

void AcceptThread::run()
{
    std::vector<pollfd> waits{{wake_fd_, POLLIN, 0}};
    for (const ListeningSocket& each : sockets_)
        waits.push_back({each.fd, POLLIN, 0});
    while (!stopping_.load()) {
        bool failed = false;
        if (poll(waits.data(), waits.size(), -1) < 0) {
            failed = errno != EINTR;
            if (failed)
                logger(2, "userver", "", " accept: poll: %s", std::strerror(errno));
        } else {
            for (std::size_t i = 0; i < sockets_.size() && !stopping_.load(); ++i)
                if (waits[i + 1].revents != 0 && !accept_batch(sockets_[i]))
                    failed = true;
        }
        // Waits for the stop alone: the sockets still hold their
        // connections, and asking at once would only fail again.
        if (failed)
            poll(waits.data(), 1, kAcceptRetryMs);
    }
}

bool AcceptThread::accept_batch(const ListeningSocket& at)
{
    for (int taken = 0; taken < kAcceptBatch && !stopping_.load(); ++taken) {
        boost::asio::ip::tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        const int fd = accept4(at.fd, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (is_connection_failure(errno))
                continue;
            logger(2, "userver", "", " accept: %s", std::strerror(errno));
            return false;
        }
        peer.resize(length);
        AcceptedSocket accepted(fd, peer);
        if (already_reset(fd))
            continue;
        // An exception leaving this thread would end the program: it costs
        // the one connection, closed with accepted (or with the hand-over's
        // copy of it), and the thread goes on.
        try {
            if (gatekeeper_.admits(peer, at.local))
                hand_over_(std::move(accepted));
            else
                reset_connection(accepted.release());
        } catch (const std::exception& e) {
            logger(2, "userver", "", " accept: connection dropped: %s", e.what());
        }
    }
    return true;
}

}  // namespace web
