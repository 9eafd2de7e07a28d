// The GSM module's lines: assembled from report-sized chunks, and read by
// the reply rules. Each rule case is a table row {module lines, state
// before} -> {actions, state after}, and every row is also fed through the
// line assembler whole, one byte at a time and split at every position.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gsm/at_text.h"
#include "gsm/line_assembler.h"
#include "gsm/reply_rules.h"
#include "support/gsm_levels.h"

namespace {

using gsm::Action;
using gsm::GsmState;
using gsm::LineAssembler;
using gsm::LineContext;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Item = LineAssembler::Item;

using olva_test::kGsmLevels;

// Turns assembler items into strings, so one vector compare checks both kind and text: a line is
// its own text, a prompt becomes PROMPT[...] around the whole chunk that carried it, and any other
// item becomes DROPPED. For example, items {line "OK", prompt "\r\n> "} give {"OK", "PROMPT[\r\n>
// ]"}.
std::vector<std::string> lines_of(const std::vector<Item>& items)
{
    std::vector<std::string> lines;
    for (const Item& item : items)
        lines.push_back(item.kind == Item::Kind::kLine ? item.text
                        : item.kind == Item::Kind::kPrompt ? "PROMPT[" + item.text + "]"
                                                           : "DROPPED");
    return lines;
}

// Feeds the bytes to one assembler in pieces of report_size, in order, so a line split across
// pieces has to be joined by the assembler's own pending state. substr clamps the last piece, so
// 10 bytes in reports of 4 go in as 4, 4 and 2. report_size must not be zero, since `at` would
// then never advance.
std::vector<std::string> feed_in_reports(LineAssembler& assembler, const std::string& bytes,
                                         std::size_t report_size)
{
    // Gathers the lines of every piece in arrival order, so a caller sees the same flat list
    // however the bytes were cut.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += report_size) {
        auto items = assembler.feed(bytes.substr(at, report_size));
        for (const std::string& line : lines_of(items))
            lines.push_back(line);
    }
    return lines;
}

// ------------------------------------------------------------------ assembler

struct AssemblyCase {
    // Names the case in failure output; wire is the raw module bytes and lines the exact output
    // expected from them.
    const char* name;
    std::string wire;
    std::vector<std::string> lines;
};

// Each wire is fed in reports of 1 to 6 bytes, so every line end lands at many offsets within a
// report, and the output must not depend on where the cuts fall.
TEST(GsmLineAssembler, TurnsModuleBytesIntoLines)
{
    // Rules traced by the rows: only CR LF ends a line, a lone LF is skipped ("AB\nCD\r\n" gives
    // "ABCD"), one-character lines are dropped, and a byte after a CR undoes that CR ("O\rK\r\n"
    // gives "OK"). The echo row shows that "AT+CSQ\r\r\n" still ends as the one line "AT+CSQ".
    const AssemblyCase cases[] = {
        {"reply with its OK", "\r\n+CSQ: 23,0\r\n\r\nOK\r\n", {"+CSQ: 23,0", "OK"}},
        {"CR LF OK CR LF", "\r\nOK\r\n", {"OK"}},
        {"a leading LF without CR is dropped", "\nOK\r\n", {"OK"}},
        {"an LF without CR ends no line", "AB\nCD\r\n", {"ABCD"}},
        {"a line of one character is dropped", "\r\nX\r\n\r\nOK\r\n", {"OK"}},
        {"the echo of a command", "AT+CSQ\r\r\n+CSQ: 5,0\r\n", {"AT+CSQ", "+CSQ: 5,0"}},
        {"a byte after CR cancels it", "O\rK\r\n", {"OK"}},
    };
    for (const AssemblyCase& c : cases) {
        // Report sizes start at 1 because a zero size would never advance feed_in_reports.
        for (std::size_t report = 1; report <= 6; ++report) {
            // A fresh assembler for each report size, so no pending bytes from an earlier run
            // change the result.
            LineAssembler assembler;
            EXPECT_THAT(feed_in_reports(assembler, c.wire, report), ElementsAreArray(c.lines))
                << c.name << ", reports of " << report;
        }
    }
}

TEST(GsmLineAssembler, HandsOnTheWholeChunkThatCarriesThePrompt)
{
    // A single assembler is reused through the whole test, so each feed depends on what the
    // earlier feeds left pending.
    LineAssembler assembler;
    // The prompt comes inside one report and ends no line.
    EXPECT_THAT(lines_of(assembler.feed(std::string("\r\n> "))), ElementsAre("PROMPT[\r\n> ]"));
    // Its blank is a one-character line, dropped at the next line end.
    EXPECT_EQ(assembler.pending_length(), 1u);
    // The CR LF here ends the one pending character left by the prompt; that line is dropped by
    // the one-character rule, so only +CMGS: 7 comes out.
    EXPECT_THAT(lines_of(assembler.feed(std::string("\r\n+CMGS: 7\r\n"))), ElementsAre("+CMGS: 7"));
    // Two '>' in one chunk hand it on once.
    EXPECT_THAT(lines_of(assembler.feed(std::string(">>"))), ElementsAre("PROMPT[>>]"));
}

// The bound is exact: kMaxLine characters still form a line, and one more turns the whole line
// into a single DROPPED item rather than a cut one.
TEST(GsmLineAssembler, DropsALineLongerThanItsBufferWholeAndGoesOn)
{
    LineAssembler assembler;
    // A line of exactly kMaxLine characters still passes whole.
    const std::string longest(LineAssembler::kMaxLine, 'A');
    EXPECT_THAT(lines_of(assembler.feed(longest + "\r\n")), ElementsAre(longest));
    // One character over the bound, so the whole line must come back as DROPPED.
    const std::string too_long(LineAssembler::kMaxLine + 1, 'B');
    EXPECT_THAT(lines_of(assembler.feed(too_long + "\r\n")), ElementsAre("DROPPED"));
    // After the drop, the pending buffer stays within its bound, so the overflow cannot keep
    // growing.
    EXPECT_LE(assembler.pending_length(), LineAssembler::kMaxLine);
    // The next good line still comes through, which shows the drop leaves the assembler ready for
    // more input.
    EXPECT_THAT(lines_of(assembler.feed(std::string("\r\nOK\r\n"))), ElementsAre("OK"));
}

// ------------------------------------------------------------------ fields

TEST(GsmFields, ReadNumbersAndFieldsWithinBounds)
{
    // value starts at -7 so the first read has to overwrite it; the later failing calls check only
    // the returned false.
    long value = -7;
    // The leading blank is skipped and the read stops at the comma, giving 23 from " 23,0".
    EXPECT_TRUE(gsm::read_number(" 23,0", value));
    EXPECT_EQ(value, 23);
    EXPECT_FALSE(gsm::read_number("abc", value));
    // Nine digits is the most allowed; ten is refused rather than read in part.
    EXPECT_FALSE(gsm::read_number("1234567890", value));  // ten digits
    EXPECT_FALSE(gsm::read_number("", value));
    EXPECT_EQ(gsm::unquote("\"10086\""), "10086");
    // A lone quote unquotes to empty rather than reading past the string.
    EXPECT_EQ(gsm::unquote("\""), "");
    // A 200-digit quoted number is cut to kMaxNumber characters.
    EXPECT_EQ(gsm::unquote("\"" + std::string(200, '1') + "\"").size(), gsm::kMaxNumber);
    // An offset of 6 into the five-character "+CSQ:" gives an empty result.
    EXPECT_EQ(gsm::behind("+CSQ:", 6), "");
}

// Numbers take only digits, '+', '*' and '#', so a ';', CR, blank, letter or Ctrl-Z is refused.
// Command texts may hold ';' and Ctrl-Z but no CR or LF anywhere, so one call can never carry a
// second command line.
TEST(GsmFields, NumbersAndCommandTextsHoldOnlyWhatTheyShould)
{
    for (const char* good : {"10086", "+8613800138000", "*#06#", "1"})
        EXPECT_TRUE(gsm::valid_number(good)) << good;
    for (const char* bad : {"", "123;ATH", "12\r", "12 34", "12a", "1\x1A"})
        EXPECT_FALSE(gsm::valid_number(bad)) << bad;
    // The library's command door takes any one command line: a dial, two
    // commands joined by ';', a Ctrl-Z of the caller's own.
    for (const char* good : {"AT+CSQ", "AT+QMIC=0,5", "ATD10086;", "AT+CSQ;+CREG?", "AT\x1A"})
        EXPECT_TRUE(gsm::valid_command_text(good)) << good;
    // A CR or LF anywhere, even at the end, is refused, as "AT+CSQ\r" shows.
    for (const char* bad : {"AT\rATD112;", "AT\nX", "AT+CSQ\r", "\n"})
        EXPECT_FALSE(gsm::valid_command_text(bad)) << bad;
}

// The command holds the leading digits of the number, comma-separated, inside AT+QLDTMF=1,"..."\r,
// with surrounding quotes stripped first. "123*456" stops at '*' and gives "1,2,3"; a number with
// no leading digit, like "+86...", gives an empty command.
TEST(GsmFields, TheCallersNumberBecomesTheExtensionsToneCommand)
{
    // number is the input as the module or caller gives it; command is the exact expected text,
    // and empty means no command.
    struct Case {
        std::string number;
        std::string command;
    };
    const Case cases[] = {
        {"\"10086\"", "AT+QLDTMF=1,\"1,0,0,8,6\"\r"},  // as the module gives it
        {"10086", "AT+QLDTMF=1,\"1,0,0,8,6\"\r"},
        {"5", "AT+QLDTMF=1,\"5\"\r"},
        {"\"+8613800138000\"", ""},  // no leading digit
        {"123*456", "AT+QLDTMF=1,\"1,2,3\"\r"},  // the digits end at the first other
        {"", ""},
        {"\"\"", ""},
        {std::string(100, '7'),
         "AT+QLDTMF=1,\"" + [] {
             // Builds the expected text for a run longer than kMaxNumber: "7," repeated kMaxNumber
             // times, then the trailing comma is swapped for the closing quote. With a bound of 3
             // this gives 7,7,7".
             std::string keys;
             for (std::size_t i = 0; i < gsm::kMaxNumber; ++i)
                 keys += "7,";
             keys.back() = '"';
             return keys;
         }() + "\r"},
    };
    // Each row is checked on its own; the number goes into the failure output.
    for (const Case& c : cases)
        EXPECT_EQ(gsm::caller_tones_command(c.number), c.command) << c.number;
}

// ------------------------------------------------------------------ rules

std::vector<std::string> effects(const gsm::Actions& actions)
{
    // Keeps only the non-log actions, as describe() strings, so the rule rows compare effects and
    // are not tied to the wording of log lines.
    std::vector<std::string> out;
    for (const Action& action : actions)
        if (action.kind != Action::Kind::kLog)
            out.push_back(gsm::describe(action));
    return out;
}

// A row of the rule table: lines go in order into one state, before sets up that state and the
// line context, and actions lists every non-log effect of all lines in order.
struct RuleCase {
    const char* name;
    std::vector<std::string> lines;
    // Runs before the first line, to set up both the state and the line context.
    std::function<void(GsmState&, LineContext&)> before;
    std::vector<std::string> actions;
    // Checks the state after the last line, so rows can assert on fields the actions do not show.
    std::function<void(const GsmState&)> after;
};

// No-op setup and check for rows whose default state and context are enough.
void nothing_before(GsmState&, LineContext&) {}
void nothing_after(const GsmState&) {}

// The rows: what the module says, the state it finds, what follows.
std::vector<RuleCase> rule_cases()
{
    // Rows with repeated lines rely on the state carrying over between lines, which is how the
    // "once" rows are proven.
    return {
        {"OK ends the wait and the time-out run",
         {"OK"},
         [](GsmState& s, LineContext&) {
             // ready 0 and a run of 9 time-outs before; OK must leave ready at 1 and timeouts at
             // 0.
             s.ready = 0;
             s.timeouts = 9;
             s.command = "AT+CSQ\r";
         },
         {},
         [](const GsmState& s) {
             EXPECT_EQ(s.ready, 1);
             EXPECT_EQ(s.timeouts, 0);
         }},
        {"OK to the call list without the peer ends the call",
         {"OK"},
         [](GsmState& s, LineContext& c) {
             // A call-list query is pending (clcc_total 1) and the peer is known, but OK comes
             // with no +CLCC line naming it, so the call counts as ended and the peer, count and
             // answered flag are cleared.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             s.peer_number = "10086";
             s.call_answered = true;
             s.call_up = true;
             c.call_phase = 3;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "fire 30 (1, 0, 0)", "print  called hangup 2",
          "gsm state 9"},
         [](const GsmState& s) {
             EXPECT_EQ(s.clcc_total, 0);
             EXPECT_EQ(s.peer_number, "");
             EXPECT_FALSE(s.call_answered);
         }},
        {"OK to the call list while still ringing cancels the ring, EC200 path off",
         {"OK"},
         [](GsmState& s, LineContext& c) {
             // With ec200 set and the extension ringing, the end adds device 0x23 0 and the stop
             // of the ring, while call_phase 2 gives the ring-cancel report.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             s.ec200 = true;
             s.call_up = true;
             c.call_phase = 2;
             c.extension_ringing = true;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "fire 15 (0, 0, 0)",
          "print  ring cancel(called hangup)", "device 0x23 0", "stop extension ring",
          "gsm state 9"},
         nothing_after},
        {"OK to the call list with a waiting call ends the call once",
         {"OK"},
         [](GsmState& s, LineContext& c) {
             // With two waiting calls counted, the end is still reported once and ccwa_count goes
             // back to 0.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             s.ccwa_count = 2;
             s.call_up = true;
             c.extension_ringing = true;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "fire 30 (1, 0, 0)", "print  called hangup",
          "stop extension ring", "gsm state 9"},
         [](const GsmState& s) { EXPECT_EQ(s.ccwa_count, 0); }},
        {"OK to the call list of a call this side ended already reports no second end",
         {"OK"},
         [](GsmState& s, LineContext& c) {
             // call_phase 9 gives no fire 30, so an end already reported is not reported twice.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             c.call_phase = 9;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "print  called hangup 2", "gsm state 9"},
         nothing_after},
        {"the call list lists the peer: the call is still up",
         {"+CLCC: 1,0,0,0,0,\"10086\",129", "OK"},
         [](GsmState& s, LineContext&) {
             // A +CLCC line carrying the peer's number keeps the call: clcc_total goes back to 0
             // and clcc_number counts the one line.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             s.peer_number = "10086";
         },
         {},
         [](const GsmState& s) {
             EXPECT_EQ(s.clcc_total, 0);
             EXPECT_EQ(s.clcc_number, 1);
         }},
        {"the call list without the peer's number reads each line once",
         {"+CLCC: 1,0,0,0,0,\"555\",129", "+CLCC: 2,1,5,0,0,\"666\",129"},
         [](GsmState& s, LineContext&) {
             // With no OK, the query stays open (clcc_total 1) and each +CLCC line adds one to
             // clcc_number, giving 2.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
         },
         {},
         [](const GsmState& s) {
             EXPECT_EQ(s.clcc_total, 1);
             EXPECT_EQ(s.clcc_number, 2);
         }},
        {"OK to an SMS part reports it once",
         {"+CMGS: 12", "OK", "OK"},
         [](GsmState& s, LineContext&) {
             // The +CMGS line and the first OK report the part with fire 40 (1, 1, 0); the second
             // OK finds sms_part cleared and reports nothing more.
             s.command = "AT+CMGS=20\r";
             s.sms_part = true;
             s.sms_active = true;
             s.sms_index = 4;
             s.part_count = 1;
         },
         {"fire 40 (1, 1, 0)"},
         [](const GsmState& s) {
             EXPECT_FALSE(s.sms_part);
             EXPECT_TRUE(s.part_ok);
             EXPECT_EQ(s.sms_index, -1);
         }},
        {"ERROR to the SIM query marks the registration unknown",
         {"+CME ERROR: 10"},
         [](GsmState& s, LineContext&) {
             // An error to AT+CPIN? sets reg_state and ready to -1 and resets timeouts from 3 to
             // 0.
             s.command = "AT+CPIN?\r";
             s.ready = 0;
             s.timeouts = 3;
         },
         {"print p:CME ERROR"},
         [](const GsmState& s) {
             EXPECT_EQ(s.reg_state, -1);
             EXPECT_EQ(s.ready, -1);
             EXPECT_EQ(s.timeouts, 0);
         }},
        {"ERROR 10 to the service-centre query is a SIM fault",
         {"+CME ERROR: 10"},
         [](GsmState& s, LineContext& c) {
             // Error code 10 with active_sim 0 gives fire 32 (1, 10, 0) and reg_state -1; the next
             // row shows that code 3 gives no effect at all.
             s.command = "AT+CSCA?\r";
             c.active_sim = 0;
         },
         {"fire 32 (1, 10, 0)"},
         [](const GsmState& s) { EXPECT_EQ(s.reg_state, -1); }},
        {"ERROR 3 to the service-centre query is no SIM fault",
         {"+CME ERROR: 3"},
         [](GsmState& s, LineContext&) { s.command = "AT+CSCA?\r"; },
         {},
         nothing_after},
        {"+CMS ERROR fails the SMS part and drops the rest of its message only",
         {"+CMS ERROR: 500"},
         [](GsmState& s, LineContext&) {
             // A +CMS error while a part is under way fails it, drops the remaining parts of index
             // 6 and clears sms_active.
             s.command = "AT+CMGS=20\r";
             s.sms_active = true;
             s.sms_part = true;
             s.sms_index = 6;
             s.part_count = 2;
         },
         {"fire 34 (0, 15, 0) \"+CMS ERROR: 500\"", "drop sms parts 6", "fire 40 (0, 0, 0)"},
         [](const GsmState& s) { EXPECT_FALSE(s.sms_active); }},
        {"a plain ERROR to the part's AT+CMGS fails it at once",
         {"ERROR"},
         [](GsmState& s, LineContext&) {
             // A plain ERROR to the part fails it with fire 40 (0, 0, 0) and clears both sms_part
             // and the index.
             s.command = "AT+CMGS=20\r";
             s.sms_active = true;
             s.sms_part = true;
             s.sms_index = 6;
             s.part_count = 1;
         },
         {"fire 40 (0, 0, 0)"},
         [](const GsmState& s) {
             EXPECT_FALSE(s.sms_part);
             EXPECT_EQ(s.sms_index, -1);
         }},
        {"+CMS ERROR with no part under way fails no message",
         {"+CMS ERROR: 301"},
         [](GsmState& s, LineContext&) {
             // No part is under way, so only the error report fires and sms_index stays 6.
             s.command = "AT+CPMS?\r";
             s.sms_active = true;
             s.sms_index = 6;
             s.part_count = 2;
         },
         {"fire 34 (0, 15, 0) \"+CMS ERROR: 301\""},
         [](const GsmState& s) { EXPECT_EQ(s.sms_index, 6); }},
        {"ERROR to a dial ends the call it would have been",
         {"ERROR"},
         [](GsmState& s, LineContext& c) {
             // With call_phase 3, an error to the dial reports fire 34 with code 5, ends the call
             // and clears dialling, call_up and the dialled number; ready goes from 0 to -1.
             s.command = "ATD10086;\r";
             s.ready = 0;
             s.dialling = true;
             s.call_up = true;
             s.dialled_number = "10086";
             c.call_phase = 3;
         },
         {"fire 34 (0, 5, 0) \"ERROR\"", "fire 30 (1, 0, 0)", "gsm state 9"},
         [](const GsmState& s) {
             EXPECT_EQ(s.ready, -1);
             EXPECT_FALSE(s.dialling);
             EXPECT_FALSE(s.call_up);
             EXPECT_EQ(s.dialled_number, "");
         }},
        {"+CME ERROR to a dial ends it, EC200 path off",
         {"+CME ERROR: 30"},
         [](GsmState& s, LineContext&) {
             // +CME ERROR gives code 14 instead of 5, and ec200 adds device 0x23 0.
             s.command = "ATD10086;\r";
             s.dialling = true;
             s.call_up = true;
             s.ec200 = true;
         },
         {"fire 34 (0, 14, 0) \"+CME ERROR: 30\"", "fire 30 (1, 0, 0)", "device 0x23 0",
          "gsm state 9"},
         [](const GsmState& s) {
             EXPECT_FALSE(s.dialling);
             EXPECT_FALSE(s.call_up);
         }},
        {"ERROR after a dial that connected is no end of the call",
         {"ERROR"},
         [](GsmState& s, LineContext&) {
             // call_answered is set, so the ERROR is only reported and call_up stays true.
             s.command = "ATD10086;\r";
             s.call_up = true;
             s.call_answered = true;
         },
         {"fire 34 (0, 5, 0) \"ERROR\""},
         [](const GsmState& s) { EXPECT_TRUE(s.call_up); }},
        {"MO RING", {"MO RING"}, nothing_before, {"fire 28 (0, 0, 0)"}, nothing_after},
        {"RING",
         {"RING"},
         [](GsmState& s, LineContext&) { s.call_answered = true; },
         {"gsm state 2", "fire 11 (0, 0, 0)"},
         [](const GsmState& s) { EXPECT_FALSE(s.call_answered); }},
        {"a tone key '#'", {"+QTONEDET: 35"}, nothing_before, {"fire 22 (35, 0, 0)"}, nothing_after},
        {"a tone key '5'", {"+QTONEDET: 53"}, nothing_before, {"fire 22 (53, 0, 0)"}, nothing_after},
        {"a tone code that is no key", {"+QTONEDET: 65"}, nothing_before, {}, nothing_after},
        {"a tone line of another length", {"+QTONEDET: 035"}, nothing_before, {}, nothing_after},
        {"Call Ready asks for the service centre",
         {"Call Ready"},
         [](GsmState& s, LineContext&) { s.ccwa_count = 2; },
         {"queue AT+CSCA?<0D>"},
         [](const GsmState& s) { EXPECT_EQ(s.ccwa_count, 0); }},
        {"+CFUN: starts the module again",
         {"+CFUN: 1"},
         [](GsmState& s, LineContext&) { s.startup = true; },
         {"start gsm"},
         [](const GsmState& s) { EXPECT_FALSE(s.startup); }},
        {"+CFUN: during a SIM change starts nothing",
         {"+CFUN: 1"},
         [](GsmState& s, LineContext&) { s.sim_switching = true; },
         {},
         nothing_after},
        {"+COLP: answers the dial once and links the extension phone",
         {"+COLP: \"10086\",129,\"\",0,\"\"", "+COLP: \"10086\",129,\"\",0,\"\""},
         [](GsmState& s, LineContext& c) {
             // The second +COLP finds dialling already cleared, so the answer and the extension
             // link show up once.
             s.dialling = true;
             c.auto_link_slic = true;
             c.extension_off_hook = true;
         },
         {"fire 33 (0, 0, 0)", "gsm state 3", "device 0x20 1", "device 0x26 1"},
         [](const GsmState& s) {
             EXPECT_TRUE(s.call_answered);
             EXPECT_FALSE(s.dialling);
             EXPECT_EQ(s.peer_number, "10086");
         }},
        {"+CPIN: READY after boot starts the script",
         {"+CPIN: READY"},
         nothing_before,
         {"start gsm"},
         nothing_after},
        {"+CPIN: READY during the script is the SIM state",
         {"+CPIN: READY"},
         [](GsmState& s, LineContext& c) {
             // During startup, READY gives fire 32 (2, 3, 0) for active_sim 1 and raises reg_state
             // from -1 to 0, rather than starting the script as it does after boot.
             s.startup = true;
             s.reg_state = -1;
             c.active_sim = 1;
         },
         {"fire 32 (2, 3, 0)"},
         [](const GsmState& s) { EXPECT_EQ(s.reg_state, 0); }},
        {"+CPIN: READY during a SIM change does nothing",
         {"+CPIN: READY"},
         [](GsmState& s, LineContext&) { s.sim_switching = true; },
         {},
         nothing_after},
        {"+CPIN: NOT INSERTED",
         {"+CPIN: NOT INSERTED"},
         [](GsmState& s, LineContext& c) {
             // NOT INSERTED clears sim_switching even during a SIM change.
             s.sim_switching = true;
             c.active_sim = 0;
         },
         {"fire 32 (1, 2, 0)"},
         [](const GsmState& s) { EXPECT_FALSE(s.sim_switching); }},
        {"+QMIC", {"+QMIC: 8000,8000"}, nothing_before, {"fire 37 (2, 8000, 0)"}, nothing_after},
        {"+CLVL", {"+CLVL: 40"}, nothing_before, {"fire 37 (1, 40, 0)"}, nothing_after},
        {"+CLIP: gives the caller's number",
         {"+CLIP: \"13800138000\",129,\"\",0,\"\",0"},
         nothing_before,
         {"caller id \"13800138000\"", "fire 21 (0, 0, 0) \"13800138000\""},
         [](const GsmState& s) {
             // The number is taken from the first quoted field, and caller_id_taken stops a later
             // +CLIP from reporting again.
             EXPECT_EQ(s.peer_number, "13800138000");
             EXPECT_TRUE(s.caller_id_taken);
         }},
        {"+CLIP: once the line has a caller ID",
         {"+CLIP: \"13800138000\",129"},
         [](GsmState& s, LineContext&) { s.caller_id_taken = true; },
         {},
         nothing_after},
        {"+CLIP: with an over-long number is cut to its bound",
         {"+CLIP: \"" + std::string(300, '9') + "\",129"},
         nothing_before,
         {"caller id \"" + std::string(gsm::kMaxNumber + 1, '9'),
          "fire 21 (0, 0, 0) \"" + std::string(gsm::kMaxNumber, '9') + "\""},
         nothing_after},
        {"NO CARRIER while dialling hangs up at once",
         {"NO CARRIER"},
         [](GsmState& s, LineContext&) {
             // The dial is pending with a 3000 ms reply timer; NO CARRIER clears the command, sets
             // ready to -1 and timeouts to 0, and the hang-up is left to the soft hook-on action.
             s.command = "ATD10086;\r";
             s.reply_timer_ms = 3000;
             s.dialling = true;
             s.call_up = true;
             s.dialled_number = "10086";
         },
         // The soft hook-on ends the call, reports it and closes an
         // EC200's earphone path.
         {"print  need dll auto hangup", "soft hook-on"},
         [](const GsmState& s) {
             // An empty command means no reply is awaited any more.
             EXPECT_EQ(s.command, "");
             EXPECT_EQ(s.ready, -1);
             EXPECT_EQ(s.timeouts, 0);
         }},
        {"NO CARRIER of an answered call asks for the call list",
         {"NO CARRIER"},
         [](GsmState& s, LineContext&) {
             // An answered call's NO CARRIER queues AT+CLCC and opens that query with clcc_total
             // 1, so the OK rows above decide whether the call has ended.
             s.command = "ATA\r";
             s.call_answered = true;
         },
         {"queue AT+CLCC<0D>"},
         [](const GsmState& s) {
             EXPECT_EQ(s.clcc_total, 1);
             EXPECT_FALSE(s.call_answered);
         }},
        {"NO ANSWER ends the dial and the wait for its reply",
         {"NO ANSWER"},
         [](GsmState& s, LineContext& c) {
             // NO ANSWER ends the dial: ready goes from 0 to 1, and because ec200 is set and the
             // extension rings, the stop of the ring and device 0x23 0 follow.
             s.command = "ATD10086;\r";
             s.ready = 0;
             s.dialling = true;
             s.call_up = true;
             s.ec200 = true;
             c.extension_ringing = true;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "gsm state 9", "fire 30 (1, 0, 0)",
          "stop extension ring", "device 0x23 0"},
         [](const GsmState& s) {
             EXPECT_FALSE(s.dialling);
             EXPECT_FALSE(s.call_up);
             EXPECT_EQ(s.ready, 1);
         }},
        {"NO CARRIER after this side's own hang-up checks nothing",
         {"NO CARRIER"},
         [](GsmState& s, LineContext&) { s.command = "ATH\r"; },
         {}, [](const GsmState& s) { EXPECT_EQ(s.clcc_total, 0); }},
        {"MO CONNECTED answers once",
         {"MO CONNECTED", "MO CONNECTED"},
         [](GsmState& s, LineContext&) { s.dialling = true; },
         {"fire 33 (0, 0, 0)", "gsm state 3"},
         [](const GsmState& s) { EXPECT_TRUE(s.call_answered); }},
        {"BUSY",
         {"BUSY"},
         [](GsmState& s, LineContext&) { s.dialling = true; },
         {"fire 27 (0, 0, 0)"},
         [](const GsmState& s) { EXPECT_FALSE(s.dialling); }},
        {"BUSY stops the extension's ring when it rings",
         {"BUSY"},
         [](GsmState&, LineContext& c) { c.extension_ringing = true; },
         {"fire 27 (0, 0, 0)", "stop extension ring"},
         nothing_after},
        {"NO ANSWER leaves an extension that does not ring alone",
         {"NO ANSWER"},
         [](GsmState& s, LineContext&) {
             // Neither ec200 nor ringing is set here, so only the tone, state and end report
             // follow.
             s.command = "ATD10086;\r";
             s.call_up = true;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "gsm state 9", "fire 30 (1, 0, 0)"},
         nothing_after},
        {"the call list's end of a call leaves an extension that does not ring alone",
         {"OK"},
         [](GsmState& s, LineContext& c) {
             // Like the ringing-cancel row, but without ec200 or a ringing extension, so neither
             // device 0x23 0 nor the stop of the ring appears.
             s.command = "AT+CLCC\r";
             s.clcc_total = 1;
             s.call_up = true;
             c.call_phase = 2;
         },
         {"queue AT+QLTONE=1,1000,200,300,500<0D>", "fire 15 (0, 0, 0)",
          "print  ring cancel(called hangup)", "gsm state 9"},
         nothing_after},
        {"BUSY to a dial ends the wait for its reply; the hang-up still reports the end",
         {"BUSY"},
         [](GsmState& s, LineContext&) {
             // BUSY sets ready from 0 to 1 but leaves call_up true, so the end is still reported
             // at the later hang-up.
             s.command = "ATD10086;\r";
             s.ready = 0;
             s.dialling = true;
             s.call_up = true;
         },
         {"fire 27 (0, 0, 0)"},
         [](const GsmState& s) {
             EXPECT_EQ(s.ready, 1);
             EXPECT_TRUE(s.call_up);
         }},
        {"+CPMS", {"+CPMS: \"SM\",3,50,\"SM\",3,50,\"SM\",3,50"}, nothing_before,
         {"fire 38 (3, 50, 0)"}, nothing_after},
        {"+CPMS without a third comma has no total", {"+CPMS: 3,50"}, nothing_before,
         {}, nothing_after},
        {"+CPMS with two commas only", {"+CPMS: \"SM\",7,50"}, nothing_before,
         {"fire 38 (7, 0, 0)"}, nothing_after},
        {"+CSQ 31 is 100 %", {"+CSQ: 31,0"}, nothing_before,
         {"device 0x16 31", "fire 36 (100, 0, 0)"}, nothing_after},
        {"+CSQ 15 is 48 %", {"+CSQ: 15,99"}, nothing_before,
         {"device 0x16 15", "fire 36 (48, 0, 0)"}, nothing_after},
        {"+CSQ 99 is no reading", {"+CSQ: 99,99"}, nothing_before, {}, nothing_after},
        {"+CSQ out of range is no reading", {"+CSQ: 250,0"}, nothing_before, {}, nothing_after},
        {"+CREG registered asks for signal and call waiting",
         {"+CREG: 0,5"},
         [](GsmState&, LineContext& c) { c.active_sim = 1; },
         {"fire 39 (1, 5, 0)", "queue AT+CSQ<0D>", "queue AT+CCWA=1,1<0D>"},
         [](const GsmState& s) { EXPECT_EQ(s.reg_state, 5); }},
        {"+CREG searching, SIM not yet set",
         {"+CREG: 0,2"},
         nothing_before,
         {"active sim 0", "fire 39 (0, 2, 0)"},
         [](const GsmState& s) { EXPECT_EQ(s.reg_state, 2); }},
        {"+CREG without a comma", {"+CREG: 1"}, nothing_before, {}, nothing_after},
        {"+CSCA gives the service centre",
         {"+CSCA: \"+8613800100500\",145"},
         nothing_before,
         {"fire 34 (0, 20, 0) \"8613800100500\""},
         [](const GsmState& s) { EXPECT_EQ(s.service_centre, "8613800100500"); }},
        {"+CCWA counts a waiting call",
         {"+CCWA: \"555\",129,1"},
         nothing_before,
         {},
         [](const GsmState& s) { EXPECT_EQ(s.ccwa_count, 1); }},
        {"+QIND: PB DONE ends a SIM change",
         {"+QIND: PB DONE"},
         [](GsmState& s, LineContext&) {
             // PB DONE ends the SIM change, sets reg_state from -1 to 0 and queues AT+COLP=1 and
             // AT+CREG?.
             s.sim_switching = true;
             s.reg_state = -1;
         },
         {"queue AT+COLP=1<0D>", "queue AT+CREG?<0D>"},
         [](const GsmState& s) {
             EXPECT_FALSE(s.sim_switching);
             EXPECT_EQ(s.reg_state, 0);
         }},
        {"the revision of an EC200 module",
         {"EC200UCNAAR01A05M08"},
         [](GsmState& s, LineContext&) { s.command = "AT+CGMR\r"; },
         {"fire 34 (0, 19, 0) \"EC200UCNAAR01A05M08\" p3 \"AT+CGMR<0D>\"", "device 0x23 0",
          "queue AT+CLVL=4<0D>", "queue AT+QMIC=35000,35000<0D>"},
         [](const GsmState& s) { EXPECT_TRUE(s.ec200); }},
        {"the revision of the other EC200 module",
         {"EC200SCNABR03A04M16"},
         [](GsmState& s, LineContext&) { s.command = "AT+CGMR\r"; },
         {"fire 34 (0, 19, 0) \"EC200SCNABR03A04M16\" p3 \"AT+CGMR<0D>\"", "device 0x23 0",
          "queue AT+CLVL=4<0D>", "queue AT+QMIC=35000,35000<0D>"},
         [](const GsmState& s) { EXPECT_TRUE(s.ec200); }},
        {"one more character is another 4G module",
         {"EC200UCNAAR01A05M08X"},
         [](GsmState& s, LineContext&) {
             // ec200 is set before the line, and the one extra character must clear it and choose
             // the other levels (CLVL=3, QMIC=8000) with device 0x23 1.
             s.command = "AT+CGMR\r";
             s.ec200 = true;
         },
         {"fire 34 (0, 20, 0) \"EC200UCNAAR01A05M08X\" p3 \"AT+CGMR<0D>\"", "queue AT+CLVL=3<0D>",
          "queue AT+QMIC=8000,8000<0D>", "device 0x23 1"},
         [](const GsmState& s) { EXPECT_FALSE(s.ec200); }},
        {"a Revision: line is only logged, even while the revision query holds EC20",
         {"Revision: EC20CEFAGR06A05M4G"},
         [](GsmState& s, LineContext&) { s.command = "AT+CGMR\r"; },
         {},
         [](const GsmState& s) { EXPECT_FALSE(s.ec200); }},
        {"a PDU holding EC20 is a received SMS, not a revision",
         {"0891683108200105F0040D91683186753200F00008521060214154230410EC204F60"},
         [](GsmState& s, LineContext&) { s.command = "AT+CMGR=1\r"; },
         {"pdu 0891683108200105F0040D91683186753200F00008521060214154230410EC204F60"},
         [](const GsmState& s) { EXPECT_FALSE(s.ec200); }},
        {"a new-message line with storage index 100 goes to the PDU reader",
         {"+CMTI: \"SM\",100"},
         nothing_before,
         {"pdu +CMTI: \"SM\",100"},
         nothing_after},
        {"other text is module text", {"M26FBR03A02"}, nothing_before,
         {"fire 34 (0, 11, 0) \"M26FBR03A02\""}, nothing_after},
        {"a two-character line is only logged", {"AB"}, nothing_before, {}, nothing_after},
    };
}

// Each row starts from a default state and context, applies before, passes every line through
// handle_line with kGsmLevels, and joins the non-log effects in order before comparing them and
// running after.
void run_lines(const RuleCase& c, const std::vector<std::string>& lines)
{
    // State and context live for the whole row, so later lines see what earlier lines changed.
    GsmState state;
    LineContext context;
    c.before(state, context);
    std::vector<std::string> actions;
    for (const std::string& line : lines)
        for (const std::string& e : effects(gsm::handle_line(state, context, kGsmLevels, line)))
            actions.push_back(e);
    EXPECT_THAT(actions, ElementsAreArray(c.actions)) << c.name;
    c.after(state);
}

// Frames each line as the module sends it, CR LF before and after: {"A", "B"} gives
// "\r\nA\r\n\r\nB\r\n".
std::string wire_of(const std::vector<std::string>& lines)
{
    std::string wire;
    for (const std::string& line : lines)
        wire += "\r\n" + line + "\r\n";
    return wire;
}

// Each row is run on its lines as given, with the row's name on any failure.
TEST(GsmReplyRules, EachRuleAsATableRow)
{
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        run_lines(c, c.lines);
    }
}

// Every row's wire is cut at each position from 0 to its full length, each half is fed in reports
// of 6 through one assembler, and then the whole wire is fed one byte at a time. The lines must
// match the row exactly, so no row may hold a one-character line, which the assembler drops.
TEST(GsmReplyRules, EachRowFedThroughTheAssemblerInEveryCut)
{
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        const std::string wire = wire_of(c.lines);
        // cut runs through wire.size() itself, so both the empty first half and the empty second
        // half are covered.
        for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
            // A new assembler for each cut, while both halves share it, so a line split at the cut
            // must be joined across the two feeds.
            LineAssembler assembler;
            std::vector<std::string> lines = feed_in_reports(assembler, wire.substr(0, cut), 6);
            for (const std::string& line : feed_in_reports(assembler, wire.substr(cut), 6))
                lines.push_back(line);
            // ASSERT stops at the first failing cut, so one broken row reports a single cut rather
            // than dozens.
            ASSERT_EQ(lines, c.lines) << "cut at " << cut;
        }
        LineAssembler one_by_one;
        ASSERT_EQ(feed_in_reports(one_by_one, wire, 1), c.lines);
    }
}

// The opposite of effects: keeps only the text of log actions.
std::vector<std::string> logs_of(const gsm::Actions& actions)
{
    std::vector<std::string> out;
    for (const Action& action : actions)
        if (action.kind == Action::Kind::kLog)
            out.push_back(action.text);
    return out;
}

// The log lines a field report is read from, each with the reply that
// writes it (the texts behind the box's tag).
TEST(GsmReplyRules, TheLogLinesOfTheReplies)
{
    // Cases leave clcc_total at 0 and the peer empty unless a call-list case sets them.
    struct Case {
        const char* line;
        const char* command;
        std::string logged;
        int clcc_total = 0;
        std::string peer = "";
    };
    // The same PDU row as in the rule table, read here for its log line only.
    const std::string pdu = "0891683108200105F0040D91683186753200F00008521060214154230410EC204F60";
    // Contains allows other log lines beside the one checked. The CSCA cases show that a code with
    // blanks around it still logs as 3, while a code that is not a number logs nErr as 0.
    const Case cases[] = {
        {"OK", "AT+CSQ\r", " recv ok, m_user_opt(0), AT+CSQ\r"},
        {"+CME ERROR: 10", "AT+CPIN?\r", " p:CME ERROR"},
        {"+CLCC: 1,0,0,0,0,\"555\",129", "AT+CLCC\r",
         " m_clcc_number:1, recv no carrier:1,,phonenumber(10086)", 1, "10086"},
        {pdu.c_str(), "AT+CMGR=1\r", " recv:" + pdu},
        {"+CME ERROR: 10", "AT+CSCA?\r", "split:10,,nErr:10"},
        {"+CME ERROR:  3 ", "AT+CSCA?\r", "split:3,,nErr:3"},
        {"+CME ERROR: x", "AT+CSCA?\r", "split:x,,nErr:0"},
        {"EC20CEFAGR06A09M4G", "AT+CGMR\r",
         " EC20CEFAGR06A09M4G,recv GSM type:EC20CEFAGR06A09M4G, user opt:0"},
    };
    // Each case sets up only the pending command and the call-list fields; the context is the
    // default {}.
    for (const Case& c : cases) {
        GsmState state;
        state.command = c.command;
        state.clcc_total = c.clcc_total;
        state.peer_number = c.peer;
        EXPECT_THAT(logs_of(gsm::handle_line(state, {}, kGsmLevels, c.line)),
                    ::testing::Contains(c.logged))
            << c.line;
    }

    // msglen 39 is the PDU's 38 characters plus the trailing Ctrl-Z, while the logged text stops
    // before the Ctrl-Z.
    GsmState sending;
    sending.sms_part = true;
    sending.pdu = "0011000D91683186753200F0000004D4F29C0E\x1A";
    EXPECT_THAT(logs_of(gsm::handle_prompt(sending, "> ")),
                ElementsAre(" short msg ,msglen:39,0011000D91683186753200F0000004D4F29C0E",
                            " start send short msg ,msglen:39 end "));
}

// The prompt queues nothing: the pump sends the part's own PDU at its next
// step, so nothing queued meanwhile can go in its place.
TEST(GsmReplyRules, ThePromptMarksTheCurrentPartsPduDueOnce)
{
    // ready starts at 0 and must stay there, since the prompt only marks the PDU due and queues
    // nothing.
    GsmState state;
    state.sms_part = true;
    state.ready = 0;
    state.pdu = "0011000D91683186753200F0000004D4F29C0E\x1A";
    EXPECT_THAT(effects(gsm::handle_prompt(state, "\r\n> ")), ElementsAre());
    EXPECT_TRUE(state.pdu_due);
    EXPECT_EQ(state.ready, 0);

    // A second prompt before or after the PDU went changes nothing.
    gsm::handle_prompt(state, "> ");
    // A second prompt while the PDU is still due leaves it due, not doubled.
    EXPECT_TRUE(state.pdu_due);
    // Simulates the pump having sent the PDU.
    state.pdu_due = false;
    state.pdu_sent = true;
    gsm::handle_prompt(state, "> ");
    // Once pdu_sent is set, a further prompt does not mark the PDU due again.
    EXPECT_FALSE(state.pdu_due);

    // A stray prompt with no part under way sends nothing.
    GsmState idle;
    // With no part under way, sms_part is false, so the prompt yields no effect and ready stays 0.
    idle.ready = 0;
    EXPECT_THAT(effects(gsm::handle_prompt(idle, "> ")), ElementsAre());
    EXPECT_EQ(idle.ready, 0);
}

}  // namespace
