// An accepted connection speaking HTTP/1.1 until a WebSocket upgrade.
#pragma once

#include <optional>

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/logger.h"
#include "ukit/http_util.h"
#include "ukit/web_session_common.h"

namespace web::session {

namespace websocket = beast::websocket;

// Serves HTTP requests one at a time on a plain or TLS stream: each request is read, checked for
// its transfer coding and Host header, and then handed to the WebSocket session when it is an
// upgrade, or else answered through events_. After each reply, reading goes on while the reply
// keeps the connection alive.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    // slot_ counts this connection as open; it moves on to the WebSocket session on an upgrade.
    HttpSession(Stream&& stream, WebEvents& events, std::string address, ConnectionSlot slot)
        : stream_(std::move(stream)), events_(events), address_(std::move(address)), slot_(std::move(slot))
    {
    }

    void run()
    {
        if constexpr (kIsTls<Stream>) {
            // A peer that never finishes the handshake is cut off when this deadline passes.
            beast::get_lowest_layer(stream_).expires_after(kTlsHandshakeTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    beast::bind_front_handler(&HttpSession::on_handshake,
                                                              this->shared_from_this()));
        } else {
            do_read();
        }
    }

private:
    void on_handshake(beast::error_code ec)
    {
        if (ec) return fail(ec, "tls handshake");
        do_read();
    }

    void do_read()
    {
        // A new parser for each request, since one parser reads a single message; its limits must
        // be set again each time.
        parser_.emplace();
        parser_->body_limit(kMaxRequestBody);
        parser_->header_limit(kMaxRequestHeader);
        // Each read has its own deadline, so an idle keep-alive connection is closed by the
        // timeout.
        beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t)
    {
        if (ec) return on_read_error(ec);
        HttpRequest req = parser_->release();
        // When the transfer coding is refused, the end of this request is unknown, so the
        // connection cannot go on.
        if (const std::optional<ReadErrorReply> refusal = transfer_coding_refusal(req))
            return send_last(*refusal);
        const std::string_view host = req[http::field::host];
        // This check runs before the upgrade test, so a WebSocket handshake with a foreign Host is
        // refused as well.
        if (!is_local_host(host)) {
            events_.on_refused_host(address_, host);
            return send(text_reply(http::status::forbidden, "forbidden host\n", req.version(), false));
        }
        if (websocket::is_upgrade(req)) {
            if (!events_.on_ws_upgrade(req))
                return send(text_reply(http::status::forbidden, "forbidden origin\n", req.version(), false));
            // The HTTP deadline is cleared before the stream moves out, so it cannot fire later
            // under the WebSocket session.
            beast::get_lowest_layer(stream_).expires_never();
            // stream_, slot_ and req have moved out; this session starts no more work and ends
            // when its last handler returns.
            start_ws_session(std::move(stream_), events_, address_, std::move(slot_), std::move(req));
            return;
        }
        send(events_.on_http_request(req));
    }

    void on_read_error(const beast::error_code& ec)
    {
        // The peer closed cleanly between requests: no reply is owed.
        if (ec == http::error::end_of_stream)
            return do_close();
        const std::optional<ReadErrorReply> reply = read_error_reply(ec);
        // Errors without a reply only reach fail, which logs those that are not ordinary ends.
        if (!reply)
            return fail(ec, "http read");
        send_last(*reply);
    }

    // Where the next request would begin is not known: this reply is the
    // connection's last.
    void send_last(const ReadErrorReply& reply)
    {
        // The version is fixed at 11 (HTTP/1.1) because the request may not have parsed far enough
        // to give one.
        send(text_reply(reply.status, std::string(reply.reason) + "\n", 11, false));
    }

    void send(HttpResponse res)
    {
        // Kept as a member so the message outlives async_write.
        response_ = std::move(res);
        std::visit(
            [this](auto& message) {
                // Refusals too: only the service's own pages and the allowed
                // ones may frame it. Browsers without CSP read the second.
                message.set("Content-Security-Policy", events_.frame_ancestors());
                message.set(http::field::x_frame_options, "SAMEORIGIN");
                // Read after the headers are set; on_write uses it to choose between closing and
                // reading again.
                keep_alive_ = message.keep_alive();
                beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
                http::async_write(stream_, message,
                                  beast::bind_front_handler(&HttpSession::on_write,
                                                            this->shared_from_this()));
            },
            response_);
    }

    void on_write(beast::error_code ec, std::size_t)
    {
        if (ec) return fail(ec, "http write");
        // Frees the sent body before the next read.
        response_ = StringResponse();
        if (!keep_alive_)
            return do_close();
        do_read();
    }

    void do_close()
    {
        if constexpr (kIsTls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(kTlsHandshakeTimeout);
            stream_.async_shutdown(
                beast::bind_front_handler(&HttpSession::on_shutdown, this->shared_from_this()));
        } else {
            beast::error_code ignored;
            // Only the send side is shut; the socket itself closes when the session is destroyed.
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    void on_shutdown(beast::error_code ec)
    {
        if (ec) return fail(ec, "tls shutdown");
    }

    Stream stream_;
    WebEvents& events_;
    std::string address_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
    bool keep_alive_ = false;
};

}  // namespace web::session
