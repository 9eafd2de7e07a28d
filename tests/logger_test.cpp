/*
 * Exercises the logger's free functions against a temporary directory and a fake wall clock: each
 * test logs records, then reads back the day file named from the prefix and date under the folder
 * logger_get_path reports, and checks its text, mode or presence. The fixture fixes the time zone
 * and the clock so that every record carries the same timestamp, sets the base level to 4 and
 * enables output before logger_init, and afterwards closes the logger and restores the default
 * size cap. These settings live in the logger between calls, not in the fixture, so each test
 * starts them afresh. Standard output is captured, when a test needs it, by pointing its
 * descriptor at a file.
 */
#include "base/logger.h"

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using olva_test::FakeClock;
using olva_test::localTimeMs;
using olva_test::readFile;
using olva_test::pathExists;
using olva_test::TempDir;

// Splits text at newlines; a final newline adds no empty element because getline fails at the end
// of input, but blank lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With TZ set to UTC and tzset called before any time is formatted, local time is UTC, so
        // the expected date strings and file names do not depend on the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // 42 ms past 07:05:09 on 10 Dec 2026: every record of a test that leaves the clock alone
        // reads 2026-12-10 07:05:09:042 and lands in olva-20261210.log.
        clock_.setWallMs(localTimeMs(2026, 12, 10, 7, 5, 9, 42));
        // A record passes when its level is at most the base level, so 4 admits levels up to 4 and
        // drops 5.
        logger_set_base_level(4);
        logger_enable(1);
        ASSERT_EQ(logger_init(dir_.path().c_str(), "olva"), 0);
    }

    void TearDown() override
    {
        logger_close();
        // The cap is held by the logger itself, so a test that lowers it would otherwise shrink
        // the files of every later test.
        logger_set_max_file_size(logger_default_max_file_size());
    }

    std::string logFile(const char* date = "20261210") const
    {
        // The name is the prefix given to logger_init, a dash, the date as YYYYMMDD and ".log".
        return logger_get_path() + "/olva-" + date + ".log";
    }

    // The records of today's file (logger_init writes one empty line first).
    std::vector<std::string> records(const char* date = "20261210") const
    {
        std::vector<std::string> result;
        // Empty lines are skipped, which drops the blank line logger_init writes as well as any
        // empty line left at the end.
        for (const std::string& line : lines_of(readFile(logFile(date))))
            if (!line.empty())
                result.push_back(line);
        return result;
    }

    TempDir dir_;
    FakeClock clock_;
};

TEST_F(LoggerTest, WritesTheRecordLineWithTimeThreadLevelModuleAndTag)
{
    logger(4, "userver", "tag", "hello %d", 5);
    logger(1, "olva ", "line.1-3", "failed");

    // logger_init puts its files in an olva-log folder under the directory it is given.
    EXPECT_EQ(logger_get_path(), dir_.path() + "/olva-log");
    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u);
    // After the millisecond time come the thread id in hex, two blanks, a four-character level tag
    // (blank at level 4, "err " at level 1), a blank, then the module and the tag, each padded to
    // eight characters and followed by a blank; "olva " keeps its own trailing blank, so olva is
    // followed by five blanks.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(2026-12-10 07:05:09:042 0x[0-9a-f]+       userver  tag      hello 5)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(2026-12-10 07:05:09:042 0x[0-9a-f]+  err  olva     line.1-3 failed)")))
        << lines[1];
}

TEST_F(LoggerTest, LevelFilterFollowsTheBaseLevel)
{
    struct Case {
        int base;
        int level;
        bool written;
    };
    // Each case follows level <= base: -1 passes under every base shown, while a base of -1 admits
    // only -1 and a base of 0 drops level 1.
    const Case cases[] = {
        {4, 4, true}, {4, 5, false}, {4, -1, true}, {4, 1, true},  {2, 3, false},
        {2, 2, true}, {0, 1, false}, {0, -1, true}, {-1, 0, false}, {-1, -1, true},
    };
    for (const Case& c : cases) {
        logger_set_base_level(c.base);
        logger(c.level, "m", "t", "base %d level %d", c.base, c.level);
    }
    logger_set_base_level(4);

    std::string expected;
    for (const Case& c : cases)
        if (c.written)
            expected += "base " + std::to_string(c.base) + " level " + std::to_string(c.level) + "\n";
    std::string got;
    for (const std::string& line : records())
        got += line.substr(line.find("base ")) + "\n";
    EXPECT_EQ(got, expected);
}

TEST_F(LoggerTest, ModuleAndTagColumnsAreLeftOutWhenNull)
{
    struct Case {
        const char* module;
        const char* tag;
        const char* after_level;  // what follows the level tag's blank
    };
    // A null module or tag drops its column entirely, while an empty string keeps it as eight
    // blanks plus the separator; a module longer than eight is written whole with one blank after
    // it.
    const Case cases[] = {
        {"userver", "", "userver  " "         " "text"},
        {nullptr, "tag", "tag      text"},
        {"mod", nullptr, "mod      text"},
        {nullptr, nullptr, "text"},
        {"verylongmodule", "t", "verylongmodule t        text"},
    };
    for (const Case& c : cases)
        logger(4, c.module, c.tag, "text");

    const auto lines = records();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix_end = "      ";  // two blanks and the four-blank level tag
        // The first run of six blanks is the two blanks and the blank level tag of level 4; one
        // more character, the blank after the tag, is skipped to reach the module column.
        const auto start = lines[i].find(prefix_end);
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(lines[i].substr(start + prefix_end.size() + 1), cases[i].after_level) << i;
    }
}

// A text that does not fit one record is written cut, with a mark, so that
// no action goes unlogged for a long path; an empty text is not written.
TEST_F(LoggerTest, TextOf1022CharactersIsWrittenWholeLongerIsCutEmptyIsNot)
{
    // 1022 characters is the longest text written whole; the text must be the last 1022 characters
    // of its line, so nothing follows it.
    const std::string fits(1022, 'a');
    // 5 + 5000 + 5 = 5010 characters, the length the cut mark reports.
    const std::string too_long = "head " + std::string(5000, 'b') + " tail";
    logger(4, nullptr, nullptr, "%s", fits.c_str());
    logger(4, nullptr, nullptr, "%s", too_long.c_str());
    // An empty text writes no record, so only two lines are expected.
    logger(4, nullptr, nullptr, "%s", "");

    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - fits.size()), fits);
    const std::string cut = lines[1].substr(lines[1].find("head "));
    // The cut text and its mark together fill exactly the 1022 characters a whole text may take.
    EXPECT_EQ(cut.size(), 1022u) << cut;
    const std::string mark = " [cut, 5010 characters in all]";
    ASSERT_TRUE(cut.ends_with(mark)) << cut.substr(900);
    // The mark is 30 characters, so what precedes it is the first 992 characters of the text,
    // unchanged.
    EXPECT_EQ(cut.substr(0, cut.size() - mark.size()), too_long.substr(0, cut.size() - mark.size()));
}

// The cut never splits a character: the record stays UTF-8 for the browser
// that reads the log.
TEST_F(LoggerTest, CutTextEndsAtACharacterBoundary)
{
    // The mark counts bytes: the text is 2000 bytes long although it holds far fewer characters.
    const std::string mark = " [cut, 2000 characters in all]";
    for (std::size_t ascii = 0; ascii < 3; ++ascii) {
        SCOPED_TRACE(ascii);
        // "录" is three bytes: with 0, 1 or 2 ASCII bytes ahead of the
        // characters, the limit falls at each place inside one of them.
        std::string text(ascii, 'a');
        // Whole three-byte characters fill up to 2000 bytes and z's pad the rest, so the text is
        // exactly 2000 bytes.
        while (text.size() + 3 <= 2000)
            text += "录";
        text.append(2000 - text.size(), 'z');
        logger(4, nullptr, nullptr, "%s", text.c_str());
        const auto lines = records();
        ASSERT_EQ(lines.size(), ascii + 1) << "the record was not written";
        const std::string line = lines.back();
        ASSERT_TRUE(line.ends_with(mark)) << line.substr(line.size() - 60);
        // The body starts at the ASCII run followed by the first three-byte character, which skips
        // the record prefix.
        const std::size_t body = line.find(std::string(ascii, 'a') + "录");
        ASSERT_NE(body, std::string::npos);
        const std::string cut = line.substr(body, line.size() - mark.size() - body);
        // At most two bytes short of 1022, the length of a character's head that was left out
        // rather than split.
        EXPECT_LE(cut.size() + mark.size(), 1022u);
        EXPECT_GT(cut.size() + mark.size(), 1019u);
        EXPECT_EQ(cut, text.substr(0, cut.size()));
        // With no ASCII byte the 992 bytes of room hold 330 whole characters, 990 bytes; with one,
        // 1 + 990 = 991; with two, 2 + 990 fills all 992.
        EXPECT_EQ((cut.size() - ascii) % 3, 0u) << "a character was split";
    }
}

TEST_F(LoggerTest, FirstRecordAfterMidnightGoesToTheNewDaysFile)
{
    // Half a second before midnight on New Year's Eve, so one 1000 ms advance crosses day, month
    // and year at once to 00:00:00:500.
    clock_.setWallMs(localTimeMs(2026, 12, 31, 23, 59, 59, 500));
    logger(4, "m", "t", "old year");
    clock_.advanceMs(1000);
    logger(4, "m", "t", "new year");

    const auto old_day = records("20261231");
    const auto new_day = records("20270101");
    ASSERT_EQ(old_day.size(), 1u);
    ASSERT_EQ(new_day.size(), 1u);
    EXPECT_NE(old_day[0].find("old year"), std::string::npos);
    EXPECT_NE(new_day[0].find("2027-01-01 00:00:00:500"), std::string::npos);
    EXPECT_NE(new_day[0].find("new year"), std::string::npos);
}

TEST_F(LoggerTest, DaysFileStopsAtItsCapWithOneLineSayingSo)
{
    // The default cap is 100 MiB.
    EXPECT_EQ(logger_default_max_file_size(), 100LL * 1024 * 1024);
    constexpr long long kCap = 4096;
    logger_set_max_file_size(kCap);
    const std::string filler(60, 'x');
    // Each record is well over 100 bytes with its prefix, so the 4096-byte cap is reached partway
    // through the hundred.
    for (int i = 0; i < 100; ++i)
        logger(4, "m", "t", "record %03d %s", i, filler.c_str());
    // The dump comes after the cap, so it is dropped too and the cap line stays last.
    logger_dump(4, "m", "t", filler.data(), filler.size());
    // A restart on the same day finds the file full and adds nothing.
    logger_close();
    ASSERT_EQ(logger_init(dir_.path().c_str(), "olva"), 0);
    logger(-1, "m", "t", "after restart");

    const std::string day = readFile(logFile());
    const auto lines = records();
    ASSERT_GE(lines.size(), 2u);
    // The file may pass 4096 bytes by at most 200 in all, cap line included.
    EXPECT_LE(static_cast<long long>(day.size()), kCap + 200);
    EXPECT_EQ(lines.back(), "log file reached its cap of 4096 bytes: the rest of today's records are dropped");
    // Every line before the cap line is one of the records in order from 000, so none was skipped
    // or reordered.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_NE(lines[i].find("record " + std::string(i < 10 ? "00" : "0") + std::to_string(i)), std::string::npos) << i;
    EXPECT_GT(lines.size(), 30u) << "records up to the cap are kept";
    EXPECT_LT(lines.size(), 101u);

    // The next day's file starts empty and takes records again.
    clock_.setWallMs(localTimeMs(2026, 12, 11, 0, 0, 1));
    logger(4, "m", "t", "next day");
    ASSERT_EQ(records("20261211").size(), 1u);
    EXPECT_NE(records("20261211")[0].find("next day"), std::string::npos);
}

// Standard output goes to a file of the test's own while the object lives.
class StdoutToFile {
public:
    // Flushes stdio so buffered output reaches the old target, keeps a duplicate of descriptor 1
    // for restoring, and points descriptor 1 at the file; ok_ is false if any step failed. The
    // file's own descriptor is closed because descriptor 1 now refers to the file.
    explicit StdoutToFile(const std::string& path)
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ok_ = saved_ >= 0 && fd >= 0 && dup2(fd, STDOUT_FILENO) >= 0;
        if (fd >= 0)
            close(fd);
    }
    // Flushes what was written to the file before putting the saved descriptor back; if the
    // duplicate failed, nothing is restored.
    ~StdoutToFile()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // Not copyable: two copies would restore and close the same saved descriptor twice.
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Standard output takes the day's cap as the file does, with the file on
// or off, and starts again the next day.
TEST_F(LoggerTest, StandardOutputStopsAtTheSameDailyCap)
{
    constexpr long long kCap = 4096;
    logger_set_max_file_size(kCap);
    const std::string out_file = dir_.path() + "/stdout.txt";
    const std::string filler(60, 'x');
    // Once with the file enabled and once disabled: standard output must stop at its own cap line
    // either way.
    for (const int enabled : {1, 0}) {
        SCOPED_TRACE(enabled);
        {
            StdoutToFile redirect(out_file);
            ASSERT_TRUE(redirect.ok());
            logger_enable(enabled);
            for (int i = 0; i < 100; ++i)
                logger(4, "m", "t", "record %03d %s", i, filler.c_str());
            // A whole day later the cap starts over, so "next day" follows the cap line.
            clock_.advanceMs(24LL * 3600 * 1000);
            logger(4, "m", "t", "next day");
            // Re-enabled inside the scope so the next pass and TearDown start from the fixture's
            // state.
            logger_enable(1);
        }
        // The redirect truncates the file, so each pass reads only its own output.
        const std::string out = readFile(out_file);
        const auto lines = lines_of(out);
        EXPECT_LE(static_cast<long long>(out.size()), kCap + 300);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_GT(lines.size(), 30u) << "records up to the cap are kept";
        EXPECT_EQ(lines[lines.size() - 2],
                  "log output reached its cap of 4096 bytes: the rest of today's records are dropped");
        EXPECT_NE(lines.back().find("next day"), std::string::npos) << lines.back();
        for (std::size_t i = 0; i + 2 < lines.size(); ++i)
            EXPECT_NE(lines[i].find("record " + std::string(i < 10 ? "00" : "0") + std::to_string(i)),
                      std::string::npos)
                << lines[i];
    }
}

TEST_F(LoggerTest, SameDayOfAnotherMonthStillOpensANewFile)
{
    logger(4, "m", "t", "december");
    // Same day number, but another month and year: the name changes because it holds the whole
    // date.
    clock_.setWallMs(localTimeMs(2027, 1, 10, 7, 0, 0));
    logger(4, "m", "t", "january");

    EXPECT_EQ(records("20261210").size(), 1u);
    EXPECT_EQ(records("20270110").size(), 1u);
}

TEST_F(LoggerTest, ClearRemovesFilesOlderThanTenDaysAndKeepsTheRest)
{
    const std::string log_dir = logger_get_path();
    const std::int64_t now = clock_.wallSeconds();
    // A file outside the log folder, older than any case, must survive clearing.
    const std::string outside = dir_.file("precious.txt");
    olva_test::writeFile(outside, "keep me");
    olva_test::setModificationTime(outside, now - 30 * 86400);

    struct Case {
        std::string name;
        std::int64_t age_days;
        bool kept;
    };
    // Ages are days before the fake clock's time; only the 11- and 40-day files are expected to
    // go, one of them two folders down.
    const Case cases[] = {
        {"olva-20261129.log", 11, false},
        {"olva-20261201.log", 9, true},
        {"future.log", -5, true},
        {"old/deep/olva-20261101.log", 40, false},
    };
    mkdir((log_dir + "/old").c_str(), 0755);
    mkdir((log_dir + "/old/deep").c_str(), 0755);
    for (const Case& c : cases) {
        olva_test::writeFile(log_dir + "/" + c.name, "x");
        olva_test::setModificationTime(log_dir + "/" + c.name, now - c.age_days * 86400);
    }
    // An old link to a file outside the log directory: the link may go, the
    // file it points at must not.
    ASSERT_EQ(symlink(outside.c_str(), (log_dir + "/link.log").c_str()), 0);
    olva_test::setModificationTime(log_dir + "/link.log", now - 20 * 86400);
    // A link to the directory holding precious.txt; that file still reading "keep me" shows
    // neither link led the clearing out of the folder.
    ASSERT_EQ(symlink(dir_.path().c_str(), (log_dir + "/dirlink").c_str()), 0);

    loger_clear();

    for (const Case& c : cases)
        EXPECT_EQ(pathExists(log_dir + "/" + c.name), c.kept) << c.name;
    EXPECT_FALSE(pathExists(log_dir + "/old")) << "emptied directories go";
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_TRUE(pathExists(logFile())) << "today's file stays";
}

TEST_F(LoggerTest, RecordsAfterCloseReopenTheDaysFile)
{
    logger(4, "m", "t", "before");
    logger_close();
    // After logger_close a record opens the day's file again and appends, so both records are in
    // it.
    logger(4, "m", "t", "after");
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(LoggerTest, DisabledLoggerWritesNoFile)
{
    // Disabled records are not written, and enabling again needs no new logger_init.
    logger_enable(0);
    EXPECT_EQ(logger_is_enable(), 0);
    logger(4, "m", "t", "not in the file");
    logger_enable(1);
    logger(4, "m", "t", "in the file");
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("in the file"), std::string::npos);
}

TEST_F(LoggerTest, DumpWritesOffsetHexAndCharacterColumns)
{
    // Twenty bytes: one full row of sixteen and a row of four, with 0x01 shown as a dot.
    const char data[] = "0123456789ABCDEF\x01xyz";
    logger_dump(4, "m", "t", data, 20);

    const auto lines = lines_of(readFile(logFile()));
    // lines[0] is the empty line of logger_init.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("dump 20 at 0x"), std::string::npos);
    EXPECT_EQ(lines[2],
              "0000   30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF");
    // The short row pads its 12 missing bytes with three blanks each, plus the three blanks before
    // the character column, so it lines up with the full row.
    EXPECT_EQ(lines[3], "0010   01 78 79 7a" + std::string(3 * 12 + 3, ' ') + ".xyz");
}

TEST_F(LoggerTest, LongDumpIsSplitIntoRecordsThatFit)
{
    // Bytes count 0 to 255 and repeat; 1000 bytes give 63 rows of sixteen, the last holding eight.
    std::string data(1000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    logger_dump(4, "m", "t", data.data(), data.size());

    const auto lines = lines_of(readFile(logFile()));
    std::size_t rows = 0;
    std::size_t record_starts = 0;
    for (const std::string& line : lines) {
        // A bare row starts with a four-digit hex offset and three blanks; a row that opens a new
        // record carries the time prefix instead and is counted as a record start.
        if (std::regex_match(line, std::regex(R"([0-9a-f]{4}   .*)")))
            ++rows;
        if (line.rfind("2026-12-10", 0) == 0)
            ++record_starts;
    }
    // The first row of every record after the first carries the record prefix.
    EXPECT_GT(record_starts, 1u);
    // The first record opens with the dump header, not a row, so the rows plus every later record
    // start give all 63 rows.
    EXPECT_EQ(rows + record_starts - 1, (1000u + 15) / 16);
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 1100u);
    // Offset 0x3e0 is 992, the last row, whose first byte is 992 mod 256 = 224, 0xe0.
    EXPECT_NE(readFile(logFile()).find("03e0   e0 e1 e2 e3 e4 e5 e6 e7"), std::string::npos);
}

TEST_F(LoggerTest, ScopeTracerLogsEntryAndExit)
{
    {
        // The tracer writes its entry line when built and its exit line when it leaves scope, so
        // the record logged in between falls between them.
        log_inoutto trace("OnInit", 3, "", "", "start");
        logger(4, nullptr, nullptr, "inside");
    }
    const auto lines = records();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("pmt                    OnInit++  start"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("inside"), std::string::npos);
    EXPECT_NE(lines[2].find("OnInit--"), std::string::npos);
}

TEST_F(LoggerTest, RecordsFromManyThreadsStayWhole)
{
    // 8 threads × 200 records = 1600 lines, each of which must match the whole layout, so no
    // record was interleaved with another.
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i)
                logger(4, "m", "t", "thread %d record %d end", t, i);
        });
    for (auto& thread : threads)
        thread.join();

    const auto lines = records();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    const std::regex whole(R"(2026-12-10 07:05:09:042 0x[0-9a-f]+       m        t        thread \d record \d+ end)");
    for (const std::string& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LoggerTest, KeepDaysSettingSetsTheKeepTime)
{
    // Seven days is the default keep time.
    EXPECT_EQ(logger_get_keep_days(), 7);
    logger_set_keep_days(1);
    EXPECT_EQ(logger_get_keep_days(), 1);
    const std::string day_old = logger_get_path() + "/olva-20261208.log";
    olva_test::writeFile(day_old, "x");
    // Two days old is past a keep time of one day, so clearing removes it.
    olva_test::setModificationTime(day_old, clock_.wallSeconds() - 2 * 86400);
    loger_clear();
    EXPECT_FALSE(pathExists(day_old));
    logger_set_keep_days(10);
}

// An earlier version, or a desktop's umask, left the log folder and the
// day's file readable by every account: a start makes both the user's
// alone, and so is a new day's file; anything else in the folder stays.
TEST_F(LoggerTest, FolderAndFilesLeftOpenAreMadePrivateAtStartAndNewOnesArePrivate)
{
    // With umask 022, new files would be 0644 and folders 0755 unless the logger sets the modes
    // itself.
    const olva_test::ScopedUmask desktop(022);
    const std::string folder = logger_get_path();
    const std::string other = folder + "/notes.txt";
    olva_test::writeFile(other, "kept as it is");
    olva_test::setMode(other, 0644);
    // Opened up after SetUp's logger_init, so the second init must tighten them.
    olva_test::setMode(folder, 0755);
    olva_test::setMode(logFile(), 0644);

    ASSERT_EQ(logger_init(dir_.path().c_str(), "olva"), 0);
    logger(4, "m", "t", "after the start");
    EXPECT_EQ(olva_test::modeOf(folder), 0700);
    EXPECT_EQ(olva_test::modeOf(logFile()), 0600);
    // Other files in the folder keep their mode.
    EXPECT_EQ(olva_test::modeOf(other), 0644);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_NE(records()[0].find("after the start"), std::string::npos);

    // A day later the new file, created under the same umask, is 0600 too.
    clock_.advanceMs(86400 * 1000);
    logger(4, "m", "t", "next day");
    ASSERT_EQ(records("20261211").size(), 1u);
    EXPECT_EQ(olva_test::modeOf(logFile("20261211")), 0600);
}

// A link put in the place of the day's file, or of the folder, is not
// followed to change what it points at: the file's link is not written
// through, the folder's is logged as left open.
TEST_F(LoggerTest, LinksInPlaceOfTheFileOrFolderAreNotFollowedToChangeModes)
{
    const std::string target = dir_.file("elsewhere.txt");
    olva_test::writeFile(target, "someone's file\n");
    olva_test::setMode(target, 0644);
    // The day file created in SetUp is replaced by a link to a file outside the folder.
    std::remove(logFile().c_str());
    ASSERT_EQ(symlink(target.c_str(), logFile().c_str()), 0);
    ASSERT_EQ(logger_init(dir_.path().c_str(), "olva"), 0);
    logger(4, "m", "t", "not through the link");
    EXPECT_EQ(readFile(target), "someone's file\n");
    EXPECT_EQ(olva_test::modeOf(target), 0644);

    // A second base whose olva-log is a link to a real folder: logger_init still returns 0, leaves
    // the real folder at 0755 and reports it on standard output.
    TempDir base;
    const std::string real_folder = base.file("real-log");
    ASSERT_EQ(mkdir(real_folder.c_str(), 0755), 0);
    olva_test::setMode(real_folder, 0755);
    ASSERT_EQ(symlink(real_folder.c_str(), base.file("olva-log").c_str()), 0);
    const std::string out_file = dir_.file("stdout.txt");
    {
        StdoutToFile redirect(out_file);
        ASSERT_TRUE(redirect.ok());
        ASSERT_EQ(logger_init(base.path().c_str(), "olva"), 0);
    }
    EXPECT_EQ(olva_test::modeOf(real_folder), 0755);
    EXPECT_NE(readFile(out_file).find("log folder " + base.file("olva-log") + " not made private"),
              std::string::npos)
        << readFile(out_file);
}

// Another account's file put in the place of the day's file is never
// written: that account could read the records whatever mode it had, so
// they go to standard output only, and the refusal is logged once.
TEST_F(LoggerTest, AnotherAccountsFileInPlaceOfTheDayFileIsNotWritten)
{
    // Closed first so the logger holds no descriptor of the removed file.
    logger_close();
    std::remove(logFile().c_str());
    const std::string planted = "another account's\n";
    olva_test::writeFile(logFile(), planted);
    olva_test::setMode(logFile(), 0666);
    // Changing a file's owner needs root; without it the case is skipped.
    if (!olva_test::giveToAnotherAccount(logFile()))
        GTEST_SKIP() << "only root can give a file to another account";
    const long other = olva_test::ownerOf(logFile());

    const std::string out_file = dir_.file("stdout.txt");
    {
        StdoutToFile redirect(out_file);
        ASSERT_TRUE(redirect.ok());
        ASSERT_EQ(logger_init(dir_.path().c_str(), "olva"), 0);
        logger(4, "m", "t", "first secret");
        logger(4, "m", "t", "second secret");
    }
    EXPECT_EQ(readFile(logFile()), planted);
    EXPECT_EQ(olva_test::modeOf(logFile()), 0666);
    EXPECT_EQ(olva_test::ownerOf(logFile()), other);
    const std::string out = readFile(out_file);
    EXPECT_NE(out.find("first secret"), std::string::npos) << out;
    EXPECT_NE(out.find("second secret"), std::string::npos) << out;
    const std::string refusal = "log file " + logFile() + " not made private";
    const std::size_t first = out.find(refusal);
    ASSERT_NE(first, std::string::npos) << out;
    // The refusal appears exactly once, although two records were logged.
    EXPECT_EQ(out.find(refusal, first + 1), std::string::npos) << out;
}

TEST(LoggerInitTest, RefusesAnOverlongDirectory)
{
    // A 300-character directory is refused with -1.
    const std::string dir(300, 'd');
    EXPECT_EQ(logger_init(dir.c_str(), "olva"), -1);
}

}  // namespace
