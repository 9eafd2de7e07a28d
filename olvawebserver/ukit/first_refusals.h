// The refusals logged so far, so that a page or an account that retries is
// logged once however often it comes back. The memory is bounded: once
// Limit keys are held, one line says that later refusals of that kind are
// counted, not named; the count goes to the log at most once an hour while
// it grows, and when the set's owner stops. So no refusal goes without a
// word, and no page can fill the day's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace web {

// The refusals a set full with limit keys no longer names, counted for the
// log. kind names what is refused in its lines ("hosts", "origins",
// "accounts").
class UnnamedRefusals {
public:
    UnnamedRefusals(const char* kind, std::size_t limit) : kind_(kind), limit_(limit) {}
    UnnamedRefusals(UnnamedRefusals&& other) noexcept;
    UnnamedRefusals& operator=(UnnamedRefusals&& other) noexcept;

    // One refusal that the full set cannot name. The first says that the
    // set is full; the count goes to the log when the last line about it
    // is an hour old.
    void count();
    // Logs the count when it grew since the last line, and starts again.
    void flush();

    std::uint64_t counted() const { return counted_; }

private:
    void log_count(const char* when);

    const char* kind_;
    std::size_t limit_;
    std::uint64_t counted_ = 0;
    std::uint64_t logged_ = 0;       // counted_ as the last count line gave it
    std::int64_t last_line_ms_ = 0;  // steady clock of the fill or count line
};

template <class Key, std::size_t Limit>
class FirstRefusals {
public:
    static constexpr std::size_t kMaxRemembered = Limit;

    explicit FirstRefusals(const char* kind) : unnamed_(kind, Limit) {}
    ~FirstRefusals() { forget(); }
    FirstRefusals(FirstRefusals&& other) noexcept = default;
    // The refusals this set holds end here: their count is logged first.
    FirstRefusals& operator=(FirstRefusals&& other) noexcept
    {
        if (this != &other) {
            forget();
            refused_ = std::exchange(other.refused_, {});
            unnamed_ = std::move(other.unnamed_);
        }
        return *this;
    }

    // True the first time key is refused while the set has room: the
    // caller names it in the log. A new key once the set is full is
    // counted instead.
    template <class Seen>
    bool first_refusal(const Seen& key)
    {
        if (refused_.contains(key))
            return false;
        if (refused_.size() >= Limit) {
            unnamed_.count();
            return false;
        }
        refused_.emplace(key);
        return true;
    }

    // The keys remembered so far.
    std::size_t size() const { return refused_.size(); }
    // The refusals counted, not named, since the set filled.
    std::uint64_t unnamed() const { return unnamed_.counted(); }

    // The owner stops: the count not yet logged is logged, and the set
    // starts clean.
    void forget()
    {
        unnamed_.flush();
        refused_.clear();
    }

private:
    std::set<Key, std::less<>> refused_;
    UnnamedRefusals unnamed_;
};

// A FirstRefusals that several threads may share.
template <class Key, std::size_t Limit>
class SharedRefusals {
public:
    static constexpr std::size_t kMaxRemembered = Limit;

    explicit SharedRefusals(const char* kind) : refused_(kind) {}

    template <class Seen>
    bool first_refusal(const Seen& key)
    {
        std::lock_guard lock(mutex_);
        return refused_.first_refusal(key);
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return refused_.size();
    }

    std::uint64_t unnamed() const
    {
        std::lock_guard lock(mutex_);
        return refused_.unnamed();
    }

private:
    mutable std::mutex mutex_;
    FirstRefusals<Key, Limit> refused_;  // guarded by mutex_
};

}  // namespace web
