#include "ukit/origin_policy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>


namespace web {
namespace {

constexpr std::size_t kMaxLoggedOrigin = 128;

std::string lower_origin(std::string_view text)
{
    std::string out = lower_case(text);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// A lower-case origin "http://localhost:8054", "https://127.0.0.1",
// "http://[::1]:3000"; nothing for any other.
std::optional<LoopbackOrigin> loopback_origin(std::string_view origin)
{
    struct Scheme {
        std::string_view prefix;
        unsigned short default_port;
    };
    static constexpr Scheme kSchemes[] = {{"http://", 80}, {"https://", 443}};
    for (const Scheme& scheme : kSchemes) {
        if (!origin.starts_with(scheme.prefix))
            continue;
        const std::optional<LoopbackAuthority> authority = loopback_authority(origin.substr(scheme.prefix.size()));
        if (!authority)
            return std::nullopt;
        if (authority->port.empty())
            return LoopbackOrigin{authority->host, scheme.default_port};
        unsigned port = 0;
        std::from_chars(authority->port.data(), authority->port.data() + authority->port.size(), port);
        if (port == 0 || port > 65535)
            return std::nullopt;
        return LoopbackOrigin{authority->host, static_cast<unsigned short>(port)};
    }
    return std::nullopt;
}

// Dot-separated labels of lower-case letters, digits and '-'.
bool is_plain_host(std::string_view host)
{
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() || !std::all_of(label.begin(), label.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-';
            }))
            return false;
        start = end + 1;
    }
    return true;
}

// A lower-case http or https origin that a CSP source list can hold as it
// stands: "https://crm.example.com", "http://intranet:8080".
bool is_plain_origin(std::string_view origin)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!origin.starts_with(scheme))
            continue;
        std::string_view host = origin.substr(scheme.size());
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view port = host.substr(colon + 1);
            if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit))
                return false;
            host = host.substr(0, colon);
        }
        return is_plain_host(host);
    }
    return false;
}

// The "scheme://authority" part of an absolute URL; nothing when it has no
// such part, or its authority holds user information.
std::optional<std::string_view> url_origin(std::string_view url)
{
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0 ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    const std::size_t start = scheme_end + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    return url.substr(0, end);
}

// A page of the origin the request names in its Host sent it, without an
// Origin: that page is the user's only where a page of that loopback origin
// would be. The service's port may be the user's on one loopback address
// alone (no IPv6 at its start), and another account's on the other, where a
// browser tries first and falls back from. A Host without a port names the
// default port of the service's scheme, which is asked like any other:
// where the service may hold it, so may other accounts.
OriginVerdict judge_same_origin(const HttpRequest& req, std::string_view own_scheme, const LoopbackOwners& owners)
{
    const auto host = req.find(http::field::host);
    if (host == req.end() || !loopback_authority(host->value()))
        return {};
    const std::string origin = std::string(own_scheme) + "://";
    std::string logged = origin + std::string(host->value().substr(0, kMaxLoggedOrigin));
    // A port no page can have (0, above 65535) passes the Host check, but
    // no browser sends it: no lookup can vouch for it.
    const std::optional<LoopbackOrigin> loopback = loopback_origin(origin + lower_origin(host->value()));
    if (!loopback)
        return {OriginVerdict::foreign_origin, std::move(logged)};
    if (owners.users_own(*loopback))
        return {};
    return {OriginVerdict::foreign_page, std::move(logged)};
}

}  // namespace

OriginPolicy::OriginPolicy() : frame_ancestors_("frame-ancestors 'self'") {}

OriginPolicy::OriginPolicy(std::string_view listed, std::string_view own_scheme) : OriginPolicy()
{
    own_scheme_ = own_scheme;
    constexpr std::string_view kSeparators = ", \t";
    std::size_t at = 0;
    while ((at = listed.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
        const std::size_t end = std::min(listed.find_first_of(kSeparators, at), listed.size());
        std::string origin = lower_origin(listed.substr(at, end - at));
        if (is_plain_origin(origin))
            frame_ancestors_ += " " + origin;
        null_listed_ = null_listed_ || origin == "null";
        if (!origin.empty())
            listed_.push_back(std::move(origin));
        at = end;
    }
}

OriginVerdict OriginPolicy::judge(const HttpRequest& req, const LoopbackOwners& owners) const
{
    std::optional<std::string_view> named;
    if (const auto origin = req.find(http::field::origin); origin != req.end()) {
        named = origin->value();
    } else {
        const auto fetch_site = req.find(http::field::sec_fetch_site);
        if (fetch_site == req.end() || fetch_site->value() == "none")
            return {};
        if (fetch_site->value() == "same-origin")
            return judge_same_origin(req, own_scheme_, owners);
        const auto referer = req.find(http::field::referer);
        // Loads and links of a page opened from a file name neither: such
        // a page is "null", which it names itself where it sends an Origin.
        if (referer == req.end())
            return null_listed_ ? OriginVerdict{} : OriginVerdict{OriginVerdict::no_origin, {}};
        named = url_origin(referer->value());
        if (!named)
            return {OriginVerdict::no_origin, {}};
    }
    const std::string origin = lower_origin(*named);
    if (std::find(listed_.begin(), listed_.end(), origin) != listed_.end())
        return {};
    std::string logged(named->substr(0, kMaxLoggedOrigin));
    if (const std::optional<LoopbackOrigin> loopback = loopback_origin(origin))
        return owners.users_own(*loopback) ? OriginVerdict{}
                                           : OriginVerdict{OriginVerdict::foreign_page, std::move(logged)};
    return {OriginVerdict::foreign_origin, std::move(logged)};
}

}  // namespace web
