/*
 * Counts the refusals that a full FirstRefusals set can no longer name, and spaces their log lines
 * by the steady clock. flush() logs the total only when it grew since the last count line, then
 * zeroes both counters. The moves hand the counters over and zero the source's, so a moved-from
 * object's flush logs nothing.
 */
#include "ukit/first_refusals.h"

#include "base/logger.h"
#include "base/platform/clock.h"

namespace web {
namespace {

// A page may refuse itself thousands of times a minute; the count of what a
// full set cannot name is logged no more often than this.
constexpr std::int64_t kCountLineIntervalMs = 60 * 60 * 1000;

}  // namespace

UnnamedRefusals::UnnamedRefusals(UnnamedRefusals&& other) noexcept
    : kind_(other.kind_),
      limit_(other.limit_),
      counted_(std::exchange(other.counted_, 0)),
      logged_(std::exchange(other.logged_, 0)),
      last_line_ms_(other.last_line_ms_)
{
}

UnnamedRefusals& UnnamedRefusals::operator=(UnnamedRefusals&& other) noexcept
{
    kind_ = other.kind_;
    limit_ = other.limit_;
    counted_ = std::exchange(other.counted_, 0);
    logged_ = std::exchange(other.logged_, 0);
    last_line_ms_ = other.last_line_ms_;
    return *this;
}

void UnnamedRefusals::count()
{
    const std::int64_t now = platform::clock().steadyMs();
    // Post-increment: the refusal that takes counted_ from 0 to 1 writes the fill line and starts
    // the hour; later ones write a count at most hourly.
    if (counted_++ == 0) {
        logger(1, "userver", "", " refused %s: the %zu remembered fill the set; later refusals of new %s are "
               "counted, not named", kind_, limit_, kind_);
        last_line_ms_ = now;
    } else if (now - last_line_ms_ >= kCountLineIntervalMs) {
        log_count("so far");
        last_line_ms_ = now;
    }
}

void UnnamedRefusals::flush()
{
    if (counted_ > logged_)
        log_count("in all");
    counted_ = 0;
    logged_ = 0;
}

void UnnamedRefusals::log_count(const char* when)
{
    logger(1, "userver", "", " refused %s not named, the set being full: %llu %s", kind_,
           static_cast<unsigned long long>(counted_), when);
    logged_ = counted_;
}

}  // namespace web
