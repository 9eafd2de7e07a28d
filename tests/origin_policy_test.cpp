// The origin policy as a table: what each Sec-Fetch-Site value, Origin and
// Referer together decide, which loopback origins are asked of their
// owners, and the frame-ancestors source list rendered from whatever
// "allowed_origins" holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ukit/origin_policy.h"

namespace olva_test {
namespace {

using Outcome = web::OriginVerdict::Outcome;
constexpr Outcome kAllowed = web::OriginVerdict::allowed;
constexpr Outcome kForeign = web::OriginVerdict::foreign_origin;
constexpr Outcome kNoOrigin = web::OriginVerdict::no_origin;
constexpr Outcome kForeignPage = web::OriginVerdict::foreign_page;

constexpr const char* kListed = "https://crm.example.com, http://intranet:8080/";

// The user's own programs listen on ports 8054 and 3000; any other port is
// another account's, or nobody's. Remembers what it was asked.
class FakeOwners final : public web::LoopbackOwners {
public:
    bool users_own(const web::LoopbackOrigin& origin) const override
    {
        asked.push_back(origin);
        return origin.port == 8054 || origin.port == 3000;
    }
    mutable std::vector<web::LoopbackOrigin> asked;
};

web::HttpRequest request(const std::optional<std::string>& fetch_site, const std::optional<std::string>& origin,
                         const std::optional<std::string>& referer)
{
    web::HttpRequest req{web::http::verb::get, "/playaudiofile?filename=a.wav", 11};
    if (fetch_site)
        req.set("Sec-Fetch-Site", *fetch_site);
    if (origin)
        req.set(web::http::field::origin, *origin);
    if (referer)
        req.set(web::http::field::referer, *referer);
    return req;
}

struct Judged {
    Outcome outcome;
    std::string origin;  // as the log names it
};

// One row: the Origin and the Referer sent, and the verdict for a request
// from the browser itself or the service's own pages (no Sec-Fetch-Site,
// "none", "same-origin") and for one from another site.
struct SourceCase {
    const char* what;
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    Judged own;
    Judged other;
};

const SourceCase kSources[] = {
    {"neither", {}, {}, {kAllowed, ""}, {kNoOrigin, ""}},
    // The Origin decides wherever it is sent, as it always has.
    {"local Origin", "http://127.0.0.1:8054", {}, {kAllowed, ""}, {kAllowed, ""}},
    {"local Origin, IPv6", "http://[::1]:3000", {}, {kAllowed, ""}, {kAllowed, ""}},
    {"loopback Origin of another account", "http://127.0.0.1:19161", {}, {kForeignPage, "http://127.0.0.1:19161"},
     {kForeignPage, "http://127.0.0.1:19161"}},
    {"loopback Origin without a port, nobody's", "http://LOCALHOST", {}, {kForeignPage, "http://LOCALHOST"},
     {kForeignPage, "http://LOCALHOST"}},
    {"foreign Origin", "https://evil.example", {}, {kForeign, "https://evil.example"},
     {kForeign, "https://evil.example"}},
    {"allowed Origin", "HTTPS://CRM.example.com", {}, {kAllowed, ""}, {kAllowed, ""}},
    {"unlisted null Origin", "null", {}, {kForeign, "null"}, {kForeign, "null"}},
    {"empty Origin", "", {}, {kForeign, ""}, {kForeign, ""}},
    {"Origin with user information", "http://localhost:8054@evil.example", {},
     {kForeign, "http://localhost:8054@evil.example"}, {kForeign, "http://localhost:8054@evil.example"}},
    {"local Origin, foreign Referer", "http://localhost:8054", "https://evil.example/", {kAllowed, ""},
     {kAllowed, ""}},
    {"foreign Origin, local Referer", "https://evil.example", "http://127.0.0.1:8054/",
     {kForeign, "https://evil.example"}, {kForeign, "https://evil.example"}},
    // Without an Origin, a request from another site is judged by the
    // origin of its Referer.
    {"local Referer", {}, "http://localhost:3000/page?x=1", {kAllowed, ""}, {kAllowed, ""}},
    {"the service's own page", {}, "http://127.0.0.1:8054/test/index.html", {kAllowed, ""}, {kAllowed, ""}},
    {"loopback Referer of another account", {}, "http://localhost:19161/steal.html", {kAllowed, ""},
     {kForeignPage, "http://localhost:19161"}},
    {"foreign Referer", {}, "https://evil.example/a/b?c=d#e", {kAllowed, ""}, {kForeign, "https://evil.example"}},
    {"foreign Referer named like a local host", {}, "http://127.0.0.1.evil.example:8054/", {kAllowed, ""},
     {kForeign, "http://127.0.0.1.evil.example:8054"}},
    {"allowed Referer", {}, "https://CRM.example.com/app/", {kAllowed, ""}, {kAllowed, ""}},
    {"allowed Referer without a path", {}, "http://intranet:8080", {kAllowed, ""}, {kAllowed, ""}},
    {"Referer on an unlisted port", {}, "http://intranet:8081/", {kAllowed, ""},
     {kForeign, "http://intranet:8081"}},
    {"Referer that is no URL", {}, "not a url", {kAllowed, ""}, {kNoOrigin, ""}},
    {"empty Referer", {}, "", {kAllowed, ""}, {kNoOrigin, ""}},
    {"Referer without a scheme", {}, "//localhost/x", {kAllowed, ""}, {kNoOrigin, ""}},
    {"Referer without a host", {}, "http:///x", {kAllowed, ""}, {kNoOrigin, ""}},
    {"Referer with user information", {}, "http://localhost:8054@evil.example/", {kAllowed, ""},
     {kNoOrigin, ""}},
    {"Referer with a path for a scheme", {}, "/a://localhost/", {kAllowed, ""}, {kNoOrigin, ""}},
};

TEST(OriginPolicy, EachFetchSiteWithEachOriginAndReferer)
{
    // Absent: a program. "none": the user's own navigation. "same-origin":
    // the service's own pages. Any other value names another site, or is
    // one we do not know and so is not trusted.
    const struct {
        std::optional<std::string> value;
        bool own;
    } fetch_sites[] = {
        {{}, true},           {"none", true},          {"same-origin", true}, {"same-site", false},
        {"cross-site", false}, {"Same-Origin", false}, {"", false},           {"cross-site, none", false},
    };
    const web::OriginPolicy policy(kListed);
    const FakeOwners owners;
    for (const auto& site : fetch_sites) {
        SCOPED_TRACE("Sec-Fetch-Site: " + site.value.value_or("(absent)"));
        for (const SourceCase& row : kSources) {
            SCOPED_TRACE(row.what);
            const Judged& expected = site.own ? row.own : row.other;
            const web::OriginVerdict verdict = policy.judge(request(site.value, row.origin, row.referer), owners);
            EXPECT_EQ(verdict.outcome, expected.outcome);
            EXPECT_EQ(verdict.origin, expected.origin);
        }
    }
}

// A page of the service's own origin sends no Origin on a GET or a plain
// POST: the origin it stands for is the one its Host names in the service's
// scheme, whose port the user must hold as any loopback page's; without a
// port, that scheme's default one.
TEST(OriginPolicy, AQuestionOfTheSameOriginIsJudgedByTheOriginItsHostNames)
{
    const struct {
        const char* scheme;
        const char* host;
        Judged expected;
        unsigned short asked_port;  // 0: no one asked
    } cases[] = {
        {"http", "127.0.0.1:8054", {kAllowed, ""}, 8054},
        {"http", "LOCALHOST:3000", {kAllowed, ""}, 3000},
        {"https", "localhost:3000", {kAllowed, ""}, 3000},
        {"http", "[::1]:19161", {kForeignPage, "http://[::1]:19161"}, 19161},
        {"http", "localhost:19161", {kForeignPage, "http://localhost:19161"}, 19161},
        {"https", "[::1]:19161", {kForeignPage, "https://[::1]:19161"}, 19161},
        // The scheme's default port: other accounts may hold it where the
        // service can (a lowered ip_unprivileged_port_start).
        {"http", "localhost", {kForeignPage, "http://localhost"}, 80},
        {"https", "127.0.0.1", {kForeignPage, "https://127.0.0.1"}, 443},
        // Ports no page can have, which the Host check lets through.
        {"http", "localhost:0", {kForeign, "http://localhost:0"}, 0},
        {"http", "127.0.0.1:65536", {kForeign, "http://127.0.0.1:65536"}, 0},
        {"https", "[::1]:99999", {kForeign, "https://[::1]:99999"}, 0},
        // Not the loopback: the Host check refuses it before.
        {"http", "evil.example:8054", {kAllowed, ""}, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.scheme) + " " + row.host);
        const web::OriginPolicy policy(kListed, row.scheme);
        const FakeOwners owners;
        web::HttpRequest req = request("same-origin", {}, {});
        req.set(web::http::field::host, row.host);
        const web::OriginVerdict verdict = policy.judge(req, owners);
        EXPECT_EQ(verdict.outcome, row.expected.outcome);
        EXPECT_EQ(verdict.origin, row.expected.origin);
        ASSERT_EQ(owners.asked.size(), row.asked_port == 0 ? 0u : 1u);
        if (row.asked_port != 0)
            EXPECT_EQ(owners.asked.front().port, row.asked_port);
    }
}

// Each loopback origin is asked of its owners by its host and port, and
// only a well-formed one: anything else is a foreign origin.
TEST(OriginPolicy, LoopbackOriginsAreAskedOfTheirOwnersByHostAndPort)
{
    using Host = web::LoopbackOrigin;
    const struct {
        const char* origin;
        std::optional<web::LoopbackOrigin> asked;
    } cases[] = {
        {"http://localhost:3000", Host{Host::localhost, 3000}},
        {"http://localhost", Host{Host::localhost, 80}},
        {"https://localhost", Host{Host::localhost, 443}},
        {"http://127.0.0.1:8054", Host{Host::ipv4, 8054}},
        {"https://[::1]:65535", Host{Host::ipv6, 65535}},
        {"HTTP://[::1]/", Host{Host::ipv6, 80}},
        {"http://localhost:0", {}},
        {"http://localhost:65536", {}},
        {"http://localhost:", {}},
        {"http://localhost:80x", {}},
        {"http://localhost.:80", {}},
        {"http://localhostx", {}},
        {"http://127.0.0.10:80", {}},
        {"http://[::1]x:80", {}},
        {"ws://localhost:8054", {}},
    };
    const web::OriginPolicy policy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        FakeOwners owners;
        const web::OriginVerdict verdict = policy.judge(request("cross-site", c.origin, {}), owners);
        if (c.asked) {
            ASSERT_EQ(owners.asked.size(), 1u);
            EXPECT_EQ(owners.asked[0], *c.asked);
            EXPECT_EQ(verdict.outcome, owners.users_own(*c.asked) ? kAllowed : kForeignPage);
        } else {
            EXPECT_TRUE(owners.asked.empty());
            EXPECT_EQ(verdict.outcome, kForeign);
        }
    }
}

// A page served by a system web server, which runs as another account, can
// still be named in "allowed_origins": it passes as listed.
TEST(OriginPolicy, AListedLoopbackOriginPassesWithoutItsOwnersBeingAsked)
{
    const web::OriginPolicy policy("http://127.0.0.1:19161 http://localhost");
    FakeOwners owners;
    EXPECT_EQ(policy.judge(request({}, "http://127.0.0.1:19161", {}), owners).outcome, kAllowed);
    EXPECT_EQ(policy.judge(request("cross-site", {}, "http://localhost/x"), owners).outcome, kAllowed);
    EXPECT_TRUE(owners.asked.empty());
    EXPECT_EQ(policy.judge(request({}, "http://[::1]:19161", {}), owners).outcome, kForeignPage);
}

// Loads and links of a page opened from a file name neither Origin nor
// Referer; with "null" listed they count as that page's origin "null".
TEST(OriginPolicy, AnotherSitesRequestNamingNoOriginPassesOnlyWithNullListed)
{
    const FakeOwners owners;
    const struct {
        const char* listed;
        const char* fetch_site;
        std::optional<std::string> referer;
        Outcome expected;
    } cases[] = {
        {"null", "cross-site", {}, kAllowed},
        {"null", "same-site", {}, kAllowed},
        {"https://crm.example.com", "cross-site", {}, kNoOrigin},
        {"", "cross-site", {}, kNoOrigin},
        // A Referer that names no origin is not a page opened from a file.
        {"null", "cross-site", "not a url", kNoOrigin},
        {"null", "cross-site", "https://evil.example/", kForeign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listed) + " / " + c.fetch_site + " / " + c.referer.value_or("(no Referer)"));
        EXPECT_EQ(web::OriginPolicy(c.listed).judge(request(c.fetch_site, {}, c.referer), owners).outcome, c.expected);
    }
}

TEST(OriginPolicy, NullPassesOnlyWhenListedAndTheLoggedOriginIsCut)
{
    const FakeOwners owners;
    EXPECT_EQ(web::OriginPolicy("null").judge(request("cross-site", "null", {}), owners).outcome, kAllowed);
    // A Referer never carries "null": a page without an origin gives none.
    EXPECT_EQ(web::OriginPolicy("null").judge(request("cross-site", {}, "null"), owners).outcome, kNoOrigin);

    const std::string long_origin = "https://" + std::string(300, 'a') + ".example";
    const web::OriginVerdict verdict =
        web::OriginPolicy().judge(request("cross-site", {}, long_origin + "/page"), owners);
    EXPECT_EQ(verdict.outcome, kForeign);
    EXPECT_EQ(verdict.origin, long_origin.substr(0, 128));
}

TEST(OriginPolicy, RefusalsAreLoggedOncePerOriginUpToTheLimit)
{
    web::OriginPolicy policy;
    EXPECT_TRUE(policy.first_refusal("https://evil.example"));
    EXPECT_FALSE(policy.first_refusal("https://evil.example"));
    EXPECT_TRUE(policy.first_refusal(""));
    EXPECT_FALSE(policy.first_refusal(""));
    for (std::size_t i = 2; i < web::OriginPolicy::kMaxRefusedOrigins; ++i)
        EXPECT_TRUE(policy.first_refusal("https://" + std::to_string(i) + ".example"));
    EXPECT_FALSE(policy.first_refusal("https://one-too-many.example"));
}

// Only plain http and https origins reach the header; anything else could
// add sources or directives of its own, or never matches a framing page.
TEST(OriginPolicy, FrameAncestorsNameSelfAndThePlainListedOrigins)
{
    const struct {
        const char* listed;
        const char* policy;
    } cases[] = {
        {"", "frame-ancestors 'self'"},
        {"https://crm.example.com, http://intranet:8080/",
         "frame-ancestors 'self' https://crm.example.com http://intranet:8080"},
        {"HTTPS://CRM.Example.COM", "frame-ancestors 'self' https://crm.example.com"},
        {"http://10.0.0.2:8080 https://xn--bcher-kva.example",
         "frame-ancestors 'self' http://10.0.0.2:8080 https://xn--bcher-kva.example"},
        {"null", "frame-ancestors 'self'"},
        {"https://a.example;script-src", "frame-ancestors 'self'"},
        {"https://a.example;frame-ancestors *", "frame-ancestors 'self'"},
        {"'unsafe-inline' 'none' * https: data:", "frame-ancestors 'self'"},
        {"https://*.example.com", "frame-ancestors 'self'"},
        {"http://[::1]:3000", "frame-ancestors 'self'"},
        {"http://intranet:8080/app", "frame-ancestors 'self'"},
        {"ftp://a.example file://", "frame-ancestors 'self'"},
        {"http://a..example http://.a.example http://a.example.", "frame-ancestors 'self'"},
        {"http://a.example:123456 http://a.example: http://a.example:8x", "frame-ancestors 'self'"},
        {"http://user@a.example \"https://a.example\"", "frame-ancestors 'self'"},
        {"https://a.example\r\nSet-Cookie:x", "frame-ancestors 'self'"},
        {"null https://crm.example.com;x http://ok.example", "frame-ancestors 'self' http://ok.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        EXPECT_EQ(web::OriginPolicy(c.listed).frame_ancestors(), c.policy);
    }
    EXPECT_EQ(web::OriginPolicy().frame_ancestors(), "frame-ancestors 'self'");
}

}  // namespace
}  // namespace olva_test
