/*
 * Each call builds its own io_context and plain TCP stream, so every request or raw exchange uses
 * a fresh connection. The shared templates do the work, and the context and stream are destroyed
 * when the call returns.
 */
#include "support/web_client_http.h"

namespace olva_test::web_client_detail {

HttpResult http_request_plain(const ClientOptions& options, const std::string& method, const std::string& body)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    return http_exchange(ioc, stream, options, method, body);
}

std::string raw_exchange_plain(const ClientOptions& options, const std::string& request,
                               std::chrono::milliseconds timeout, const std::string& until)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    return raw_exchange_over(ioc, stream, options, request, timeout, until);
}

}  // namespace olva_test::web_client_detail
