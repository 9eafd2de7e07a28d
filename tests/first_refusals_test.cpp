// The bounded memory of refusals: each key named once, and once the set is
// full one line that says so, then a count that reaches the log at most once
// an hour and when the owner stops. Time is stepped on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "ukit/first_refusals.h"
#include "ukit/origin_policy.h"
#include "ukit/peer_account.h"

namespace olva_test {
namespace {

constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// The log lines added since the last call (or since the log began), all
// within one day's file.
class NewLines {
public:
    NewLines() { next(); }
    std::string next()
    {
        const std::string all = log_.text();
        std::string added = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return added;
    }
    bool started() const { return log_.started(); }

private:
    LogCapture log_;
    std::size_t seen_ = 0;
};

constexpr const char* kFillLine =
    " refused hosts: the 3 remembered fill the set; later refusals of new hosts are counted, not named";

TEST(FirstRefusals, AFullSetSaysSoOnceAndCountsWhatItCannotNameAtMostHourly)
{
    // Early in a day: every line goes to that day's file.
    FakeClock clock(localTimeMs(2026, 5, 28, 0, 0, 1));
    NewLines log;
    ASSERT_TRUE(log.started());
    web::FirstRefusals<std::string, 3> refused("hosts");
    const struct {
        std::int64_t advance_ms;  // before the refusal
        const char* key;
        bool named;
        std::string line;  // what the log gains; empty: nothing
    } steps[] = {
        {0, "a", true, ""},
        {0, "b", true, ""},
        {0, "a", false, ""},
        {0, "c", true, ""},
        {0, "c", false, ""},  // full, but nothing unnamed yet
        {0, "d", false, kFillLine},
        {0, "e", false, ""},
        {0, "d", false, ""},  // not remembered: counted again
        {kHourMs - 1, "f", false, ""},
        {1, "g", false, " refused hosts not named, the set being full: 5 so far"},
        {kHourMs - 1, "h", false, ""},
        {0, "a", false, ""},  // remembered: named once already, never counted
        {1, "i", false, " refused hosts not named, the set being full: 7 so far"},
        {2 * kHourMs, "b", false, ""},  // quiet hours add no line
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        clock.advanceMs(step.advance_ms);
        EXPECT_EQ(refused.first_refusal(std::string(step.key)), step.named);
        const std::string added = log.next();
        if (step.line.empty())
            EXPECT_EQ(added, "");
        else
            EXPECT_EQ(count_of(added, step.line + "\n"), 1u) << added;
    }
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused.unnamed(), 7u);

    // The owner stops: nothing grew since the last line, so nothing more.
    refused.forget();
    EXPECT_EQ(log.next(), "");
    EXPECT_EQ(refused.size(), 0u);

    // And starts clean: every key is named again, and a new fill says so.
    for (const char* key : {"a", "b", "c"})
        EXPECT_TRUE(refused.first_refusal(std::string(key))) << key;
    EXPECT_FALSE(refused.first_refusal(std::string("d")));
    EXPECT_FALSE(refused.first_refusal(std::string("e")));
    EXPECT_EQ(count_of(log.next(), kFillLine), 1u);
}

TEST(FirstRefusals, TheCountNotYetLoggedIsLoggedOnceWhenTheOwnerEnds)
{
    FakeClock clock;
    NewLines log;
    const std::string in_all = " refused hosts not named, the set being full: 2 in all\n";
    {
        web::FirstRefusals<std::string, 1> refused("hosts");
        refused.first_refusal(std::string("a"));
        refused.first_refusal(std::string("b"));
        refused.first_refusal(std::string("c"));
        // A set moved on keeps its count; the one left behind has none.
        web::FirstRefusals<std::string, 1> moved(std::move(refused));
        EXPECT_EQ(moved.unnamed(), 2u);
        EXPECT_EQ(count_of(log.next(), in_all), 0u);
    }
    EXPECT_EQ(count_of(log.next(), in_all), 1u);

    // A set replaced by another is at its end too.
    web::FirstRefusals<std::string, 1> kept("hosts");
    for (const char* key : {"a", "b", "c"})
        kept.first_refusal(std::string(key));
    kept = web::FirstRefusals<std::string, 1>("hosts");
    EXPECT_EQ(count_of(log.next(), in_all), 1u);
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.unnamed(), 0u);
}

// The sets the service keeps each name their own kind in their lines.
TEST(FirstRefusals, EachKindOfRefusalSaysItsKind)
{
    FakeClock clock;
    NewLines log;
    // Two more than the set remembers.
    const auto fill = [](auto& refused, std::size_t limit, auto key_of) {
        for (std::size_t i = 0; i < limit + 2; ++i)
            refused.first_refusal(key_of(i));
    };
    web::OriginPolicy origins;
    fill(origins, web::OriginPolicy::kMaxRefusedOrigins,
         [](std::size_t i) { return "https://" + std::to_string(i) + ".example"; });
    origins.forget_refusals();
    std::string added = log.next();
    EXPECT_EQ(count_of(added, " refused origins: the 256 remembered fill the set; later refusals of new "
                              "origins are counted, not named\n"),
              1u)
        << added;
    EXPECT_EQ(count_of(added, " refused origins not named, the set being full: 2 in all\n"), 1u) << added;
    {
        web::RefusedAccounts accounts;
        fill(accounts, web::RefusedAccounts::kMaxRemembered, [](std::size_t i) { return std::optional<unsigned>(static_cast<unsigned>(i)); });
    }
    added = log.next();
    EXPECT_EQ(count_of(added, " refused accounts: the 256 remembered fill the set; later refusals of new "
                              "accounts are counted, not named\n"),
              1u)
        << added;
    EXPECT_EQ(count_of(added, " refused accounts not named, the set being full: 2 in all\n"), 1u) << added;
}

// Connections may be accepted on threads of their own: a shared set names
// each account once and counts every other refusal, whatever the order.
TEST(RefusedAccounts, ThreadsSharingTheSetNameEachAccountOnceAndCountTheRest)
{
    FakeClock clock;
    NewLines log;
    constexpr unsigned kThreads = 4;
    constexpr unsigned kAccountsEach = 200;
    std::vector<std::size_t> named(kThreads, 0);
    {
        web::RefusedAccounts refused;
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (unsigned i = 0; i < kAccountsEach; ++i) {
                    // Account 0 comes from every thread: named by one only.
                    named[t] += refused.first_refusal(0u);
                    named[t] += refused.first_refusal(1 + t * kAccountsEach + i);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        std::size_t all_named = 0;
        for (std::size_t n : named)
            all_named += n;
        EXPECT_EQ(all_named, web::RefusedAccounts::kMaxRemembered);
        EXPECT_EQ(refused.size(), web::RefusedAccounts::kMaxRemembered);
        EXPECT_EQ(refused.unnamed(), kThreads * kAccountsEach + 1 - web::RefusedAccounts::kMaxRemembered);
    }
    const std::string text = log.next();
    EXPECT_EQ(count_of(text, " refused accounts: the 256 remembered fill the set"), 1u) << text;
    EXPECT_EQ(count_of(text, " refused accounts not named, the set being full: 545 in all\n"), 1u) << text;
}

}  // namespace
}  // namespace olva_test
