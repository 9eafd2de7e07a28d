// A Tz2701A's GSM calls and extension phone with its module simulated
// behind the bridge: the extension's ring stopped only when it rings, a
// caller's number of any length played to the extension, the module's
// tones for DTMF and for a caller's number, the buzzer, the line's own GSM
// operations and extension ring; dials ended before they left, refused by
// the module or typed raw; the extension's hook across a re-open; and a
// play that waits for its route while the module answers late.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "olva_device/olva_device.h"
#include "sim/sim_tz2401.h"
#include "support/gsm_box_fixture.h"
#include "support/olva_device_access.h"
#include "support/sound_file.h"
#include "support/temp_dir.h"

namespace olva_gsm_calls_test {
namespace {

using namespace olva_test::gsm_box;
using olva_sim::SimGsmModule;
using olva_sim::SimTz2401Box;
using olva_test::OlvaDeviceAccess;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kSlicRingStop = 0x18;

class GsmCallsTest : public GsmBoxTest {
protected:
    void SetUp() override
    {
        open(plug(SimTz2401Box::tz2701a2g()));
        finishStartup();
    }
    void act(const std::function<void(SimGsmModule&)>& what) { sim_box_->gsmAct(what); }
    int ringStops() const
    {
        const auto device = sim_box_->deviceCommands();
        return static_cast<int>(std::count_if(device.begin(), device.end(), [](const auto& c) {
            return c.first == kSlicRingStop;
        }));
    }
    bool moduleGot(const std::string& command) const
    {
        const auto sent = commands();
        return std::find(sent.begin(), sent.end(), command) != sent.end();
    }
    int count(int event, unsigned long p1) const
    {
        const auto found = box_.events(event);
        return static_cast<int>(std::count_if(found.begin(), found.end(),
                                              [p1](const GsmEvent& e) { return e.p1 == p1; }));
    }
    // Dials the module got from the command at index from on.
    int dialsSince(std::size_t from) const
    {
        const auto sent = commands();
        return static_cast<int>(std::count_if(sent.begin() + static_cast<long>(from), sent.end(),
                                              [](const std::string& c) { return c.rfind("ATD", 0) == 0; }));
    }
    void tickUntilIdle()
    {
        for (int i = 0; i < 1000 && !idle(); ++i)
            tick();
        ASSERT_TRUE(idle());
    }
    // The pump waits for the module's answer to a query that comes late_ms late.
    void moduleBusyFor(int late_ms)
    {
        sim_box_->gsmDelay("AT+CSQ", late_ms);
        ASSERT_EQ(box_.olva_send_gsm_cmd(1, "AT+CSQ", 6), 0);
        tick(2);
        ASSERT_TRUE(moduleGot("AT+CSQ"));
        ASSERT_EQ(box_.gsm_state().ready, 0);
    }
    // The box's status reports show the extension's hook and the earphone
    // key from now on: the box asks for them on its read thread's own
    // period, so two more of its requests are waited for, then what they
    // brought is handled.
    void statusShows(std::uint8_t hook, std::uint8_t key)
    {
        sim_box_->setStatus(hook, key);
        const std::size_t seen = sim_.reports(*sim_box_).size();
        ASSERT_TRUE(olva_test::eventually([&] { return sim_.reports(*sim_box_).size() > seen + 2; }));
        tick(2);
    }
    // The box's 100 ms line step, for ms.
    void lineSteps(int ms)
    {
        for (int t = 0; t < ms; t += 100) {
            clock_.advanceMs(100);
            box_.handle_timer(100);
        }
    }
};

// A call that ends while the extension does not ring sends it no stop;
// one that ends while it rings stops it once.
TEST_F(GsmCallsTest, TheExtensionIsToldToStopRingingOnlyWhenItRings)
{
    ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
    tick(5);
    ASSERT_TRUE(moduleGot("ATD10086;"));
    act([](SimGsmModule& m) { m.farEndBusy(); });
    tick(10);
    ASSERT_THAT(box_.events(OLVA_EVENT_DEVICE_BUSY_TONE), Not(::testing::IsEmpty()));
    ASSERT_EQ(box_.olva_soft_hook_on(1), 0);
    tick(10);
    EXPECT_EQ(ringStops(), 0);

    act([](SimGsmModule& m) { m.incomingCall("13800138000"); });
    tick(5);
    ASSERT_TRUE(box_.line(1).slic_ringing());
    ASSERT_TRUE(sim_box_->extensionRinging());
    testing::internal::CaptureStdout();
    act([](SimGsmModule& m) { m.farEndHangsUp(); });
    tick(20);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(box_.events(OLVA_EVENT_RING_CANCEL), Not(::testing::IsEmpty()));
    EXPECT_EQ(ringStops(), 1);
    EXPECT_FALSE(sim_box_->extensionRinging());
    EXPECT_FALSE(box_.line(1).slic_ringing());
    EXPECT_THAT(printed, HasSubstr(" ring cancel(called hangup)"));
}

// The caller's number is played to the ringing extension 0.4 s into the
// bell's first pause, whatever its length: the GPIO that routes the line's
// playback to the extension is set for it.
TEST_F(GsmCallsTest, AOneDigitCallerIsPlayedToTheExtension)
{
    const std::vector<std::uint8_t> route_to_extension = {3, 0x9A, 19, 1, 0, 0, 0, 0};
    act([](SimGsmModule& m) { m.incomingCall("5"); });
    tick(5);
    ASSERT_THAT(box_.events(OLVA_EVENT_CALLER_ID), Contains(GsmEvent{OLVA_EVENT_CALLER_ID, 0, 0, "5"}));
    ASSERT_TRUE(box_.line(1).slic_ringing());
    lineSteps(1300);
    tick(3);
    EXPECT_THAT(sim_.reports(*sim_box_), Not(Contains(route_to_extension)));
    lineSteps(200);
    tick(3);
    EXPECT_THAT(sim_.reports(*sim_box_), Contains(route_to_extension));
}

TEST_F(GsmCallsTest, TheModulePlaysDtmfKeysAndRefusesOtherText)
{
    EXPECT_EQ(box_.Tz2701_send_dtmf("123*#A"), 1);
    tick(5);
    EXPECT_EQ(commands().back(), "AT+QWDTMF=7,0,\"G,30,20,123*#A,80,80\"");
    for (const char* bad : {"", "12\"3", "1;2", "1\r", "12E"})
        EXPECT_EQ(box_.Tz2701_send_dtmf(bad), 0) << bad;
    EXPECT_EQ(box_.Tz2701_send_dtmf(nullptr), 0);
    EXPECT_EQ(box_.queued_commands(), 0u);
}

// The line's operation: the GSM to extension path on, the module's tone
// player reset, then the caller's digits as its tones.
TEST_F(GsmCallsTest, TheCallersNumberGoesToTheExtensionAsTheModulesTones)
{
    const std::size_t paths_before = sim_box_->deviceCommands().size();
    char quoted[] = "\"10086\"";
    OlvaDeviceAccess::line(box_, 1).Tz2701_send_cid_to_slic(quoted);
    tick(10);
    const auto sent = commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "AT+QTONEP=0");
    EXPECT_EQ(sent.back(), "AT+QLDTMF=1,\"1,0,0,8,6\"");
    const auto device = sim_box_->deviceCommands();
    using Commands = std::vector<std::pair<int, int>>;
    const Commands since(device.begin() + static_cast<long>(paths_before), device.end());
    EXPECT_THAT(since, Contains(std::pair<int, int>{0x20, 1}));

    // A number without a leading digit gives the module nothing.
    EXPECT_EQ(box_.Tz2701_send_cid_to_slic("+8613800138000"), OLVA_ERR_INVALID_PARAM);
    EXPECT_EQ(box_.Tz2701_send_cid_to_slic(nullptr), OLVA_ERR_INVALID_PARAM);
    EXPECT_EQ(box_.queued_commands(), 0u);
}

// The line's extension ring: the box's ring on or off, then the GSM to
// extension path off, so a ringing extension hears no call; the answer is
// the second command's.
TEST_F(GsmCallsTest, TheExtensionsRingIsSwitchedWithTheCallPathToItOff)
{
    using Commands = std::vector<std::pair<int, int>>;
    struct Case {
        int on;
        Commands sent;
        bool ringing;
    };
    const Case cases[] = {
        {1, {{0x17, 0}, {0x20, 0}}, true},
        {0, {{0x18, 0}, {0x20, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        const std::size_t before = sim_box_->deviceCommands().size();
        EXPECT_EQ(OlvaDeviceAccess::line(box_, 1).control_slic_ring(c.on), 1);
        tick(5);
        const auto device = sim_box_->deviceCommands();
        EXPECT_EQ(Commands(device.begin() + static_cast<long>(before), device.end()), c.sent);
        EXPECT_EQ(sim_box_->extensionRinging(), c.ringing);
    }
}

TEST_F(GsmCallsTest, TheLinesDialGoesThroughTheModule)
{
    char number[] = "10086";
    OlvaDeviceAccess::line(box_, 1).Tz2701_makecall(number);
    EXPECT_TRUE(box_.gsm_state().dialling);
    tick(5);
    EXPECT_EQ(commands().back(), "ATD10086;");

    // A line whose box is not set yet does nothing.
    OlvaDevice::CBoxLineDevice loose;
    loose.Tz2701_makecall(number);
    loose.Tz2701_send_cid_to_slic(number);
    tick(5);
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ATD10086;"), 1);
}

TEST_F(GsmCallsTest, TheBuzzerGoesAsOneRawReportOfAnOpenBoxOnly)
{
    EXPECT_EQ(box_.Tz2701_control_buzzer(1, 2, 3, 4, 5, 6), 1);
    tick(2);
    const std::vector<std::uint8_t> buzzer = {3, 0xF3, 1, 2, 3, 4, 5, 6};
    const auto reports = sim_.reports(*sim_box_);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), buzzer), 1);

    box_.olva_close(0);
    EXPECT_EQ(box_.Tz2701_control_buzzer(1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(box_.queued_commands(), 0u);
}

// A dial still waiting in the queue when the call is ended never leaves
// the box: with the module answering an earlier command late it waits for
// seconds, on an idle pump for one step. The call's end is reported once.
TEST_F(GsmCallsTest, ADialEndedBeforeItLeftIsNeverPlaced)
{
    const auto soft_hook_on = [](GsmBox& box) { return box.olva_soft_hook_on(1); };
    const auto reject = [](GsmBox& box) { return box.olva_reject_call(1); };
    struct Case {
        const char* name;
        int late_ms;  // 0: the pump is idle
        std::function<int(GsmBox&)> hang_up;
        int hook_ons;  // event 30 (1) for it: the dial's "hookoff" (6) went out
    };
    const Case cases[] = {
        {"soft hook-on, idle pump", 0, soft_hook_on, 1},
        {"soft hook-on, the module 2 s late", 2000, soft_hook_on, 1},
        {"soft hook-on, the module 6 s late", 6000, soft_hook_on, 1},
        {"reject, idle pump", 0, reject, 1},
        {"reject, the module 2 s late", 2000, reject, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent_before = commands().size();
        const int hook_offs = count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware);
        const int hook_ons = count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall);
        if (c.late_ms > 0)
            moduleBusyFor(c.late_ms);
        ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
        if (c.late_ms > 0)
            tick(10);
        ASSERT_EQ(c.hang_up(box_), 0);
        tick((c.late_ms + 2000) / 20);
        tickUntilIdle();
        EXPECT_EQ(dialsSince(sent_before), 0);
        EXPECT_EQ(sim_box_->gsmRead([](const SimGsmModule& m) { return m.call(); }),
                  SimGsmModule::Call::kIdle);
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware), hook_offs + 1);
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), hook_ons + c.hook_ons);
        EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_HANG_UP);
        EXPECT_FALSE(box_.gsm_state().call_up);
    }
}

// A dial is heard to start before it ends, whatever ends it between its
// queueing and its "hookoff" (6): the timer thread's step sending it to a
// module that refuses it at once, or another thread's hang-up or reject.
TEST_F(GsmCallsTest, ADialEndedWhileItIsAnnouncedEndsAfterItsStart)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool placed;  // the module got the dial
    };
    const Case cases[] = {
        {"the module refuses it at once",
         [this] {
             sim_box_->gsmFail("ATD", 1);
             tick(10);
         },
         true},
        {"a hang-up", [this] { box_.olva_soft_hook_on(1); }, false},
        {"a reject", [this] { box_.olva_reject_call(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = box_.events().size();
        const std::size_t sent_before = commands().size();
        box_.before_next_hook_off(c.meanwhile);
        ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
        tickUntilIdle();
        std::vector<std::pair<int, unsigned long>> call_events;
        const auto all = box_.events();
        for (auto e = all.begin() + static_cast<long>(seen); e != all.end(); ++e)
            if (e->event == OLVA_EVENT_LINE_HOOK_OFF || e->event == OLVA_EVENT_LINE_HOOK_ON)
                call_events.emplace_back(e->event, e->p1);
        EXPECT_THAT(call_events,
                    ElementsAre(std::pair(OLVA_EVENT_LINE_HOOK_OFF,
                                          static_cast<unsigned long>(OlvaDevice::kHookOffBySoftware)),
                                std::pair(OLVA_EVENT_LINE_HOOK_ON,
                                          static_cast<unsigned long>(OlvaDevice::kHookOnCall))));
        EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_HANG_UP);
        EXPECT_FALSE(box_.gsm_state().call_up);
        EXPECT_EQ(dialsSince(sent_before), c.placed ? 1 : 0);
        EXPECT_EQ(sim_box_->gsmRead([](const SimGsmModule& m) { return m.call(); }),
                  SimGsmModule::Call::kIdle);
    }
}

// A dial that the module never answers is hung up after 140 s, and a dial
// queued behind it goes with it.
TEST_F(GsmCallsTest, ADialThatTimesOutTakesTheDialsQueuedBehindIt)
{
    sim_box_->gsmSilence("ATD10086");
    ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
    tick(2);
    ASSERT_TRUE(moduleGot("ATD10086;"));
    ASSERT_EQ(box_.olva_send_gsm_cmd(1, "ATD10010;", 9), 0);
    for (int i = 0; i < 140000 / 20 + 10 && !moduleGot("ATH"); ++i)
        tick();
    ASSERT_TRUE(moduleGot("ATH"));
    tick(100);
    EXPECT_FALSE(moduleGot("ATD10010;"));
    EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), 1);
    EXPECT_EQ(box_.queued_commands(), 0u);
}

// A dial the module refuses ends there, whoever typed it: "hookoff" (6)
// is followed by "hookup" (1), line 1 hangs up, the module's text is still
// reported, and the signal polls, which wait while a dial is under way, go
// on.
TEST_F(GsmCallsTest, ADialTheModuleRefusesEnds)
{
    moduleSays("\r\n+CREG: 0,1\r\n");
    tickUntilIdle();
    struct Case {
        const char* name;
        bool raw;
        std::string error;
    };
    const Case cases[] = {
        {"the library's dial, ERROR", false, "ERROR"},
        {"the library's dial, +CME ERROR", false, "+CME ERROR: 30"},
        {"a raw dial, ERROR", true, "ERROR"},
        {"a raw dial, +CME ERROR", true, "+CME ERROR: 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int hook_offs = count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware);
        const int hook_ons = count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall);
        const std::size_t texts = box_.events(OLVA_EVENT_GSM_MSG).size();
        sim_box_->gsmFail("ATD", 1, c.error);
        if (c.raw)
            ASSERT_EQ(box_.olva_send_gsm_cmd(1, "ATD10086;", 9), 0);
        else
            ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
        tick(10);
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware), hook_offs + 1);
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), hook_ons + 1);
        const auto said = box_.events(OLVA_EVENT_GSM_MSG);
        ASSERT_EQ(said.size(), texts + 1);
        EXPECT_EQ(said.back().text, c.error);
        EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_HANG_UP);
        const gsm::GsmState state = box_.gsm_state();
        EXPECT_FALSE(state.dialling);
        EXPECT_FALSE(state.call_up);

        const auto sent = commands();
        const long polls = std::count(sent.begin(), sent.end(), "AT+CSQ");
        const std::vector<std::uint8_t> status = {3, 0x91, 0x09, 1, 0, 0, 0, 0};
        for (int i = 0; i < 501; ++i)
            box_.route_tz2701_report(status.data(), status.size());
        tickUntilIdle();
        const auto later = commands();
        EXPECT_EQ(std::count(later.begin(), later.end(), "AT+CSQ"), polls + 1);
    }
}

// A second dial while a call talks is refused by the module: the dial
// ends, the call goes on, and is still reported when the far end puts
// down.
TEST_F(GsmCallsTest, ADialRefusedWhileACallTalksLeavesTheCall)
{
    struct Case {
        const char* name;
        bool raw;
    };
    const Case cases[] = {
        {"a raw dial", true},
        {"the library's dial", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(box_.olva_makecall(1, "10086"), 0);
        tick(3);
        sim_box_->gsmAct([](SimGsmModule& m) { m.farEndAnswers(); });
        tickUntilIdle();
        ASSERT_EQ(sim_box_->gsmRead([](const SimGsmModule& m) { return m.call(); }),
                  SimGsmModule::Call::kActive);
        const int hook_ons = count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall);
        const std::size_t texts = box_.events(OLVA_EVENT_GSM_MSG).size();
        if (c.raw)
            ASSERT_EQ(box_.olva_send_gsm_cmd(1, "ATD10010;", 9), 0);
        else
            ASSERT_EQ(box_.olva_makecall(1, "10010"), 0);
        tickUntilIdle();
        ASSERT_EQ(box_.events(OLVA_EVENT_GSM_MSG).size(), texts + 1);  // the module's "ERROR"
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), hook_ons);
        EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_OFF_HOOK);
        EXPECT_TRUE(box_.gsm_state().call_up);

        sim_box_->gsmAct([](SimGsmModule& m) { m.farEndHangsUp(); });
        for (int i = 0; i < 500 && count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall) == hook_ons; ++i)
            tick();
        EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), hook_ons + 1);
        EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_HANG_UP);
        tickUntilIdle();
    }
}

// A raw dial starts as the library's does once it goes out, so that the
// earphone key ends it before the far end answers.
TEST_F(GsmCallsTest, ARawDialIsAnnouncedAndTheEarphoneKeyEndsIt)
{
    ASSERT_EQ(box_.olva_send_gsm_cmd(1, "ATD10086;", 9), 0);
    EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware), 0);
    tick(2);
    ASSERT_TRUE(moduleGot("ATD10086;"));
    EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_OFF, OlvaDevice::kHookOffBySoftware), 1);
    EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_OFF_HOOK);
    statusShows(0, 0);
    statusShows(0, 1);
    tick(5);
    EXPECT_TRUE(moduleGot("ATH"));
    EXPECT_EQ(count(OLVA_EVENT_LINE_HOOK_ON, OlvaDevice::kHookOnCall), 1);
    EXPECT_EQ(box_.line(1).gsm_state(), OLVA_STATE_HANG_UP);
    EXPECT_EQ(sim_box_->gsmRead([](const SimGsmModule& m) { return m.call(); }),
              SimGsmModule::Call::kIdle);
}

// The box opened again with its extension phone still lifted: the new
// session announces it, and the line knows the handset is up (a far end's
// hang-up plays it the busy tone).
TEST_F(GsmCallsTest, AReopenedBoxAnnouncesTheExtensionStillLifted)
{
    const auto lifted = [this] { return count(OLVA_EVENT_LINE_HOOK_OFF, 0); };
    statusShows(1, 0);
    ASSERT_EQ(lifted(), 1);
    box_.olva_close(0);
    const int hook_ons = static_cast<int>(box_.events(OLVA_EVENT_LINE_HOOK_ON).size());
    open(*sim_box_);
    statusShows(1, 0);
    tick(20);
    EXPECT_EQ(lifted(), 2);
    // The opening's own "hookup" (0), and no other.
    const auto hook_on_events = box_.events(OLVA_EVENT_LINE_HOOK_ON);
    ASSERT_EQ(static_cast<int>(hook_on_events.size()), hook_ons + 1);
    EXPECT_EQ(hook_on_events.back().p1, 0u);
    EXPECT_EQ(box_.line(1).confirmed_state(), OLVA_STATE_OFF_HOOK);
}

// A file played on the Tz2701A reaches the card only after the GPIO 21 and
// 20 reports that route it have reached the box: at once on an idle pump,
// and only after the module's late answer while the pump waits for it.
TEST_F(GsmCallsTest, APlaysFirstSampleGoesOutAfterItsRoute)
{
    ASSERT_TRUE(box_.play_thread_running());
    olva_test::TempDir files;
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((static_cast<int>(i) * 37) % 2000 - 1000);
    const std::string path = files.file("second.wav");
    ASSERT_TRUE(olva_test::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples));
    struct Case {
        const char* name;
        int late_ms;  // 0: the pump is idle
    };
    const Case cases[] = {
        {"an idle pump", 0},
        {"the module 2 s late", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box_.Tz2701_gpio_set(21, 0);
        box_.Tz2701_gpio_set(20, 0);
        tickUntilIdle();
        ASSERT_EQ(sim_box_->gpio(21), 0);
        const std::size_t written_before = playback_->written().size();
        const int ends = static_cast<int>(box_.events(OLVA_EVENT_PLAY_END).size());
        if (c.late_ms > 0)
            moduleBusyFor(c.late_ms);
        ASSERT_EQ(box_.olva_play_file(1, path.c_str()), 0);
        bool ended = false;
        for (int i = 0; i < (c.late_ms + 2000) / 20 && !ended; ++i) {
            tick();
            // Samples seen first, then the route: a route found missing now
            // was missing when they went out.
            const bool wrote = playback_->written().size() > written_before;
            const bool routed = sim_box_->gpio(21) == 1 && sim_box_->gpio(20) == 1;
            if (wrote)
                ASSERT_TRUE(routed) << "samples went out before their route, at tick " << i;
            ended = static_cast<int>(box_.events(OLVA_EVENT_PLAY_END).size()) > ends;
        }
        ASSERT_TRUE(olva_test::eventually([&] {
            return static_cast<int>(box_.events(OLVA_EVENT_PLAY_END).size()) > ends;
        }));
        EXPECT_EQ(playback_->written().size(), written_before + samples.size());
    }
}

}  // namespace
}  // namespace olva_gsm_calls_test
