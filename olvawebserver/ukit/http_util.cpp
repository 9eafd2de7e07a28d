/*
 * HTTP helpers shared by the request path: recognising loopback Host authorities, percent-decoding
 * and reading query variables, and splitting a target into path and query. They also map parser
 * errors and Transfer-Encoding fields to refusal replies, and build plain-text and chunked JSON
 * responses. read_error_reply and transfer_coding_refusal both hand back a ReadErrorReply, a
 * status with its text, for the caller to send.
 */
#include "ukit/http_util.h"

#include <algorithm>
#include <cctype>

namespace web {
namespace {

// ASCII case-insensitive equality; each char is cast to unsigned char so std::tolower never
// receives a negative value.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Checks form only: one to five decimal digits, with no numeric range test.
bool is_port(std::string_view text)
{
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

struct ReadErrorRow {
    http::error error;
    ReadErrorReply reply;
};

// The parser's errors that a reply can explain. A message with both a
// length and chunked coding could be framed either way, so it is refused
// whole rather than guessed at.
constexpr ReadErrorRow kReadErrorReplies[] = {
    {http::error::body_limit, {http::status::payload_too_large, "request too large"}},
    {http::error::header_limit, {http::status::payload_too_large, "request too large"}},
    {http::error::bad_content_length,
     {http::status::bad_request, "bad Content-Length: not one number, or sent with chunked coding"}},
    {http::error::multiple_content_length, {http::status::bad_request, "bad Content-Length: two lengths"}},
    {http::error::bad_transfer_encoding,
     {http::status::bad_request, "bad Transfer-Encoding: chunked twice, or sent with Content-Length"}},
    {http::error::bad_chunk, {http::status::bad_request, "bad chunk"}},
    {http::error::bad_chunk_extension, {http::status::bad_request, "bad chunk"}},
    {http::error::bad_line_ending, {http::status::bad_request, "bad line ending"}},
    {http::error::bad_method, {http::status::bad_request, "bad method"}},
    {http::error::bad_target, {http::status::bad_request, "bad target"}},
    {http::error::bad_version, {http::status::bad_request, "bad HTTP version"}},
    {http::error::bad_field, {http::status::bad_request, "bad header name"}},
    {http::error::bad_value, {http::status::bad_request, "bad header value"}},
    {http::error::bad_obs_fold, {http::status::bad_request, "bad header value"}},
};

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so the caller can reject
// a bad escape.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<LoopbackAuthority> loopback_authority(std::string_view authority)
{
    std::string_view name = authority;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        name = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        rest = authority.substr(colon);
    }
    std::string_view port;
    if (!rest.empty()) {
        if (!rest.starts_with(':') || !is_port(rest.substr(1)))
            return std::nullopt;
        port = rest.substr(1);
    }
    // The numeric forms must match exactly; only "localhost" is compared without case.
    if (name == "[::1]")
        return LoopbackAuthority{LoopbackHost::ipv6, port};
    if (name == "127.0.0.1")
        return LoopbackAuthority{LoopbackHost::ipv4, port};
    if (iequals(name, "localhost"))
        return LoopbackAuthority{LoopbackHost::localhost, port};
    return std::nullopt;
}

bool is_local_host(std::string_view host)
{
    return loopback_authority(host).has_value();
}

// Decodes %XX escapes, and '+' as a space when form is true. It returns false on a cut or non-hex
// escape or on %00, so no NUL byte reaches out.
bool url_decode(std::string_view text, bool form, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Fewer than two characters follow the '%': in "a%4", i is 1 and 1 + 2 >= 3.
            if (i + 2 >= text.size())
                return false;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return false;
            // "%41" gives 4 * 16 + 1 = 65, which is 'A'.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && form) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

// Scans '&'-separated pairs for the first whose name matches without case, skipping pairs with no
// '='. It returns the decoded length, -1 when the name is absent or badly encoded, and -2 when the
// value is longer than max_length. On any failure value stays empty.
int get_query_var(std::string_view query, std::string_view name, std::string& value,
                  std::size_t max_length)
{
    value.clear();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // When no '&' remains, this pair is the last one tried.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);

        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || !iequals(pair.substr(0, eq), name))
            continue;
        std::string decoded;
        if (!url_decode(pair.substr(eq + 1), true, decoded))
            return -1;
        if (decoded.size() > max_length)
            return -2;
        value = std::move(decoded);
        return static_cast<int>(value.size());
    }
    return -1;
}

std::string_view target_path(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

// Empty when there is no '?'; "/a?" also gives an empty query.
std::string_view target_query(std::string_view target)
{
    const std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string lower_case(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<ReadErrorReply> read_error_reply(const boost::system::error_code& ec)
{
    for (const ReadErrorRow& row : kReadErrorReplies) {
        if (ec == row.error)
            return row.reply;
    }
    return std::nullopt;
}

// Walks every coding of every Transfer-Encoding field in order. Chunked must come last, and any
// coding before it gives 501. Example: "gzip, chunked" gives 501, and "chunked, gzip" gives 400. A
// field with no codings leaves last empty, which also fails the chunked test.
std::optional<ReadErrorReply> transfer_coding_refusal(const HttpRequest& req)
{
    const auto fields = req.equal_range(http::field::transfer_encoding);
    if (fields.first == fields.second)
        return std::nullopt;
    bool others = false;
    std::string_view last;
    for (auto field = fields.first; field != fields.second; ++field) {
        for (const std::string_view coding : http::token_list(field->value())) {
            others = others || !last.empty();
            last = coding;
        }
    }
    if (!iequals(last, "chunked"))
        return ReadErrorReply{http::status::bad_request, "bad Transfer-Encoding: chunked not last"};
    if (others)
        return ReadErrorReply{http::status::not_implemented, "transfer coding not supported: chunked only"};
    return std::nullopt;
}

StringResponse json_chunked_reply(std::string json, unsigned version, bool keep_alive)
{
    StringResponse res{http::status::ok, version};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(json);
    // Chunked coding takes the place of prepare_payload, so no Content-Length is set.
    res.chunked(true);
    res.keep_alive(keep_alive);
    return res;
}

StringResponse text_reply(http::status status, std::string text, unsigned version,
                          bool keep_alive)
{
    StringResponse res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    // Content-Length is taken from the body moved in above.
    res.prepare_payload();
    res.keep_alive(keep_alive);
    return res;
}

}  // namespace web
