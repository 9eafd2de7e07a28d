#include "ukit/web_server.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <unistd.h>

#include "base/logger.h"
#include "ukit/accept_thread.h"
#include "ukit/gatekeeper.h"
#include "ukit/port_holder.h"
#include "ukit/web_sessions.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The ordinary ends of a connection are not worth a log line.
bool is_ordinary_end(const beast::error_code& ec)
{
    return ec == asio::error::operation_aborted || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::error::timeout ||
           ec == beast::websocket::error::closed || ec == http::error::end_of_stream ||
           ec == asio::ssl::error::stream_truncated;
}

}  // namespace

void fail(const beast::error_code& ec, const char* what)
{
    if (!is_ordinary_end(ec))
        logger(2, "userver", "", " %s: %s", what, ec.message().c_str());
}

namespace {

// Binds the acceptor to endpoint and listens, non-blocking for the
// accepting thread; the error as "ip:port: why", and for a port taken, who
// holds it.
beast::error_code bind_and_listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::string& error)
{
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restart bind while the last run's connections sit in
    // TIME_WAIT; on Linux it never lets two listeners share the port.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // [::1] alone: the IPv4 loopback has a socket of its own.
    if (!ec && endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
        acceptor.native_non_blocking(true, ec);
    if (ec) {
        const std::string address = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                                : endpoint.address().to_string();
        error = address + ":" + std::to_string(endpoint.port()) + ": " + ec.message();
        if (ec == asio::error::address_in_use)
            error += port_holder_text(endpoint.address(), endpoint.port());
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

// The errors that say the machine has no IPv6 loopback at all.
bool no_ipv6_here(const beast::error_code& ec)
{
    return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

// A free port of 127.0.0.1 may be taken on [::1]: so many tries at a pair.
constexpr int kFreePortTries = 8;

}  // namespace

// The listening sockets, the thread that accepts from them, and the web
// thread's side of the connections it hands over.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& ioc, WebEvents& events, std::shared_ptr<asio::ssl::context> tls)
        : ioc_(ioc), events_(events), tls_(std::move(tls))
    {
    }

    ~Listener() { close(); }

    // Listens on port of 127.0.0.1 and of [::1], so that no other account
    // can take the other loopback address and answer for the service:
    // browsers try [::1] first for "localhost". A machine without IPv6
    // is served on 127.0.0.1 alone. Port 0 picks a port free on both.
    bool open(unsigned short port, std::string& error)
    {
        for (int tries = port == 0 ? kFreePortTries : 1; tries > 0; --tries) {
            close();
            tcp::acceptor v4(ioc_);
            if (bind_and_listen(v4, {asio::ip::address_v4::loopback(), port}, error))
                return false;
            keep(v4);
            tcp::acceptor v6(ioc_);
            const unsigned short bound = sockets_.front().local.port();
            const beast::error_code ec = bind_and_listen(v6, {asio::ip::address_v6::loopback(), bound}, error);
            if (!ec) {
                keep(v6);
            } else if (no_ipv6_here(ec)) {
                logger(1, "userver", "", " no IPv6 loopback on this machine (%s): listening on 127.0.0.1 only",
                       error.c_str());
                error.clear();
            } else if (ec == asio::error::address_in_use && tries > 1) {
                continue;
            } else {
                close();
                return false;
            }
            return start_accepting(error);
        }
        return false;
    }

    unsigned short port() const { return sockets_.empty() ? 0 : sockets_.front().local.port(); }

    // The accepting thread ends before its sockets close. A connection it
    // handed over that the web thread has not taken yet is closed unserved
    // once this listener is gone.
    void close()
    {
        accepting_.reset();
        for (const ListeningSocket& each : sockets_)
            ::close(each.fd);
        sockets_.clear();
    }

private:
    // Takes the listening socket out of the io_context: the web thread is
    // not woken by the connections that the accepting thread takes.
    void keep(tcp::acceptor& acceptor)
    {
        beast::error_code ec;
        const tcp::endpoint local = acceptor.local_endpoint(ec);
        sockets_.push_back({acceptor.release(ec), local});
    }

    bool start_accepting(std::string& error)
    {
        accepting_ = std::make_unique<AcceptThread>(
            sockets_, [this, self = weak_from_this()](AcceptedSocket accepted) { admit(self, std::move(accepted)); });
        if (accepting_->started())
            return true;
        error = "no thread to accept connections";
        close();
        return false;
    }

    // On the accepting thread, which alone takes slots: a connection
    // counts as open from here, so that those the web thread has not taken
    // yet (it is busy, or stopped) hold no more descriptors than the limit
    // allows. Refused at once, so that the clients already in are served.
    void admit(const std::weak_ptr<Listener>& self, AcceptedSocket accepted)
    {
        if (open_connections_->load() >= kMaxConnections) {
            if (!full_)
                logger(1, "userver", "", " %zu connections open: new ones are refused, %s first",
                       open_connections_->load(), address_text(accepted.peer()).c_str());
            full_ = true;
            return;
        }
        full_ = false;
        ConnectionSlot slot(open_connections_);
        asio::post(ioc_, [self, accepted = std::move(accepted), slot = std::move(slot)]() mutable {
            if (const std::shared_ptr<Listener> listener = self.lock())
                listener->serve(std::move(accepted), std::move(slot));
        });
    }

    // On the web thread: a connection of the service's own account.
    void serve(AcceptedSocket accepted, ConnectionSlot slot)
    {
        tcp::socket socket(ioc_);
        beast::error_code ec;
        socket.assign(accepted.peer().protocol(), accepted.native_handle(), ec);
        if (ec)
            return fail(ec, "accept");
        accepted.release();
        // Replies and frames are small and whole: each goes out at once,
        // never held back for the peer's acknowledgement of the last.
        socket.set_option(tcp::no_delay(true), ec);
        const std::string address = address_text(accepted.peer());
        if (tls_)
            start_tls_session(std::move(socket), *tls_, events_, address, std::move(slot));
        else
            start_plain_session(std::move(socket), events_, address, std::move(slot));
    }

    asio::io_context& ioc_;
    std::vector<ListeningSocket> sockets_;  // 127.0.0.1, then [::1] where there is one; ours to close
    std::unique_ptr<AcceptThread> accepting_;
    WebEvents& events_;
    std::shared_ptr<asio::ssl::context> tls_;  // shared with the TLS streams
    std::shared_ptr<std::atomic<std::size_t>> open_connections_ = std::make_shared<std::atomic<std::size_t>>(0);
    // Accepting thread only: the last connection was refused, so the next
    // refusal is logged only after one got in.
    bool full_ = false;
};

WebServer::WebServer(asio::io_context& ioc, WebEvents& events) : ioc_(ioc), events_(events) {}

WebServer::~WebServer()
{
    close();
}

bool WebServer::listen(unsigned short port, const TlsFiles* tls, std::string& error)
{
    close();
    std::shared_ptr<asio::ssl::context> context;
    if (tls) {
        context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
        beast::error_code ec;
        context->use_certificate_chain_file(tls->certificate, ec);
        if (ec) {
            error = "certificate " + tls->certificate + ": " + ec.message();
            return false;
        }
        context->use_private_key_file(tls->private_key, asio::ssl::context::pem, ec);
        if (ec) {
            error = "private key " + tls->private_key + ": " + ec.message();
            return false;
        }
    }
    auto listener = std::make_shared<Listener>(ioc_, events_, std::move(context));
    if (!listener->open(port, error))
        return false;
    listener_ = std::move(listener);
    return true;
}

unsigned short WebServer::port() const
{
    return listener_ ? listener_->port() : 0;
}

void WebServer::close()
{
    if (listener_) {
        listener_->close();
        listener_.reset();
    }
}

}  // namespace web
