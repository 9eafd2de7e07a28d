/*
 * Implements the entry points of the test web client. Each entry point dispatches on options.tls
 * to a plain or a TLS implementation. Shared helpers build the Host header value and open a TCP
 * connection with a time-out.
 */
#include "support/web_client.h"

#include <boost/asio/ip/tcp.hpp>

#include "support/web_client_streams.h"

namespace olva_test {

namespace web_client_detail {

std::string host_of(const ClientOptions& options)
{
    // Port 8080 with no host given yields "localhost:8080".
    return options.host.empty() ? "localhost:" + std::to_string(options.port) : options.host;
}

beast::error_code open_stream(asio::io_context& ioc, beast::tcp_stream& stream, const ClientOptions& options)
{
    beast::error_code result;
    bool done = false;
    // make_address throws when options.address is not a literal IP address.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    stream.async_connect(endpoint, [&](beast::error_code ec) {
        result = ec;
        done = true;
    });
    // The handler sets done. If it has not run within kWait, the connect counts as timed out.
    if (!run_until(ioc, [&] { return done; }, kWait))
        return asio::error::timed_out;
    return result;
}

}  // namespace web_client_detail

using namespace web_client_detail;

std::unique_ptr<WsClient> WsClient::connect(const ClientOptions& options, std::string* error,
                                            int* status)
{
    return options.tls ? connect_tls(options, error, status) : connect_plain(options, error, status);
}

HttpResult http_request(const ClientOptions& options, const std::string& method,
                        const std::string& body)
{
    return options.tls ? http_request_tls(options, method, body) : http_request_plain(options, method, body);
}

std::string raw_exchange(const ClientOptions& options, const std::string& request,
                         std::chrono::milliseconds timeout, const std::string& until)
{
    return options.tls ? raw_exchange_tls(options, request, timeout, until)
                       : raw_exchange_plain(options, request, timeout, until);
}

bool tcp_connects(const std::string& address, unsigned short port)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    ClientOptions options;
    options.address = address;
    options.port = port;
    // A beast::error_code is true on error, so a refused or timed-out connection yields false.
    return !open_stream(ioc, stream, options);
}

}  // namespace olva_test
