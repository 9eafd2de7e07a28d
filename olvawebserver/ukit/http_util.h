// Small pieces of HTTP of our own: the Host check, URL decoding, query
// variables, the chunked JSON reply and the replies to requests that cannot
// be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ukit/http_types.h"

namespace web {

// The names of this machine's loopback: "localhost", "127.0.0.1", "[::1]".
enum class LoopbackHost { localhost, ipv4, ipv6 };

struct LoopbackAuthority {
    LoopbackHost host;
    std::string_view port;  // the digits after ':', at most 5; empty without one
};

// The loopback name and port of an authority such as "localhost:8054",
// "127.0.0.1" or "[::1]:3000" ("localhost" in any case); nothing for any
// other text.
std::optional<LoopbackAuthority> loopback_authority(std::string_view authority);

// True when a Host header names this machine's loopback: localhost,
// 127.0.0.1 or [::1], with or without a port. Anything else is refused, so
// that a page of another site cannot reach the service by rebinding its
// own name to 127.0.0.1.
bool is_local_host(std::string_view host);

// Decodes %XX escapes, and '+' as a blank when form is set. Returns false
// for a broken escape or an encoded NUL.
bool url_decode(std::string_view text, bool form, std::string& out);

// The longest query variable value accepted.
constexpr std::size_t kMaxQueryValue = 1023;

// The URL-decoded value of the first variable called name (compared without
// regard to case) in a query string such as "filename=a.wav&x=1".
// Returns the value's length, -1 when it is missing or badly encoded, -2
// when it is longer than max_length.
int get_query_var(std::string_view query, std::string_view name, std::string& value,
                  std::size_t max_length = kMaxQueryValue);

// Path and query of a request target ("/a/b?x=1" gives "/a/b" and "x=1").
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

// text with its ASCII letters in lower case.
std::string lower_case(std::string_view text);

// The reply frame of the JSON routes: status 200, "application/json",
// chunked, the text as one chunk and then the empty chunk.
StringResponse json_chunked_reply(std::string json, unsigned version, bool keep_alive);

// The reply to a request that could not be read, and why in a few words.
struct ReadErrorReply {
    http::status status;
    std::string_view reason;
};

// A malformed request gets 400, one too large 413; nothing for the ends of
// a connection (closed, timed out), which get no reply.
std::optional<ReadErrorReply> read_error_reply(const boost::system::error_code& ec);

// The reply to a request read whole whose transfer coding the service
// cannot take: 400 when chunked is not its last coding, for then no one
// knows where its body ends (the parser took it as empty); 501 for any
// coding besides chunked, which nothing here decodes. Nothing for a request
// with no coding, or with chunked alone.
std::optional<ReadErrorReply> transfer_coding_refusal(const HttpRequest& req);

// A short plain-text reply for errors.
StringResponse text_reply(http::status status, std::string text, unsigned version,
                          bool keep_alive);

}  // namespace web
