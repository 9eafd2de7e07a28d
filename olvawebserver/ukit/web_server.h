// The listener and its connections on one io_context, run by the web
// thread: HTTP/1.1 with keep-alive, WebSocket upgrades on any path, plain or
// TLS. It binds its port on both loopback addresses (127.0.0.1 and [::1])
// and nothing else; a thread of its own accepts and resets at once a
// connection whose other end belongs to another account of the machine
// (see gatekeeper.h), and hands the rest to the web thread. A request whose
// Host header names anything but the loopback is refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ukit/web_connection.h"

namespace web {

class Listener;

// Open connections at most (plain HTTP and WebSocket together, and those
// accepted that the web thread has not taken yet); a new one beyond it is
// closed at once while the open ones are served.
inline constexpr std::size_t kMaxConnections = 512;

struct TlsFiles {
    std::string certificate;  // PEM certificate chain
    std::string private_key;  // PEM private key
};

class WebServer {
public:
    WebServer(boost::asio::io_context& ioc, WebEvents& events);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds port on 127.0.0.1 and on [::1] (0 picks a port free on both;
    // a machine without IPv6 gets 127.0.0.1 alone, logged) and starts
    // accepting; with tls, every connection speaks TLS with the given
    // files. Returns false with the reason in error, "[::1]:8054: Address
    // already in use (held by account bob, uid 1001)" say.
    bool listen(unsigned short port, const TlsFiles* tls, std::string& error);
    // The bound port, 0 when not listening.
    unsigned short port() const;
    // Stops accepting and waits for the accepting thread to end. Open
    // connections end with the io_context.
    void close();

private:
    boost::asio::io_context& ioc_;
    WebEvents& events_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace web
