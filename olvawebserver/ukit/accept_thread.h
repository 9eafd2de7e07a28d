// The thread that takes connections off the listening sockets, so that a
// flood of connections from another account costs what accepting and
// resetting them costs and never waits behind the web thread's work, nor
// holds up the user's connections there. It only accepts, asks the
// gatekeeper and hands the user's connections over; all HTTP and WebSocket
// work stays on the web thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "ukit/gatekeeper.h"

namespace web {

// An accepted connection on its way to the web thread: the socket is
// closed with this object unless someone takes it.
class AcceptedSocket {
public:
    AcceptedSocket(int fd, const boost::asio::ip::tcp::endpoint& peer) : fd_(fd), peer_(peer) {}
    ~AcceptedSocket();
    AcceptedSocket(AcceptedSocket&& other) noexcept : fd_(other.fd_), peer_(other.peer_) { other.fd_ = -1; }
    AcceptedSocket& operator=(AcceptedSocket&&) = delete;

    int native_handle() const { return fd_; }
    // The descriptor, no longer closed by this object.
    int release();
    const boost::asio::ip::tcp::endpoint& peer() const { return peer_; }

private:
    int fd_;
    boost::asio::ip::tcp::endpoint peer_;
};

// One listening socket, non-blocking, and the address it is bound to.
struct ListeningSocket {
    int fd;
    boost::asio::ip::tcp::endpoint local;
};

class AcceptThread {
public:
    using HandOver = std::function<void(AcceptedSocket)>;

    // Starts accepting on the sockets, which stay the caller's and must
    // stay open until stop(); hand_over gets each admitted connection, on
    // the accepting thread (an exception it throws is logged and closes that
    // connection alone). A thread that cannot start is logged, and
    // started() says so.
    AcceptThread(std::vector<ListeningSocket> sockets, HandOver hand_over);
    ~AcceptThread();
    AcceptThread(const AcceptThread&) = delete;
    AcceptThread& operator=(const AcceptThread&) = delete;

    bool started() const { return thread_.joinable(); }
    // Wakes the thread, waits until it has ended; nothing is accepted after.
    void stop();

private:
    void run();
    // Accepts from one socket until it has none waiting, or a batch is
    // done; false when accepting failed and should wait before the next try.
    bool accept_batch(const ListeningSocket& at);

    const std::vector<ListeningSocket> sockets_;
    const HandOver hand_over_;
    Gatekeeper gatekeeper_;  // the accepting thread's alone
    int wake_fd_ = -1;       // an eventfd: written by stop()
    std::atomic<bool> stopping_{false};  // set by stop(), read by the thread
    std::thread thread_;
};

}  // namespace web
