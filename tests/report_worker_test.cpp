// The box's report worker: reports handed over by a completion reach the
// handler in order on a thread of their own, a full queue drops its oldest
// report and says so, a stop handles what was queued, and a handler may
// stop its own worker. Tasks run on the same thread, ahead of the reports
// still queued, and a stop drops those not yet begun.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "usb_hid/report_worker.h"

namespace {

using olva_test::eventually;

// What the handler saw: the second byte of each report, and its thread.
class Seen {
public:
    // Appends under the lock because the handler writes from the worker's thread while the test
    // reads from its own; thread_ keeps only the last caller's id, so thread() names the thread
    // that ran the most recent report or task.
    void add(std::uint8_t value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        thread_ = std::this_thread::get_id();
    }
    std::vector<std::uint8_t> values() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    std::thread::id thread() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }

private:
    // Mutable so the const readers can still take the lock.
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> values_;
    std::thread::id thread_;
};

// A gate the handler waits at until the test opens it.
class Gate {
public:
    // Counts itself and notifies before it blocks, so someone_waits() tells the test that the
    // handler is parked with its report already taken off the queue; waiting_ never goes down, so
    // it stays true after the gate opens, and the predicate lets an open() that came first pass
    // straight through.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool someone_waits() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_ > 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Builds an 8-byte report whose second byte carries the value that Seen records; the first test
// asserts this length of 8.
void post(ReportWorker& worker, std::uint8_t value)
{
    const std::uint8_t report[8] = {3, value, 1, 0, 0, 0, 0, 0};
    worker.post(report, sizeof report);
}

// Both ends are included: range(1, 50) gives the 50 values 1 to 50.
std::vector<std::uint8_t> range(int first, int last)
{
    std::vector<std::uint8_t> out;
    for (int v = first; v <= last; ++v)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(ReportWorkerTest, ReportsReachTheHandlerInOrderOnTheWorkersThread)
{
    Seen seen;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t* data, unsigned long len) {
            ASSERT_EQ(len, 8u);
            seen.add(data[1]);
        },
        nullptr));
    for (int v = 1; v <= 50; ++v)
        post(worker, static_cast<std::uint8_t>(v));
    // Polls until all 50 have arrived, then checks their order and that the handler ran off the
    // test's thread.
    ASSERT_TRUE(eventually([&] { return seen.values().size() == 50; }));
    EXPECT_EQ(seen.values(), range(1, 50));
    EXPECT_NE(seen.thread(), std::this_thread::get_id());
    worker.stop();
}

TEST(ReportWorkerTest, AFullQueueDropsItsOldestReportsCountedAndLogged)
{
    Seen seen;
    Gate gate;
    std::vector<std::string> logged;
    std::uint64_t logged_count = 0;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t* data, unsigned long) {
            if (data[1] == 0)
                gate.wait();
            seen.add(data[1]);
        },
        [&](const char* what, std::uint64_t count) {
            logged.emplace_back(what);
            logged_count += count;
        }));
    // The handler holds the first report while the queue fills and spills.
    post(worker, 0);
    // Waits until report 0 sits in the handler, so it no longer counts against the queue's limit;
    // the five reports that spill are then 1 to 5.
    ASSERT_TRUE(eventually([&] { return gate.someone_waits(); }));
    constexpr int kSpill = 5;
    const int queued = static_cast<int>(ReportWorker::kMaxQueuedReports) + kSpill;
    for (int v = 1; v <= queued; ++v)
        post(worker, static_cast<std::uint8_t>(v));
    // Read before the gate opens, which shows that post() drops and counts at once rather than
    // when the worker catches up.
    EXPECT_EQ(worker.dropped(), static_cast<std::uint64_t>(kSpill));
    gate.open();
    worker.stop();

    // Report 0, then 6 to queued: the oldest five were dropped, and the log callback saw them
    // once, with a total of 5.
    std::vector<std::uint8_t> expected = {0};
    const std::vector<std::uint8_t> kept = range(kSpill + 1, queued);
    expected.insert(expected.end(), kept.begin(), kept.end());
    EXPECT_EQ(seen.values(), expected);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged_count, static_cast<std::uint64_t>(kSpill));
    EXPECT_EQ(ReportWorker::in_hand(), 0u);
}

TEST(ReportWorkerTest, AStopHandlesWhatIsQueuedAndRefusesLaterReports)
{
    Seen seen;
    Gate gate;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t* data, unsigned long) {
            if (data[1] == 1)
                gate.wait();
            seen.add(data[1]);
        },
        nullptr));
    for (int v = 1; v <= 10; ++v)
        post(worker, static_cast<std::uint8_t>(v));
    ASSERT_TRUE(eventually([&] { return gate.someone_waits(); }));
    // Stop runs on a thread of its own because it waits for the queued reports, and report 1 is
    // held at a gate that only this thread opens next.
    std::thread stopper([&] { worker.stop(); });
    gate.open();
    stopper.join();
    // Posted after the stop, so it is refused: seen holds just 1 to 10, and after the restart the
    // count reaches 11 with report 11 and not with 99.
    post(worker, 99);
    EXPECT_EQ(seen.values(), range(1, 10));
    EXPECT_EQ(ReportWorker::in_hand(), 0u);

    // A new start takes reports again.
    ASSERT_TRUE(worker.start([&](const std::uint8_t* data, unsigned long) { seen.add(data[1]); },
                             nullptr));
    post(worker, 11);
    ASSERT_TRUE(eventually([&] { return seen.values().size() == 11; }));
    worker.stop();
}

TEST(ReportWorkerTest, AHandlerMayStopItsOwnWorker)
{
    Seen seen;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t* data, unsigned long) {
            // Stopped before it is seen: the test posts 3 once it sees 2.
            if (data[1] == 2) {
                // The handler stops its own worker from the worker's thread; that stop returns,
                // and report 2 is still recorded after it.
                EXPECT_TRUE(worker.on_worker_thread());
                worker.stop();
            }
            seen.add(data[1]);
        },
        nullptr));
    post(worker, 1);
    post(worker, 2);
    ASSERT_TRUE(eventually([&] { return seen.values().size() == 2; }));
    // Posted only once 2 is seen, so the handler's stop has already run and 3 is never handled;
    // the second stop, on a stopped worker, returns.
    post(worker, 3);
    worker.stop();
    EXPECT_EQ(seen.values(), range(1, 2));
}

TEST(ReportWorkerTest, ATaskRunsOnTheWorkerAheadOfQueuedReports)
{
    Seen seen;
    Gate gate;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t* data, unsigned long) {
            if (data[1] == 1)
                gate.wait();
            seen.add(data[1]);
        },
        nullptr));
    post(worker, 1);
    ASSERT_TRUE(eventually([&] { return gate.someone_waits(); }));
    post(worker, 2);
    post(worker, 3);
    std::thread::id task_thread;
    ASSERT_TRUE(worker.post_task([&] {
        task_thread = std::this_thread::get_id();
        seen.add(100);
    }));
    // 4 counts report 1 in the handler, reports 2 and 3 and the task, so the report being handled
    // counts as in hand.
    EXPECT_EQ(ReportWorker::in_hand(), 4u);
    gate.open();
    ASSERT_TRUE(eventually([&] { return ReportWorker::in_hand() == 0; }));
    // The task, posted after 2 and 3, runs before them.
    EXPECT_EQ(seen.values(), (std::vector<std::uint8_t>{1, 100, 2, 3}));
    EXPECT_EQ(task_thread, seen.thread());
    EXPECT_NE(task_thread, std::this_thread::get_id());
    worker.stop();
    EXPECT_FALSE(worker.post_task([] {}));
}

TEST(ReportWorkerTest, TasksBeyondTheLimitAreRefusedAndAStopDropsThoseWaiting)
{
    Gate gate;
    int ran = 0;
    std::vector<std::string> logged;
    ReportWorker worker;
    ASSERT_TRUE(worker.start([&](const std::uint8_t*, unsigned long) { gate.wait(); },
                             [&](const char* what, std::uint64_t) { logged.emplace_back(what); }));
    post(worker, 1);
    ASSERT_TRUE(eventually([&] { return gate.someone_waits(); }));
    // The first task fails: the worker goes on with the next.
    EXPECT_TRUE(worker.post_task([] { throw std::runtime_error("no answer"); }));
    for (std::size_t i = 1; i < ReportWorker::kMaxQueuedTasks; ++i)
        EXPECT_TRUE(worker.post_task([&] { ++ran; })) << i;
    EXPECT_FALSE(worker.post_task([&] { ++ran; }));
    gate.open();
    ASSERT_TRUE(eventually([&] { return ReportWorker::in_hand() == 0; }));
    // All the others ran, while the task past the limit was refused.
    EXPECT_EQ(ran, static_cast<int>(ReportWorker::kMaxQueuedTasks) - 1);
    EXPECT_EQ(logged.size(), 1u);

    // Tasks still waiting when the worker stops never run.
    Gate second;
    ASSERT_TRUE(worker.start([&](const std::uint8_t*, unsigned long) { second.wait(); }, nullptr));
    post(worker, 1);
    ASSERT_TRUE(eventually([&] { return second.someone_waits(); }));
    ran = 0;
    ASSERT_TRUE(worker.post_task([&] { ++ran; }));
    std::thread stopper([&] { worker.stop(); });
    // 1 means only the report held at the gate is left, so the stop has already dropped the
    // waiting task before the gate opens.
    ASSERT_TRUE(eventually([&] { return ReportWorker::in_hand() == 1; }));
    second.open();
    stopper.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(ReportWorker::in_hand(), 0u);
}

TEST(ReportWorkerTest, LongReportsAreCutToThePacketAndEmptyOnesIgnored)
{
    std::vector<unsigned long> lengths;
    std::mutex mutex;
    ReportWorker worker;
    ASSERT_TRUE(worker.start(
        [&](const std::uint8_t*, unsigned long len) {
            std::lock_guard<std::mutex> lock(mutex);
            lengths.push_back(len);
        },
        nullptr));
    const std::vector<std::uint8_t> big(ReportWorker::kMaxReportBytes + 10, 3);
    worker.post(big.data(), big.size());
    worker.post(big.data(), 0);
    worker.post(nullptr, 8);
    // stop() handles what was queued before it returns, so lengths can be read at once: the long
    // report is cut to kMaxReportBytes, and the empty one and the null one never reach the
    // handler.
    worker.stop();
    EXPECT_EQ(lengths, (std::vector<unsigned long>{ReportWorker::kMaxReportBytes}));
}

}  // namespace
