// One HTTP request of the Beast clients over an unopened stream, compiled
// for the plain and the TLS stream in files of their own.
#pragma once

#include <cctype>
#include <functional>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/web_client_streams.h"

namespace olva_test::web_client_detail {

namespace http = beast::http;

// The stream is opened first; if that fails, only result.error is set. Otherwise the request is
// built, written and read on the caller's io_context, which run_until drives until both steps end
// or kWait passes.
template <class Stream>
HttpResult http_exchange(asio::io_context& ioc, Stream& stream, const ClientOptions& options,
                         const std::string& method, const std::string& body)
{
    HttpResult result;
    if (beast::error_code ec = open_stream(ioc, stream, options)) {
        result.error = ec.message();
        return result;
    }
    // 11 is Beast's number for HTTP/1.1.
    http::request<http::string_body> req{http::string_to_verb(method), options.target, 11};
    req.set(http::field::host, host_of(options));
    if (!options.origin.empty())
        req.set(http::field::origin, options.origin);
    // set replaces a field already present, so a Host or Origin in options.headers overrides the
    // one set above.
    for (const auto& [name, value] : options.headers)
        req.set(name, value);
    req.keep_alive(false);
    if (!body.empty()) {
        req.body() = body;
        // prepare_payload sets Content-Length from the body. An empty body gets no such field
        // here.
        req.prepare_payload();
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A response body over 64 MiB makes the read fail, and the parser's error comes back in
    // result.error.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD reply may state a Content-Length with no body after it. Without skip the parser would
    // wait for those bytes.
    if (method == "HEAD")
        parser.skip(true);
    bool done = false;
    beast::error_code failure;
    // The read is started only from the write's completion, so the response is parsed after the
    // whole request went out. done is set by whichever step ends the exchange.
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
        if (ec) {
            failure = ec;
            done = true;
            return;
        }
        http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, std::size_t) {
            failure = read_ec;
            done = true;
        });
    });
    // If the time-out passes first, the result reports timed_out.
    if (!run_until(ioc, [&] { return done; }, kWait))
        failure = asio::error::timed_out;
    if (failure) {
        result.error = failure.message();
        return result;
    }
    const auto& res = parser.get();
    result.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
        // Names are lowercased, so "Content-Type" is stored as "content-type". A field that
        // repeats keeps only its last value.
        std::string name(field.name_string());
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[name] = std::string(field.value());
    }
    result.body = res.body();
    result.chunked = res.chunked();
    return result;
}

// The request's bytes as they stand over an unopened stream, and every byte
// the server sends back until it closes, the bytes end in until (when not
// empty), or the time-out ends.
template <class Stream>
std::string raw_exchange_over(asio::io_context& ioc, Stream& stream, const ClientOptions& options,
                              const std::string& request, std::chrono::milliseconds timeout,
                              const std::string& until)
{
    // A failed connect or handshake gives an empty string, the same as a server that sends
    // nothing.
    if (open_stream(ioc, stream, options))
        return {};
    std::string reply;
    bool done = false;
    char chunk[4096];
    std::function<void()> read_more = [&] {
        // chunk is reused by every read. Each completion appends its n bytes before deciding
        // whether to read again.
        stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            reply.append(chunk, n);
            // Any error, end of stream included, stops reading, and that read's bytes are still
            // kept. until is matched against the whole reply, so it is found even when split
            // across reads.
            if (ec || (!until.empty() && reply.ends_with(until)))
                done = true;
            else
                read_more();
        });
    };
    asio::async_write(stream, asio::buffer(request), [&](beast::error_code ec, std::size_t) {
        if (ec)
            done = true;
        else
            read_more();
    });
    // The time-out is not reported: the caller gets whatever arrived so far.
    run_until(ioc, [&] { return done; }, timeout);
    return reply;
}

}  // namespace olva_test::web_client_detail
