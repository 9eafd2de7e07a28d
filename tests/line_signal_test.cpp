// The line's per-frame signal pipeline on a line object fed frames of
// signals that spandsp made: DTMF keys, FSK caller IDs, busy tone, dial tone
// and ringback on the lines that detect them, and the gain control on all;
// key codes a box decoded, digits about to be sent, and busy-tone settings
// changed while frames come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_paths.h"
#include "support/signal_test_line.h"
#include "support/spandsp_signals.h"
#include "support/temp_dir.h"

namespace {

using olva_test::append;
using olva_test::callerId;
using olva_test::CidStandard;
using olva_test::key;
using olva_test::Samples;
using olva_test::SignalEvent;
using olva_test::LineAccess;
using olva_test::SignalTestLine;
using olva_test::silence;
using olva_test::spandspDtmf;
using olva_test::spandspMdmf;
using olva_test::spandspSdmf;
using olva_test::spandspTone;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Call-phase values the tests set through LineAccess; the dial-tone cases also pass kOffHookPhase
// as a logical state, so one constant stands for both fields there.
constexpr int kOffHookPhase = 3;
constexpr int kRingingPhase = 2;

// 450 Hz, 350 ms on and 350 ms off: three busy reports in ten periods.
Samples busyCadence(int on_ms = 350, int off_ms = 350, int periods = 10)
{
    // A second of silence comes before the tone, and the tone's total length is periods times one
    // on-off period: with the defaults, 10 × (350 + 350) = 7000 ms of cadence at 450 Hz and −15.
    Samples s = silence(1000);
    append(s, spandspTone(450, -15, 0, 0, on_ms, off_ms, periods * (on_ms + off_ms)));
    return s;
}

Samples withLead(const Samples& signal, int lead_ms = 300, int tail_ms = 500)
{
    // The default 300 ms before and 500 ms after the signal mean a key or message neither starts
    // at the first sample nor ends at the last one.
    Samples s = silence(lead_ms);
    append(s, signal);
    append(s, silence(tail_ms));
    return s;
}

// Each test gets a temporary directory set as the application directory on the fake paths, a fake
// clock and a line. TearDown expects the line's events_under_lock counter to be zero, so a test
// that raises it on purpose must reset it, as the capture-thread test does.
class LineSignalTest : public ::testing::Test {
protected:
    LineSignalTest() { paths_.setApplicationDirectory(dir_.path()); }
    void TearDown() override { EXPECT_EQ(line_->events_under_lock.load(), 0); }

    // A new line, opened, between rings.
    void open(OLVA_PRODUCT product, unsigned long id = 1)
    {
        // The line being replaced is checked here because TearDown only ever sees the last line a
        // test opened.
        EXPECT_EQ(line_->events_under_lock.load(), 0);
        line_ = std::make_unique<SignalTestLine>();
        line_->line_open(id, "", product, true);
        // clear() drops whatever the open left in the event and call lists, so only what the case
        // itself feeds is counted.
        line_->clear();
    }

    olva_test::TempDir dir_;
    olva_test::FakePaths paths_;
    olva_test::FakeClock clock_;
    // Built here as well as in open(), so open's check and TearDown always have a line to look at,
    // even in a test that never calls open().
    std::unique_ptr<SignalTestLine> line_ = std::make_unique<SignalTestLine>();
};

TEST_F(LineSignalTest, DtmfKeysRaiseTheirAsciiCodesAndDigitsFillTheDialBuffer)
{
    open(OLVA_PRODUCT_TZ2401B);
    // At −10 with 100 ms on and 100 ms off, each of the seven keys gives exactly one event, in
    // order; letters, '*' and '#' are reported like digits.
    line_->feed(withLead(spandspDtmf("19A*#0D", -10, 0, 100, 100)));
    EXPECT_THAT(line_->signalEvents(), ElementsAre(key('1'), key('9'), key('A'), key('*'),
                                                  key('#'), key('0'), key('D')));
    // '#' sets its flag; only digits go to the dial buffer, and they start
    // no DTMF caller ID.
    EXPECT_EQ(line_->dial_buffer(), "190");
    EXPECT_TRUE(line_->hash_key_seen());
    // The time of the last digit is kept in whole seconds of the fake clock's wall time.
    EXPECT_EQ(line_->last_digit_time(), clock_.wallMs() / 1000);
    EXPECT_FALSE(LineAccess::dtmfCid(*line_));
}

TEST_F(LineSignalTest, DigitsAreReportedInEveryLineState)
{
    // The same single key is expected in all four phases, so key reporting does not depend on the
    // call phase.
    for (int phase : {0, kRingingPhase, kOffHookPhase, 9}) {
        open(OLVA_PRODUCT_TZ2401B);
        LineAccess::setCallPhase(*line_, phase);
        line_->feed(withLead(spandspDtmf("5", -10, 0, 100, 100)));
        EXPECT_THAT(line_->signalEvents(), ElementsAre(key('5'))) << "phase " << phase;
    }
}

TEST_F(LineSignalTest, AKeyStopsAPlayingTonePrompt)
{
    // With a tone prompt and a playing file, a key clears both flags; only when in a call does it
    // also record a "switch" call with 0.
    struct Case {
        bool in_call;
        std::vector<SignalTestLine::Call> calls;
    } const cases[] = {
        {true, {{"switch", 0}}},
        {false, {}},
    };
    for (const Case& c : cases) {
        open(OLVA_PRODUCT_TZ2401B);
        LineAccess::setInCall(*line_, c.in_call);
        LineAccess::setTonePlaying(*line_, true);
        line_->set_playing(true);
        line_->feed(withLead(spandspDtmf("7", -10, 0, 100, 100)));
        EXPECT_FALSE(line_->tone_playing());
        EXPECT_FALSE(line_->playing());
        // The call list is compared whole, so out of a call no call at all may be recorded.
        EXPECT_EQ(line_->calls, c.calls) << "in call " << c.in_call;
        EXPECT_THAT(line_->signalEvents(), ElementsAre(key('7')));
    }
}

TEST_F(LineSignalTest, AnFskCallerIdInTheRingPauseRaisesNumberTimeAndName)
{
    struct Case {
        const char* what;
        olva_test::CidMessage message;
        SignalEvent expected;
    } const cases[] = {
        {"SDMF", spandspSdmf(CidStandard::Bell202, "10011750", "13812345678"),
         callerId("13812345678", "10011750", "")},
        {"MDMF", spandspMdmf(CidStandard::Bell202,
                             {{0x01, "03151432"}, {0x02, "075512345678"}, {0x07, "ZHANG SAN"}}),
         callerId("075512345678", "03151432", "ZHANG SAN")},
        {"MDMF withheld", spandspMdmf(CidStandard::Bell202, {{0x01, "12312359"}, {0x04, "P"}}),
         callerId("P", "12312359", "")},
    };
    // Each case sets the ringing phase and the ring-pause logical state before feeding, and
    // expects exactly one caller-ID event with number, time and name, plus the fskCid mark. The
    // withheld case expects the number "P" and an empty name.
    for (const Case& c : cases) {
        open(OLVA_PRODUCT_TZ2401B);
        LineAccess::setCallPhase(*line_, kRingingPhase);
        LineAccess::setLogicalState(*line_, CLineDevice::kRingPause);
        line_->feed(withLead(c.message.signal));
        EXPECT_THAT(line_->signalEvents(), ElementsAre(c.expected)) << c.what;
        EXPECT_TRUE(LineAccess::fskCid(*line_)) << c.what;
    }
}

TEST_F(LineSignalTest, TheDemodulatorIsNotFedDuringAnOffHookCall)
{
    open(OLVA_PRODUCT_TZ2401B);
    const Samples message =
        withLead(spandspSdmf(CidStandard::Bell202, "10011750", "13812345678").signal);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    LineAccess::setRingCount(*line_, 1);  // no dial-tone watch either
    line_->feed(message);
    EXPECT_THAT(line_->signalEvents(), IsEmpty());
    // Ringing again, the same signal is a caller ID.
    LineAccess::setCallPhase(*line_, kRingingPhase);
    // The same samples fed again, now while ringing, show that the silence off-hook came from the
    // phase and not from the signal.
    line_->feed(message);
    EXPECT_THAT(line_->signalEvents(), ElementsAre(callerId("13812345678", "10011750", "")));
}

TEST_F(LineSignalTest, ABusyCadenceRaisesBusyTone)
{
    open(OLVA_PRODUCT_TZ2401B);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    LineAccess::setRingCount(*line_, 1);
    // Ten periods of 350 ms on and off give exactly three busy events, each with all parameters
    // zero and empty strings.
    line_->feed(busyCadence());
    EXPECT_THAT(line_->signalEvents(),
                ElementsAre(SignalEvent{OLVA_EVENT_DEVICE_BUSY_TONE, 0, 0, "", "", ""},
                            SignalEvent{OLVA_EVENT_DEVICE_BUSY_TONE, 0, 0, "", "", ""},
                            SignalEvent{OLVA_EVENT_DEVICE_BUSY_TONE, 0, 0, "", "", ""}));
    // A slower cadence is not busy tone.
    line_->clear();
    // With the default settings 500 ms on and off is not busy; the busy-settings test shows the
    // same cadence giving three reports once settings of 50 blocks are taken up.
    line_->feed(busyCadence(500, 500));
    EXPECT_EQ(line_->count(OLVA_EVENT_DEVICE_BUSY_TONE), 0);
}

TEST_F(LineSignalTest, DialToneAndRingbackAreReportedOnlyOnAnOutgoingCallInItsFirstMinute)
{
    // Two seconds of steady 450 Hz with no off time serve as dial tone.
    const Samples dial = withLead(spandspTone(450, -15, 0, 0, 2000, 0, 2000));
    Samples ringback = silence(500);
    // After half a second of silence: 1 s on and 4 s off, running for 11 s.
    append(ringback, spandspTone(450, -15, 0, 0, 1000, 4000, 11000));
    struct Case {
        const char* what;
        int call_phase;
        int logical_state;
        int ring_count;
        int window_used;
        const Samples& signal;
        // A value of −1 skips this check, zero demands none, and a positive value is a lower
        // bound.
        int dial_tones;  // event 44 with p1 1
        int ringbacks;   // with p1 2
        bool levels;     // with p1 0
    } const cases[] = {
        {"dial tone off-hook", kOffHookPhase, kOffHookPhase, 0, 0, dial, 20, 0, true},
        {"dial tone, logical state off-hook", 9, kOffHookPhase, 0, 0, dial, 20, 0, true},
        {"ringback", kOffHookPhase, kOffHookPhase, 0, 0, ringback, -1, 2, true},
        {"incoming call", kOffHookPhase, kOffHookPhase, 1, 0, dial, 0, 0, false},
        {"on-hook", 9, 1, 0, 0, dial, 0, 0, false},
        {"after 60 s", kOffHookPhase, kOffHookPhase, 0, CLineDevice::kDialWindowSamples, dial, 0, 0, false},
    };
    for (const Case& c : cases) {
        open(OLVA_PRODUCT_TZ2401B);
        LineAccess::setCallPhase(*line_, c.call_phase);
        LineAccess::setLogicalState(*line_, c.logical_state);
        LineAccess::setRingCount(*line_, c.ring_count);
        // setDialWindow sets how many samples have already counted against the dial window.
        LineAccess::setDialWindow(*line_, c.window_used);
        line_->feed(c.signal);
        if (c.dial_tones > 0) {
            EXPECT_GE(line_->count(OLVA_EVENT_DIAL_TONE, 1), c.dial_tones) << c.what;
        } else if (c.dial_tones == 0) {
            EXPECT_EQ(line_->count(OLVA_EVENT_DIAL_TONE, 1), 0) << c.what;
        }
        EXPECT_EQ(line_->count(OLVA_EVENT_DIAL_TONE, 2), c.ringbacks) << c.what;
        // Level events, those with p1 0, must appear exactly when the case expects dial-tone
        // detection to run at all.
        EXPECT_EQ(line_->count(OLVA_EVENT_DIAL_TONE, 0) > 0, c.levels) << c.what;
        for (const SignalEvent& e : line_->events()) {
            if (e.event != OLVA_EVENT_DIAL_TONE)
                continue;
            // Every dial-tone event, whatever its p1, carries a p2 between −48 and 0.
            EXPECT_LE(e.p2, 0) << c.what;
            EXPECT_GE(e.p2, -48) << c.what;
        }
    }
}

TEST_F(LineSignalTest, TheDialWindowEndsAfter480000Samples)
{
    open(OLVA_PRODUCT_TZ2401B);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    LineAccess::setLogicalState(*line_, kOffHookPhase);
    // 59 s of silence, then a dial tone that runs over the minute's end.
    line_->feed(silence(59000));
    EXPECT_EQ(line_->count(OLVA_EVENT_DIAL_TONE, 1), 0);
    line_->clear();
    // Starting at 59 s, this 3 s tone has only its first second inside the window.
    line_->feed(spandspTone(450, -15, 0, 0, 3000, 0, 3000));
    const std::vector<SignalEvent> events = line_->events();
    // Only the window's last second (8000 samples, 100 blocks) is looked at.
    EXPECT_GE(line_->count(OLVA_EVENT_DIAL_TONE, 1), 5);
    // The bound of 101 allows one event for each of those 100 blocks and one more.
    EXPECT_LE(events.size(), 101u);
    line_->clear();
    line_->feed(spandspTone(450, -15, 0, 0, 2000, 0, 2000));
    // Once the window has passed, a fresh two-second dial tone raises nothing.
    EXPECT_THAT(line_->events(), IsEmpty());

    // An open starts the window again.
    line_->line_open(1, "", OLVA_PRODUCT_TZ2401B, true);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    line_->clear();
    line_->feed(spandspTone(450, -15, 0, 0, 2000, 0, 2000));
    // At least ten reports for the same 2 s tone show the count of used samples went back to zero.
    EXPECT_GE(line_->count(OLVA_EVENT_DIAL_TONE, 1), 10);
}

TEST_F(LineSignalTest, LinesWithoutDetectionOnlyRunTheGainControl)
{
    // The combined signal holds three keys, one SDMF caller ID, the default busy cadence and two
    // seconds of dial tone, so a detecting line must report 3, 1, 3 and at least one of each kind.
    Samples signal = withLead(spandspDtmf("123", -10, 0, 100, 100));
    append(signal, withLead(spandspSdmf(CidStandard::Bell202, "10011750", "13812345678").signal));
    append(signal, busyCadence());
    append(signal, spandspTone(450, -15, 0, 0, 2000, 0, 2000));
    struct Case {
        OLVA_PRODUCT product;
        unsigned long line;
        bool detects;
    } const cases[] = {
        {OLVA_PRODUCT_TZ2401B, 1, true},
        {OLVA_PRODUCT_TZ2402B, 1, true},
        {OLVA_PRODUCT_TZ2501B, 1, true},
        {OLVA_PRODUCT_TZ2501B, 2, false},
        {OLVA_PRODUCT_TZ2701A, 1, false},
        {OLVA_PRODUCT_TZ2701A, 2, false},
    };
    for (const Case& c : cases) {
        open(c.product, c.line);
        LineAccess::setLogicalState(*line_, kOffHookPhase);  // dial-tone watch on, demodulator fed
        const Samples out = line_->feed(signal);
        const std::string what =
            "product " + std::to_string(c.product) + " line " + std::to_string(c.line);
        EXPECT_EQ(line_->count(OLVA_EVENT_DTMF_DOWN) == 3, c.detects) << what;
        EXPECT_EQ(line_->count(OLVA_EVENT_CALLER_ID) == 1, c.detects) << what;
        EXPECT_EQ(line_->count(OLVA_EVENT_DEVICE_BUSY_TONE) == 3, c.detects) << what;
        EXPECT_EQ(line_->count(OLVA_EVENT_DIAL_TONE) > 0, c.detects) << what;
        if (!c.detects) {
            // On a line without detection not a single event may appear, not even dial-tone
            // levels.
            EXPECT_THAT(line_->events(), IsEmpty()) << what;
        }
        // The gain control ran: the frames left the pipeline changed.
        EXPECT_NE(out, Samples(signal.begin(), signal.begin() + out.size())) << what;
    }
}

// The gain rule in the precision of Real, written from its definition.
template <class Real>
class ReferenceAgc {
public:
    // One sample in, one gain-controlled sample out; p_ and q_ are running powers of the input and
    // the output, and g_ is the gain they steer.
    Real step(std::int16_t s)
    {
        const Real a1 = 0.96875, a2 = 0.03125, a3 = 0.3, a5 = 0.005, a6 = 0.5, a7 = -30.0, a8 = 30.0;
        // The sample is scaled to the range −1 to just under 1.
        const Real x = s / Real(32768);
        const Real k = 1 - a1;
        // p moves 1/32 of the way (k = 1 − 0.96875) toward the squared input each step, an
        // exponential average of input power.
        p_ = p_ - (p_ - x * x) * k;
        // The gain is multiplied by 1 + 0.03125·p·(0.3 − q)/(0.005 + p): it grows while the output
        // power q is below 0.3 and shrinks above it, and faster the larger p is.
        Real h = ((a3 - q_) * (a2 * p_) / (a5 + p_) + 1) * g_;
        // A product within 0.0001 of zero is reset to 1, since a gain left at zero would stay zero
        // under the multiplication above.
        if (h > Real(-0.0001) && h < Real(0.0001))
            h = 1;
        // The gain is held to the range −30 to 30.
        g_ = h > a8 ? a8 : std::max(h, a7);
        Real y = s * g_;
        // Beyond ±20 the output is cut to 5/8 before being halved.
        if (g_ > 20 || g_ < -20)
            y *= Real(0.625);
        y *= a6;
        // For input power between 5e-6 and 0.1 the output is lifted by 1.2 + 4(0.01 − p): about
        // 1.24 near the lower bound, 1.2 at p = 0.01 and 0.84 at p = 0.1.
        if (p_ > Real(0.000005) && p_ < Real(0.1))
            y = (4 * (Real(0.01) - p_) + Real(1.2)) * y;
        const Real o = y / 32768;
        // q follows three times the squared output with the same 1/32 step as p.
        q_ = q_ - k * (q_ - 3 * o * o);
        // The result stays within the int16 range but keeps its fraction; callers truncate it.
        return std::clamp(y, Real(-32768), Real(32767));
    }
    Real gain() const { return g_; }

private:
    // Gain 1 with both powers at zero is the state the silence test expects an idle line to return
    // to.
    Real g_ = 1, p_ = 0, q_ = 0;
};

struct AgcCase {
    const char* what;
    Samples input;
};

// Silence long enough for the powers to decay past the smallest normal
// float, then the faintest samples there are.
Samples faintAfterSilence(int tone_dbm0)
{
    Samples s = spandspTone(450, tone_dbm0, 0, 0, 3000, 0, 3000);
    append(s, silence(2000));
    // Ten samples no larger than 3 in magnitude follow two seconds of silence, then half a second
    // of tone at −45.
    append(s, {1, -1, 0, 1, 2, -2, 0, 0, -1, 3});
    append(s, spandspTone(1000, -45, 0, 0, 500, 0, 500));
    return s;
}

std::vector<AgcCase> agcCases()
{
    return {
        {"known samples", {0, 1000, -1000, 32767, -32768, 16000, -3, 5, 0, 0, 20000}},
        {"quiet tone", spandspTone(1000, -40, 0, 0, 500, 0, 500)},
        {"loud tone", spandspTone(450, -3, 0, 0, 500, 0, 500)},
        {"silence after a tone",
         [] {
             Samples s = spandspTone(450, -10, 0, 0, 200, 0, 200);
             append(s, silence(2000));
             append(s, spandspTone(450, -30, 0, 0, 200, 0, 200));
             return s;
         }()},
        {"faint samples after silence after a tone", faintAfterSilence(-10)},
        {"faint samples after silence after the gain's limit of 30", faintAfterSilence(-30)},
    };
}

TEST_F(LineSignalTest, TheGainControlFollowsItsRule)
{
    // A first sample of 1000: p = 1000^2 / 2^30 / 32, the gain stays about
    // 1, the output is halved and then lifted by 4 * (0.01 - p) + 1.2.
    open(OLVA_PRODUCT_TZ2401B);
    // Worked through: p ≈ 0.000029, the gain ≈ 1.00005, halving gives ≈ 500.03, and the lift of ≈
    // 1.2399 gives ≈ 619.97, truncated to 619.
    EXPECT_EQ(line_->agc_float(1000), 619);

    for (const AgcCase& c : agcCases()) {
        open(OLVA_PRODUCT_TZ2401B);
        // A new reference per case, because open() gives a line whose gain and powers start
        // afresh.
        ReferenceAgc<double> reference;
        const Samples out = line_->feed(c.input);
        // Only the input's own length is compared; padding in the last frame is left to the
        // bit-for-bit test.
        for (std::size_t i = 0; i < c.input.size(); ++i) {
            const double expected = reference.step(c.input[i]);
            // Single against double precision: one step of the cut fraction.
            ASSERT_NEAR(out[i], std::trunc(expected), 1.0) << c.what << ", sample " << i;
        }
    }
}

// The rule's own arithmetic is 32-bit floats: whatever the line does to
// keep its powers out of subnormal floats must leave every sample as the
// plain single-precision rule, subnormals and all, makes it.
TEST_F(LineSignalTest, TheGainControlIsTheSinglePrecisionRuleBitForBit)
{
    for (const AgcCase& c : agcCases()) {
        open(OLVA_PRODUCT_TZ2401B);
        ReferenceAgc<float> reference;
        const Samples out = line_->feed(c.input);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::int16_t in = i < c.input.size() ? c.input[i] : 0;  // the last frame's padding
            // The cast truncates toward zero, and the line's sample must equal it exactly.
            const auto expected = static_cast<std::int16_t>(reference.step(in));
            ASSERT_EQ(out[i], expected) << c.what << ", sample " << i;
        }
        // The gain after the last step, padding steps included, must also match the float
        // reference exactly.
        EXPECT_EQ(LineAccess::gain(*line_), reference.gain()) << c.what;
    }
}

// Subnormal floats cost the CPU many times a normal step: an idle line on
// digital silence must not run its gain control on them.
TEST_F(LineSignalTest, SilenceLeavesNoSubnormalPowerInTheGainControl)
{
    // Tones at −10 and −60 dBm0 leave the powers at very different heights before the silence
    // begins.
    for (int tone_dbm0 : {-10, -60}) {
        open(OLVA_PRODUCT_TZ2401B);
        line_->feed(spandspTone(450, tone_dbm0, 0, 0, 1000, 0, 1000));
        // A nonzero input power is required first; otherwise the checks below would pass on a line
        // that never saw signal.
        ASSERT_GT(LineAccess::inputPower(*line_), 0.0f);
        const Samples frame = silence(20);
        // One hundred frames of 20 ms make up the two seconds, and every frame is checked, not
        // only the last.
        for (int f = 0; f < 100; ++f) {
            line_->feed(frame);
            ASSERT_NE(std::fpclassify(LineAccess::inputPower(*line_)), FP_SUBNORMAL)
                << tone_dbm0 << " dBm0, frame " << f;
            ASSERT_NE(std::fpclassify(LineAccess::outputPower(*line_)), FP_SUBNORMAL)
                << tone_dbm0 << " dBm0, frame " << f;
        }
        // Two seconds of silence bring both to rest, as on a new line.
        EXPECT_EQ(LineAccess::inputPower(*line_), 0.0f) << tone_dbm0;
        EXPECT_EQ(LineAccess::outputPower(*line_), 0.0f) << tone_dbm0;
    }
}

TEST_F(LineSignalTest, WithTheGainControlOffTheFramesLeaveUnchanged)
{
    for (OLVA_PRODUCT product : {OLVA_PRODUCT_TZ2401B, OLVA_PRODUCT_TZ2701A}) {
        open(product);
        // line_close_agc(1) turns the gain control off and line_close_agc(0) turns it back on;
        // both products are tried, including one whose lines run no detection.
        line_->line_close_agc(1);
        Samples signal = withLead(spandspDtmf("42", -10, 0, 100, 100));
        append(signal, spandspTone(450, -3, 0, 0, 500, 0, 500));
        EXPECT_EQ(line_->feed(signal), signal) << product;
        line_->line_close_agc(0);
        // The same signal comes out changed once the gain control is back on.
        EXPECT_NE(line_->feed(signal), signal) << product;
    }
}

TEST_F(LineSignalTest, FramesOfAnotherSizeAreRefused)
{
    open(OLVA_PRODUCT_TZ2401B);
    // Only the first two samples are set and the rest are zero; 400 bytes is 200 samples, not
    // kFrameBytes.
    std::int16_t frame[200] = {1000, 1000};
    line_->handle_record_wave(reinterpret_cast<char*>(frame), 400);
    // A null buffer of the right size must be refused as well, without reading from it.
    line_->handle_record_wave(nullptr, CLineDevice::kFrameBytes);
    // A first sample of 1000 comes out as 619 when the gain control runs on it, so an unchanged
    // 1000 shows the 400-byte frame was refused.
    EXPECT_EQ(frame[0], 1000);  // no gain control ran on it
}

TEST_F(LineSignalTest, KeyCodesFromTheBoxFollowTheLineState)
{
    // Codes 0 to 9 are digits, 10 to 13 are 'A' to 'D', 14 is '*' and 15 is '#'. Digits on-hook go
    // to the dial buffer as a DTMF caller ID, with the digit mark counting them, instead of being
    // raised as keys. Letters on-hook, any code while dialling, cid_type 1, a prior FSK caller ID,
    // and codes outside 0 to 15 raise nothing.
    struct Case {
        const char* what;
        int state;
        bool dialling;
        bool fsk_cid;
        int cid_type;
        std::vector<std::int16_t> codes;
        std::vector<SignalEvent> events;
        std::string dial_buffer;
        int digit_mark;  // 0: no DTMF caller ID under way
    } const cases[] = {
        {"off-hook digits", OLVA_STATE_OFF_HOOK, false, false, 0, {7, 0}, {key('7'), key('0')}, "", 0},
        {"reversed off-hook", OLVA_STATE_REVERSE_OFF_HOOK, false, false, 0, {3}, {key('3')}, "", 0},
        {"positive off-hook", OLVA_STATE_POSITIVE_OFF_HOOK, false, false, 0, {9}, {key('9')}, "", 0},
        {"off-hook letters", OLVA_STATE_OFF_HOOK, false, false, 0, {10, 13}, {key('A'), key('D')}, "", 0},
        {"star and hash on-hook", OLVA_STATE_IDLE, false, false, 0, {14, 15}, {key('*'), key('#')}, "", 0},
        {"letters on-hook", OLVA_STATE_IDLE, false, false, 0, {10, 12}, {}, "", 0},
        {"on-hook digits: a DTMF caller ID", OLVA_STATE_IDLE, false, false, 0, {1, 3, 8}, {}, "138", 3},
        {"DTMF caller ID while ringing", OLVA_STATE_RINGING, false, false, 2, {5}, {}, "5", 1},
        {"FSK only", OLVA_STATE_IDLE, false, false, 1, {1, 3}, {}, "", 0},
        {"dialling", OLVA_STATE_OFF_HOOK, true, false, 0, {1, 14}, {}, "", 0},
        {"after an FSK caller ID", OLVA_STATE_IDLE, false, true, 0, {1, 15}, {}, "", 0},
        {"other codes", OLVA_STATE_OFF_HOOK, false, false, 0, {16, -1, 100}, {}, "", 0},
    };
    for (const Case& c : cases) {
        open(OLVA_PRODUCT_TZ2401B);
        LineAccess::setConfirmedState(*line_, c.state);
        LineAccess::setDialling(*line_, c.dialling);
        LineAccess::setFskCid(*line_, c.fsk_cid);
        LineAccess::setCidType(*line_, c.cid_type);
        for (std::int16_t code : c.codes)
            line_->handld_dtmf_code(code);
        EXPECT_EQ(line_->events(), c.events) << c.what;
        EXPECT_EQ(line_->dial_buffer(), c.dial_buffer) << c.what;
        // dtmfCid must be set exactly when digits were collected, and then the mark equals their
        // count, for example 3 for "138".
        EXPECT_EQ(LineAccess::dtmfCid(*line_), c.digit_mark > 0) << c.what;
        if (c.digit_mark > 0) {
            EXPECT_EQ(LineAccess::digitMark(*line_), c.digit_mark) << c.what;
        }
    }
}

TEST_F(LineSignalTest, DigitsToSendSetTheDiallingFlagAndEchoAsKeys)
{
    struct Case {
        const char* what;
        OLVA_PRODUCT product;
        const char* digits;
        int echo;
        std::vector<SignalEvent> events;
        std::vector<SignalTestLine::Call> calls;
    } const cases[] = {
        {"echo", OLVA_PRODUCT_TZ2401B, "12#", 1, {key('1'), key('2'), key('#')}, {}},
        {"no echo", OLVA_PRODUCT_TZ2401B, "12#", 0, {}, {}},
        {"Tz2501B", OLVA_PRODUCT_TZ2501B, "9", 1, {key('9')}, {{"playfile", 1}}},
        {"Tz2501A", OLVA_PRODUCT_TZ2501A, "9", 0, {}, {{"speaker", 10}}},
        {"no digits", OLVA_PRODUCT_TZ2401B, nullptr, 1, {}, {}},
    };
    for (const Case& c : cases) {
        open(c.product);
        // line_send_dtmf returns 0 and sets the dialling flag in every case, even with no digits.
        // With echo 1 each digit comes back as a key event. TZ2501B also records a "playfile" call
        // with 1, and TZ2501A a "speaker" call with 10 even without echo.
        EXPECT_EQ(line_->line_send_dtmf(c.digits, c.echo), 0) << c.what;
        EXPECT_TRUE(LineAccess::dialling(*line_)) << c.what;
        EXPECT_EQ(line_->events(), c.events) << c.what;
        EXPECT_EQ(line_->calls, c.calls) << c.what;
    }
}

TEST_F(LineSignalTest, NewBusySettingsTakeEffectAtTheNextFrame)
{
    open(OLVA_PRODUCT_TZ2401B);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    LineAccess::setRingCount(*line_, 1);
    // 500 ms on and off, in blocks of 10 ms.
    line_->set_busy_info(tagBusyInfo{0, 450, 420, 50, 50, 5, 12, 3});
    // Until a frame is fed the default of 35 blocks, 350 ms, still stands.
    EXPECT_EQ(line_->busy_tone_settings().busy_on, 35);
    // A single 20 ms frame is enough for the stored settings to take effect.
    line_->feed(silence(20));
    EXPECT_EQ(line_->busy_tone_settings().busy_on, 50);
    line_->feed(busyCadence(500, 500));
    EXPECT_EQ(line_->count(OLVA_EVENT_DEVICE_BUSY_TONE), 3);
    line_->clear();
    line_->feed(busyCadence());
    // Under the new settings the default 350 ms cadence no longer counts as busy.
    EXPECT_EQ(line_->count(OLVA_EVENT_DEVICE_BUSY_TONE), 0);
    // An open drops settings that were not taken up yet.
    line_->set_busy_info(tagBusyInfo{0, 450, 420, 50, 50, 5, 12, 3});
    open(OLVA_PRODUCT_TZ2401B);
    line_->feed(silence(20));
    // The fresh line keeps the default of 35 even after a frame, so the earlier settings were
    // dropped.
    EXPECT_EQ(line_->busy_tone_settings().busy_on, 35);
}

TEST_F(LineSignalTest, BusySettingsChangeWhileFramesComeFromTheCaptureThread)
{
    open(OLVA_PRODUCT_TZ2401B);
    LineAccess::setCallPhase(*line_, kOffHookPhase);
    LineAccess::setRingCount(*line_, 1);
    const Samples slow = busyCadence(500, 500, 30);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // The capture thread loops over the slow cadence in 160-sample frames until told to stop,
    // counting each frame it hands over.
    std::thread capture([&] {
        while (!stop.load()) {
            for (std::size_t at = 0; at + 160 <= slow.size() && !stop.load(); at += 160) {
                std::int16_t frame[160];
                std::copy_n(slow.begin() + static_cast<long>(at), 160, frame);
                // The int16 frame is passed as bytes, kFrameBytes long, as a recorder would pass
                // it.
                line_->handle_record_wave(reinterpret_cast<char*>(frame), CLineDevice::kFrameBytes);
                frames.fetch_add(1);
            }
        }
    });
    // Settings given while the detector runs on the other thread, many
    // times over; each is taken up by the frame after it.
    for (int i = 0; i < 200; ++i) {
        // Alternates between 35 and 50 blocks, so each round is a real change.
        const std::int64_t on = i % 2 ? 50 : 35;
        line_->set_busy_info(tagBusyInfo{0, 450, 420, on, on, 5, 12, 3});
        const int seen = frames.load();
        // Two frames are awaited because one may already have been running when the settings
        // arrived; the second is the first certain to begin after them.
        ASSERT_TRUE(olva_test::eventually([&] { return frames.load() >= seen + 2; }));
        ASSERT_EQ(line_->busy_tone_settings().busy_on, on) << i;
    }
    // The slow cadence is busy tone once its settings stand.
    line_->set_busy_info(tagBusyInfo{0, 450, 420, 50, 50, 5, 12, 3});
    line_->clear();
    // With 50 blocks standing, the 500 ms cadence must sooner or later be reported as busy.
    EXPECT_TRUE(
        olva_test::eventually([&] { return line_->count(OLVA_EVENT_DEVICE_BUSY_TONE) > 0; }));
    // The thread is stopped and joined before the fixture destroys the line it uses.
    stop.store(true);
    capture.join();
    // The try-locks of the recorder may meet the test thread's own locks.
    line_->events_under_lock.store(0);
}

}  // namespace
