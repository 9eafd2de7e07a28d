// Opening a box: probing and identification in order, the Tz2401B's line
// thresholds from "olva.ini", the Tz2501B's EEPROM check and the switch to
// the running mode.
#include <algorithm>
#include <functional>
#include <utility>

#include "base/base_ini.h"
#include "sim/sim_register_box.h"
#include "sim/sim_tz2401.h"
#include "support/hid_sim_fixture.h"
#include "support/hid_test_box.h"
#include "support/log_capture.h"
#include "support/reply_waits.h"
#include "support/temp_dir.h"
#include "usb_hid/hid_reports.h"
#include "usb_hid/tz2501b_eeprom.h"

namespace {

using olva_sim::SimRegisterBox;
using olva_sim::SimTz2401Box;
using olva_test::Bytes;
using olva_test::HidDeviceAccess;
using olva_test::HidTestBox;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds the 8-byte command report that every sim trace below is compared against: the command
// goes in byte 1 and its two parameters in bytes 2 and 3. The leading 3 and the four trailing
// zeros are the same for every command, so two commands match only if cmd, p1 and p2 all match.
Bytes command(std::uint8_t cmd, std::uint8_t p1 = 0, std::uint8_t p2 = 0)
{
    return {3, cmd, p1, p2, 0, 0, 0, 0};
}

// Returns `times` copies of one report. For example, repeat(command(0x30), 5) gives the five probe
// reports that open each Tz2401B trace.
std::vector<Bytes> repeat(const Bytes& report, int times)
{
    return std::vector<Bytes>(static_cast<std::size_t>(times), report);
}

// Joins the parts end to end in list order, keeping duplicates. The expected traces below are
// built from this order and compared element by element, so the order of the parts matters.
std::vector<Bytes> concat(std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The five probe commands that open every Tz2401B trace. In the tests below each probe is matched
// by a 20 ms entry in the sleeper's record.
const std::vector<Bytes> kProbes = repeat(command(0x30), 5);
// The default thresholds 3 and 18 and ring settings 15 and 3.
const std::vector<Bytes> kDefaultThresholds = {
    command(0xB8, 0x3D, 0x00), command(0xB7, 0x2D, 0x01), command(0x3E), command(0x3F),
    command(0x3A, 15, 0),      command(0x3B, 3, 0),       command(0x3E), command(0x3F)};

// Fixture for opening a Tz2401-family sim box. It holds one HidTestBox, and its "olva.ini" is the
// file the threshold keys are read from and written back to.
class IdentifyTest : public olva_test::HidSimTest {
protected:
    // Opens the box at index 1 and asks for a Tz2401B. Identification may still report another
    // model, as the Tz2701A tests show.
    bool open(SimTz2401Box& box) { return hid_.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2401B); }
    // Reads an integer key from the "device" section of the same ini file that hid_open used.
    int ini(const char* key) { return readIntValue("device", key, hid_.iniPath().c_str()); }

    HidTestBox hid_;
};

TEST_F(IdentifyTest, Tz2401bIsProbedIdentifiedAndGivenItsThresholds)
{
    // 0x42 is passed as the firmware version, which version1() reports back.
    auto options = SimTz2401Box::tz2401b(0x42);
    // Before 0x43 the device type does not count.
    options.device_type = 0x30;
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(options);
    ASSERT_TRUE(open(box));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2401B);
    EXPECT_EQ(hid_.version1(), 0x42);
    EXPECT_EQ(hid_.device_type(), 0x30);
    // The expected order is the probes, then one 0xF1 and one 0xF2, then the full default
    // threshold block. There are no retries here because every reply arrives.
    EXPECT_THAT(sim_.reports(box),
                ElementsAreArray(concat({kProbes, {command(0xF1), command(0xF2)}, kDefaultThresholds})));
    // Five 20 ms waits, one for each probe. The answered 0xF1 and 0xF2 add no wait.
    EXPECT_THAT(sleeper_.mine(), ElementsAre(20, 20, 20, 20, 20));
    // The word packs p2 into its high byte and p1 into its low byte. The defaults 3 and 18 give
    // (0x00, 0x3D) → 0x03D and (0x01, 0x2D) → 0x12D, which match the parameters of the 0xB8 and
    // 0xB7 commands in kDefaultThresholds.
    EXPECT_EQ(box.hangWord(), 0x03D);
    EXPECT_EQ(box.hookOffWord(), 0x12D);
    EXPECT_EQ(box.ringThreshold(), 15);
    EXPECT_EQ(box.ringAlternations(), 3);
    // Every missing key was written back with its default.
    EXPECT_EQ(ini("hang_voltage"), 3);
    EXPECT_EQ(ini("hook_off_voltage"), 18);
    EXPECT_EQ(ini("ring_vol_thresh"), 15);
    EXPECT_EQ(ini("ring_vol_alt_thresh"), 3);
}

TEST_F(IdentifyTest, Firmware43WithGsmTypeIsRefinedToTz2701a)
{
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2701a(0x43));
    ASSERT_TRUE(open(box));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2701A);
    EXPECT_EQ(hid_.device_type(), 0x30);
    // USB mode five times, the type query, and the module control around
    // the settings that wait in the queue for the pump; then the three
    // stored copies of the user number, five pieces each: the piece's
    // address, then the request for it.
    const Bytes usb_mode = {3, 0xA5, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
    const Bytes type_query = {3, 0xA0, 0xA1, 0x07, 0x00, 0x00, 0x00, 0x00};
    std::vector<Bytes> user_number_reads;
    // There are fifteen pieces: three copies of five pieces each. The addresses step by 4 from
    // 0x80, so piece 14 reads 0xB8. Each address write comes directly before its read request.
    for (int piece = 0; piece < 15; ++piece) {
        const auto addr = static_cast<std::uint8_t>(0x80 + 4 * piece);
        user_number_reads.push_back({3, 0xA5, 0x00, 0x32, 0x00, addr, 0, 0});
        user_number_reads.push_back({3, 0xA0, 0xA3, 0x07, 0x00, 0x00, addr, 0});
    }
    // The second 0xF2 is the one repeated type request. This trace contains no threshold block,
    // because a Tz2701A gets none.
    EXPECT_THAT(sim_.reports(box),
                ElementsAreArray(concat({kProbes,
                                         {command(0xF1), command(0xF2), command(0xF2)},
                                         repeat(usb_mode, 5),
                                         {type_query, command(0x14), command(0x14)},
                                         user_number_reads})));
    // After the five probe waits there is one 1000 ms wait, matching the one repeated 0xF2, and
    // then five 10 ms waits, as many as there are USB mode reports.
    EXPECT_THAT(sleeper_.mine(), ElementsAre(20, 20, 20, 20, 20, 1000, 10, 10, 10, 10, 10));
    // The sim's type reply: a 4G module, SIM slot 1 working.
    EXPECT_EQ(hid_.version2(), 0x20);
    EXPECT_EQ(hid_.active_sim(), 0);
    // Six GPIO settings and six talk paths wait in the queue for the pump.
    EXPECT_EQ(hid_.queued_commands(), 12u);
    EXPECT_EQ(HidDeviceAccess::gsmLevels().speaker_2g, 40);
    EXPECT_EQ(HidDeviceAccess::gsmLevels().mic_gain_ec200[1], 35000);
    // No thresholds for a Tz2701A.
    EXPECT_EQ(box.hangWord(), -1);
}

TEST_F(IdentifyTest, Firmware43WithAnotherTypeStaysTz2401bAfterFiveAttempts)
{
    auto options = SimTz2401Box::tz2401b(0x43);
    options.device_type = 0x31;
    // A type other than 0x30 keeps the model at Tz2401B even with firmware 0x43. The type request
    // is still retried because its answer never names a Tz2701A.
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(options);
    ASSERT_TRUE(open(box));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2401B);
    EXPECT_EQ(hid_.device_type(), 0x31);
    // There are six 0xF2 requests: the first one plus five retries. After them the Tz2401B
    // threshold block follows as usual.
    EXPECT_THAT(sim_.reports(box),
                ElementsAreArray(concat({kProbes, {command(0xF1)}, repeat(command(0xF2), 6),
                                         kDefaultThresholds})));
    // Each of the five retries is preceded by a 1000 ms wait.
    EXPECT_THAT(sleeper_.mine(), ElementsAre(20, 20, 20, 20, 20, 1000, 1000, 1000, 1000, 1000));
}

// The type reply's bytes 3 to 5: a standalone box (0) is set to USB mode
// once more; with a module type, SIMs (0, 0) make slot 1 the working one
// and (1, 0) slot 2; a module type of 0 reads no SIM.
TEST_F(IdentifyTest, TheTypeReplyNamesTheStandaloneModeAndTheWorkingSim)
{
    const Bytes usb_mode = {3, 0xA5, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
    const Bytes type_query = {3, 0xA0, 0xA1, 0x07, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        std::uint8_t module_type;
        std::uint8_t standalone, sim_a, sim_b;
        int usb_modes;
        int active_sim;
    };
    // usb_modes is 6 exactly when standalone is 0, that is, the five fixed USB mode reports plus
    // the extra one. active_sim is 1 only for a non-zero module type with SIMs (1, 0).
    const Case cases[] = {
        {"standalone, first SIM", 0x20, 0, 0, 0, 6, 0},
        {"second SIM", 0x09, 1, 1, 0, 5, 1},
        {"standalone, second SIM", 0x09, 0, 1, 0, 6, 1},
        {"module type 0 reads no SIM", 0x00, 1, 1, 0, 5, 0},
        {"module type 0, standalone", 0x00, 0, 1, 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = SimTz2401Box::tz2701a(0x43);
        options.module_type = c.module_type;
        options.standalone = c.standalone;
        options.sim_a = c.sim_a;
        options.sim_b = c.sim_b;
        SimTz2401Box& box = sim_.plug<SimTz2401Box>(options);
        HidTestBox hid;
        ASSERT_TRUE(hid.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2401B));
        EXPECT_EQ(hid.version2(), c.module_type);
        EXPECT_EQ(hid.active_sim(), c.active_sim);
        const auto reports = sim_.reports(box);
        // Count the USB mode reports anywhere in the trace, so only their number is checked here,
        // not where they fall.
        EXPECT_EQ(std::count(reports.begin(), reports.end(), usb_mode), c.usb_modes);
        // The extra one follows the type reply.
        const auto query = std::find(reports.begin(), reports.end(), type_query);
        ASSERT_NE(query, reports.end());
        // The extra USB mode report must come directly after the type query when the box is
        // standalone, and must not be there otherwise.
        EXPECT_EQ(query + 1 != reports.end() && *(query + 1) == usb_mode, c.standalone == 0);
    }
}

// Any other SIM pair leaves the working SIM as it was.
TEST_F(IdentifyTest, AnotherSimPairKeepsTheWorkingSim)
{
    auto options = SimTz2401Box::tz2701a(0x43);
    options.sim_a = 1;
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(options);
    ASSERT_TRUE(open(box));
    ASSERT_EQ(hid_.active_sim(), 1);
    // Clear the trace so that only reports caused by set_simcard_state would show up below.
    sim_.clearTrace();
    // None of these pairs is (0, 0) or (1, 0), so each one leaves slot 2 (index 1) selected.
    for (const auto& [a, b] : {std::pair{1, 1}, std::pair{0, 1}, std::pair{2, 0}}) {
        hid_.set_simcard_state(1, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
        EXPECT_EQ(hid_.active_sim(), 1) << a << "," << b;
    }
    // Changing the SIM state sends nothing to the box.
    EXPECT_THAT(sim_.reports(box), IsEmpty());
    // (0, 0) switches the working SIM back to slot 1, which is index 0.
    hid_.set_simcard_state(1, 0, 0);
    EXPECT_EQ(hid_.active_sim(), 0);
}

// No type reply in five attempts: no module type is known, the SIM is not
// read and the box is set up as a Tz2701A all the same.
TEST_F(IdentifyTest, AMissingTypeReplyReadsNoSim)
{
    auto options = SimTz2401Box::tz2701a(0x43);
    options.standalone = 0;
    options.sim_a = 1;
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(options);
    // All five type queries go unanswered, so the open never learns the module type or the
    // standalone flag.
    box.dropReplies(0xA0, 5);
    olva_test::waitBrieflyOnlyForUnansweredReplies(box, hid_);
    ASSERT_TRUE(open(box));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2701A);
    EXPECT_EQ(hid_.version2(), 0);
    EXPECT_EQ(hid_.active_sim(), 0);
    const Bytes usb_mode = {3, 0xA5, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
    const Bytes type_query = {3, 0xA0, 0xA1, 0x07, 0x00, 0x00, 0x00, 0x00};
    const auto reports = sim_.reports(box);
    // Exactly five USB mode reports are sent, with no extra one, since no reply said the box was
    // standalone. Exactly five type queries are sent, one for each attempt.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), usb_mode), 5);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), type_query), 5);
}

TEST_F(IdentifyTest, ALateGsmTypeAnswerStillMakesATz2701a)
{
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2701a(0x44));
    // No answer to the first type request and the first two attempts.
    box.dropReplies(0xF2, 3);
    olva_test::waitBrieflyOnlyForUnansweredReplies(box, hid_);
    ASSERT_TRUE(open(box));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2701A);
    // Three dropped replies mean the fourth 0xF2 is the first one answered. It still counts as
    // long as it comes within the retry limit.
    EXPECT_EQ(box.commandCount(0xF2), 4);
    EXPECT_EQ(box.hangWord(), -1);
}

TEST_F(IdentifyTest, VersionRequestsAreRetriedFiveTimes)
{
    struct Case {
        int unanswered;
        bool opens;
    };
    // Four unanswered version requests still let the fifth one succeed. Five unanswered requests
    // make hid_open fail.
    for (const Case& c : {Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.unanswered);
        sleeper_.clear();
        SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
        box.dropReplies(0xF1, c.unanswered);
        HidTestBox hid;
        olva_test::waitBrieflyOnlyForUnansweredReplies(box, hid);
        EXPECT_EQ(hid.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2401B), c.opens);
        // Each unanswered 0xF1 is followed by another 0x30 probe before the next attempt. With 4
        // drops, the expected trace is kProbes, then four (0xF1, 0x30) pairs, then the answered
        // 0xF1.
        std::vector<Bytes> expected = kProbes;
        for (int i = 0; i < c.unanswered; ++i) {
            expected.push_back(command(0xF1));
            expected.push_back(command(0x30));
        }
        // Only a successful open goes on to send the type request and the thresholds. A failed
        // open stops after its last probe.
        if (c.opens)
            expected = concat({expected, {command(0xF1), command(0xF2)}, kDefaultThresholds});
        EXPECT_EQ(sim_.reports(box), expected);
        std::vector<int> sleeps(5, 20);
        // One 1000 ms wait is added for each unanswered version request, after the five probe
        // waits.
        sleeps.insert(sleeps.end(), static_cast<std::size_t>(c.unanswered), 1000);
        EXPECT_EQ(sleeper_.mine(), sleeps);
        hid.hidClose();
        // Whether the open succeeded or failed, closing must leave no read thread running.
        EXPECT_FALSE(hid.read_thread_active());
    }
}

TEST_F(IdentifyTest, ThresholdsComeFromOlvaIni)
{
    struct Case {
        const char* name;
        int hang, hook_off;
        int hang_word, hook_off_word;
    };
    // The check nibble is 16 minus the two threshold nibbles. For 5, that gives p1 0x5B and p2 0 →
    // 0x05B. For 20 (0x14), it gives p1 0x4B and p2 1 → 0x14B. For 0x99 the check would be 16−9−9
    // = −2, and for 0x2F it would be 16−15−2 = −1, so both fall back to 0x03D and 0x12D.
    const Case cases[] = {
        {"in range", 5, 20, 0x05B, 0x14B},
        {"nibbles add up to 16", 0x88, 0x0F, 0x880, 0x0F1},
        // A word would need a negative check nibble: the default is sent.
        {"nibbles overflow", 0x99, 0x2F, 0x03D, 0x12D},
        {"out of the byte", 300, -5, 0x03D, 0x12D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
        HidTestBox hid;
        const std::string ini = hid.iniPath();
        writeIntValue("device", "hang_voltage", c.hang, ini.c_str());
        writeIntValue("device", "hook_off_voltage", c.hook_off, ini.c_str());
        writeIntValue("device", "ring_vol_thresh", 9, ini.c_str());
        writeIntValue("device", "ring_vol_alt_thresh", 2, ini.c_str());
        ASSERT_TRUE(hid.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2401B));
        EXPECT_EQ(box.hangWord(), c.hang_word);
        EXPECT_EQ(box.hookOffWord(), c.hook_off_word);
        EXPECT_EQ(box.ringThreshold(), 9);
        EXPECT_EQ(box.ringAlternations(), 2);
        // A refused value stays in the file as the user wrote it.
        EXPECT_EQ(readIntValue("device", "hang_voltage", ini.c_str()), c.hang);
    }
}

// A value that has no threshold word is logged with the default that
// replaces it, and the log names each word that went to the box.
TEST_F(IdentifyTest, TheThresholdWordsSentAreLogged)
{
    olva_test::LogCapture log;
    ASSERT_TRUE(log.started());
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
    writeIntValue("device", "hang_voltage", 0x99, hid_.iniPath().c_str());
    writeIntValue("device", "hook_off_voltage", 0x88, hid_.iniPath().c_str());
    ASSERT_TRUE(open(box));
    EXPECT_EQ(box.hangWord(), 0x03D);
    EXPECT_EQ(box.hookOffWord(), 0x880);
    const std::string text = log.text();
    EXPECT_THAT(text, ::testing::HasSubstr("hang_voltage 153 does not fit the threshold word, 3 is used"));
    EXPECT_THAT(text, ::testing::HasSubstr("hang_voltage word sent: p1 0x3d, p2 0x00"));
    EXPECT_THAT(text, ::testing::HasSubstr("hook_off_voltage word sent: p1 0x80, p2 0x08"));
}

// Checks the conversion on its own. The threshold's low nibble goes to p1's high nibble, its high
// nibble goes to p2, and p1's low nibble holds the check.
TEST(ThresholdWord, NibblesAndCheck)
{
    struct Case {
        int threshold;
        bool fits;
        std::uint8_t p1, p2;
    };
    // Worked cases: 18 = 0x12 gives p1 0x2D and p2 0x01, because 2 + 13 + 1 = 16. 0x88 gives a
    // check of 0 (p1 0x80). 0x89 would need −1 and so fails.
    const Case cases[] = {
        {3, true, 0x3D, 0x00},  {18, true, 0x2D, 0x01}, {15, true, 0xF1, 0x00},
        {1, true, 0x1F, 0x00},  {0x88, true, 0x80, 0x08}, {0xF1, true, 0x10, 0x0F},
        {0x89, false, 0, 0},    {0xFF, false, 0, 0},    {256, false, 0, 0},
        {-1, false, 0, 0},
        // The check nibble would be 16.
        {0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        std::uint8_t p1 = 0;
        std::uint8_t p2 = 0;
        // p1 and p2 are only compared when the value fits. On failure, whatever the function left
        // in them is not checked.
        EXPECT_EQ(tz2401_threshold_word(c.threshold, p1, p2), c.fits);
        if (c.fits) {
            EXPECT_EQ(p1, c.p1);
            EXPECT_EQ(p2, c.p2);
            // The three nibbles of the word add up to 16.
            EXPECT_EQ((p1 & 0x0F) + (p1 >> 4) + p2, 16);
        }
    }
}

TEST_F(IdentifyTest, OtherModelsAndMissingPathsDoNotOpen)
{
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
    // Asking for a Tz2501A on a Tz2401B box fails before any report is sent.
    EXPECT_FALSE(hid_.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2501A));
    EXPECT_THAT(sim_.reports(box), IsEmpty());
    // A path with no plugged box fails and leaves no read thread running and no open handle.
    EXPECT_FALSE(hid_.hid_open("0009:0009:00", 1, OLVA_PRODUCT_TZ2401B));
    EXPECT_FALSE(hid_.read_thread_active());
    EXPECT_FALSE(hid_.is_open());
    // A null path fails, but the tag is still "hid.2", built from the index argument.
    EXPECT_FALSE(hid_.hid_open(nullptr, 2, OLVA_PRODUCT_TZ2401B));
    EXPECT_EQ(hid_.tag(), "hid.2");
}

TEST_F(IdentifyTest, CreateThreadSwitchesTheTz2401bToEventMode)
{
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
    ASSERT_TRUE(open(box));
    sim_.clearTrace();
    // On a Tz2401B, switching to the running mode sends the single 0x90 command.
    hid_.create_thread();
    EXPECT_THAT(sim_.reports(box), ElementsAre(command(0x90)));
    sim_.pushInput(box, {3, 0x19, 0, 0, 0, 0, 0, 0});
    // An input report pushed after the switch is received, so a reader is running.
    EXPECT_TRUE(olva_test::eventually([&] { return hid_.reportCount() == 1; }));
}

TEST_F(IdentifyTest, CreateThreadDoesNothingOnAnUnpluggedBox)
{
    SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
    ASSERT_TRUE(open(box));
    sim_.clearTrace();
    // With the box marked unplugged, create_thread sends nothing.
    HidDeviceAccess::setUnplugged(hid_, true);
    hid_.create_thread();
    EXPECT_THAT(sim_.reports(box), IsEmpty());
}

TEST_F(IdentifyTest, AnOpenThatMeetsAFailureOrAnUnplugEndsCleanly)
{
    struct Mode {
        const char* name;
        std::function<void(olva_sim::SimBackend&, SimTz2401Box&, int)> inject;
    };
    // Each mode injects its fault at transfer n. The first mode fails three transfers with an I/O
    // error, the second stalls one, and the third unplugs after transfer n + 1.
    const Mode modes[] = {
        {"three failed attempts",
         [](auto& sim, auto& box, int n) {
             sim.failTransfers(box, olva_sim::kAllTransfers, n, 3, usb::kErrorIo);
         }},
        {"stall", [](auto& sim, auto& box, int n) {
             sim.failTransfers(box, olva_sim::kAllTransfers, n, 1, usb::kErrorPipe);
         }},
        {"unplugged", [](auto& sim, auto& box, int n) { sim.unplugAfter(box, n + 1); }},
    };
    for (const Mode& mode : modes) {
        // n grows until the fault lands past the last transfer of the open, so every transfer of
        // the open is hit once in every mode.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(std::string(mode.name) + " at transfer " + std::to_string(n));
            SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2401b());
            mode.inject(sim_, box, n);
            HidTestBox hid;
            const bool opened = hid.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2401B);
            if (opened) {
                EXPECT_EQ(hid.model(), OLVA_PRODUCT_TZ2401B);
                EXPECT_EQ(hid.version1(), 0x42);
            }
            // If the box saw no more than n transfers, the fault was never triggered.
            const bool reached = sim_.transferCount(box) > n;
            hid.hidClose();
            EXPECT_FALSE(hid.read_thread_active());
            sim_.unplug(box);
            // A run the fault never reached must open normally and must have sent the default hang
            // word. That run ends the loop for this mode.
            if (!reached) {
                EXPECT_TRUE(opened);
                EXPECT_EQ(box.hangWord(), 0x03D);
                break;
            }
            // This bounds the loop in case the open keeps making transfers past 200.
            ASSERT_LT(n, 200);
        }
    }
}

// Fixture for the Tz2501B, which talks through register reports on a SimRegisterBox. A default box
// is plugged in before each test.
class Tz2501bOpenTest : public olva_test::HidSimTest {
protected:
    SimRegisterBox& box_ = sim_.plug<SimRegisterBox>();
    HidTestBox hid_;
};

TEST_F(Tz2501bOpenTest, SetsItsPinsAndChecksItsCodecEeprom)
{
    // This loads the full 256-byte expected image at offset 0 of the memory at 0x50, so the EEPROM
    // check finds nothing to change.
    std::vector<std::uint8_t> image(TZ2501B_eeprom, TZ2501B_eeprom + 256);
    box_.setMemory(0x50, 0, image);
    ASSERT_TRUE(hid_.hid_open(sim_.path(box_).c_str(), 2, OLVA_PRODUCT_TZ2501B));
    EXPECT_EQ(hid_.model(), OLVA_PRODUCT_TZ2501B);
    const auto reports = sim_.reports(box_);
    // Pin reset, then latch 1 output 7 low.
    ASSERT_GE(reports.size(), 5u);
    // The first five reports alternate between two pin settings, 0x07 and 0x17, after the initial
    // 0x00 one.
    EXPECT_THAT(std::vector<Bytes>(reports.begin(), reports.begin() + 5),
                ElementsAre(Bytes{0, 0x60, 0x00, 0x1F, 0x34}, Bytes{0, 0x60, 0x07, 0x1F, 0x34},
                            Bytes{0, 0x60, 0x17, 0x1F, 0x34}, Bytes{0, 0x60, 0x07, 0x1F, 0x34},
                            Bytes{0, 0x60, 0x17, 0x1F, 0x34}));
    EXPECT_EQ(box_.latch1(7), 0);
    // Then the first chunk through the chip's I2C master, pins restored after.
    auto reg = [](std::uint16_t number, std::uint8_t value) {
        return std::vector<Bytes>{{0, 0x60, static_cast<std::uint8_t>(number & 0xFF),
                                   static_cast<std::uint8_t>(number >> 8), 0x10},
                                  {0, 0x60, value, 0, 0x20}};
    };
    auto select = [](std::uint16_t number) {
        return Bytes{0, 0x60, static_cast<std::uint8_t>(number & 0xFF),
                     static_cast<std::uint8_t>(number >> 8), 0x10};
    };
    std::vector<Bytes> chunk = concat({reg(0x100, 0x01), reg(0x110, 0x50), reg(0x111, 0x2E),
                                       reg(0x112, 0x03), reg(0x08, 0x40), reg(0x08, 0x40)});
    // For each of the 8 words, register 0x0B gets 0x80 plus the word index, and then registers
    // 0x09 and 0x0A are selected.
    for (int word = 0; word < 8; ++word)
        chunk = concat({chunk, reg(0x0B, static_cast<std::uint8_t>(0x80 + word)),
                        {select(0x09), select(0x0A)}});
    // The chunk ends by sending the same pin report as the fourth and fifth reset reports again.
    chunk.push_back({0, 0x60, 0x17, 0x1F, 0x34});
    ASSERT_GE(reports.size(), 5 + chunk.size());
    EXPECT_EQ(std::vector<Bytes>(reports.begin() + 5, reports.begin() + 5 + static_cast<long>(chunk.size())),
              chunk);
    // 16 chunks of 8 words, each word 30 ms.
    const auto sleeps = sleeper_.mine();
    // 128 waits of 30 ms, one for each word across 16 chunks of 8, plus four 10 ms waits.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 30), 128);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10), 4);
    EXPECT_EQ(box_.misconfiguredCommands(), 0);
    EXPECT_EQ(hid_.version1(), 0x80);
    EXPECT_EQ(hid_.version2(), 0x80);
}

TEST_F(Tz2501bOpenTest, VersionComesFromEepromByte1C)
{
    struct Case {
        std::uint8_t stored;
        std::uint8_t version;
    };
    // Stored values below 0x80 keep only their high nibble, so 0x75 and 0x7F both give 0x70.
    // Values of 0x80 and above are used as they are.
    for (const Case& c : {Case{0x75, 0x70}, Case{0x81, 0x81}, Case{0x7F, 0x70}, Case{0x80, 0x80}}) {
        SCOPED_TRACE(c.stored);
        SimRegisterBox& box = sim_.plug<SimRegisterBox>();
        box.setMemory(0x50, 0x1C, {c.stored});
        HidTestBox hid;
        ASSERT_TRUE(hid.hid_open(sim_.path(box).c_str(), 1, OLVA_PRODUCT_TZ2501B));
        EXPECT_EQ(hid.version1(), c.version);
        EXPECT_EQ(hid.version2(), c.version);
    }
}

TEST_F(Tz2501bOpenTest, UnreadableChunksDoNotStopTheOpen)
{
    // Every GET_REPORT fails: no chunk can be read.
    sim_.failTransfers(box_, olva_sim::kGetReports, 0, 100000, usb::kErrorTimeout);
    EXPECT_TRUE(hid_.hid_open(sim_.path(box_).c_str(), 1, OLVA_PRODUCT_TZ2501B));
    // With no chunk readable, no version is taken from the EEPROM and version2 stays 0.
    EXPECT_EQ(hid_.version2(), 0);
}

TEST_F(Tz2501bOpenTest, CreateThreadReadsTheMicRegisterRestoresThePinsAndPolls)
{
    box_.setReg(0x282, 0x5A);
    box_.setStatus(0xA0);
    ASSERT_TRUE(hid_.hid_open(sim_.path(box_).c_str(), 1, OLVA_PRODUCT_TZ2501B));
    // Captures the pin bytes that the open left set, so they can be compared with what
    // create_thread restores.
    const std::uint8_t g1 = HidDeviceAccess::g1(hid_), g2 = HidDeviceAccess::g2(hid_),
                       g3 = HidDeviceAccess::g3(hid_);
    sim_.clearTrace();
    hid_.create_thread();
    const auto reports = sim_.reports(box_);
    ASSERT_GE(reports.size(), 2u);
    // The first report selects register 0x282 as its low byte 0x82 and high byte 0x02, followed by
    // 0x10.
    EXPECT_EQ(reports[0], (Bytes{0, 0x60, 0x82, 0x02, 0x10}));
    // The second report puts back the three pin bytes captured after the open.
    EXPECT_EQ(reports[1], (Bytes{0, 0x60, g1, g2, g3}));
    EXPECT_TRUE(olva_test::eventually([&] { return hid_.reportCount() >= 1; }));
    EXPECT_EQ(hid_.reports()[0].bytes, Bytes{3});
    // A second switch starts no second poll.
    hid_.create_thread();
    hid_.hidClose();
    EXPECT_FALSE(hid_.read_thread_active());
}

}  // namespace
