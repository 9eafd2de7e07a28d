// The line's state machine: raw states handed in by the box's report
// decoder, debounced and acted on by the 100 ms timer step, the end of a
// DTMF caller ID by silence, and the Tz2501B's extension phone.
#include <string>

#include "CLineDevice/CLineDevice.h"
#include "base/logger.h"
#include "base/platform/clock.h"

namespace {

// A DTMF caller ID ends after this much silence between digits.
constexpr int kDtmfCidSilenceMs = 600;
// A floating line's LED changes every 300 ms.
constexpr int kFloatBlinkMs = 300;
// The DTMF caller ID that may take the priority back from FSK, and the
// digits it needs for that.
constexpr int kDtmfCidPriorityRound = 3;
// end_dtmf_cid compares the digit count against this: three digits on the third round are enough,
// two are not.
constexpr std::size_t kPriorityDigits = 3;
// Two ring bursts within this many seconds are one accepted ring.
constexpr std::int64_t kRingTooFastS = 1;
// The extension phone's cadence: bell on to the next second, then 4 s off;
// a number is sent 300 ms into the pause.
constexpr std::int64_t kSlicRingPauseS = 4;
// This is measured by summing timer steps since the pause began, not by the wall clock.
constexpr int kSlicNumberDelayMs = 300;
// A shorter number stays pending and is checked again on each later step of the pause.
constexpr std::size_t kSlicNumberMinLength = 3;

// These are whole seconds, so ring spacing and the extension's cadence are only as fine as one
// second.
std::int64_t wallSeconds()
{
    return platform::clock().wallSeconds();
}

}  // namespace

// The report decoder calls this with raw states; only the timer step acts on them, after
// debouncing.
void CLineDevice::save_tmp_line_state(ENUM_OLVA_STATE state)
{
    pending_state_.store(state);
}

void CLineDevice::save_tmp_line_slic_state(ENUM_OLVA_STATE state)
{
    slic_pending_state_.store(state);
}

// The raw, debounced, confirmed and logical states are all set to idle together, so the next timer
// step sees no change and fires nothing. The extension's states reset the same way.
void CLineDevice::start_idle()
{
    pending_state_.store(OLVA_STATE_IDLE);
    debounce_state_.store(OLVA_STATE_IDLE);
    confirmed_state_.store(OLVA_STATE_IDLE);
    logical_state_.store(OLVA_STATE_IDLE);
    pending_time_.store(0);
    hook_off_reported_.store(false);
    call_phase_.store(0);
    gsm_state_.store(kGsmStateIdle);
    in_call_.store(false);
    ring_count_.store(0);
    last_ring_time_.store(0);
    float_blink_ms_.store(0);
    float_led_on_.store(false);

    slic_pending_state_.store(OLVA_STATE_IDLE);
    slic_debounce_state_.store(OLVA_STATE_IDLE);
    slic_confirmed_state_.store(OLVA_STATE_IDLE);
    slic_keep_time_.store(0);
    slic_ring_on_.store(false);
    slic_ring_phase_.store(OLVA_STATE_RINGING);
    slic_ring_phase_ms_.store(0);
    slic_number_pending_.store(false);
}

// ms is the time since the last call and is added to every counter. The line state steps first, so
// the LED and caller-ID steps see any state it has just confirmed.
void CLineDevice::handle_timer(unsigned long ms)
{
    step_line_state(ms);
    step_float_led(ms);
    step_dtmf_cid(ms);
    if (traits().extension_on_line2) {
        step_slic_hook(ms);
        step_slic_ring(ms);
    }
}

// With 100 ms steps, a new raw state resets pending_time_ to 0 and then adds 100. It is confirmed
// on the first step whose sum reaches kDebounceMs, and a raw state that changes again before then
// restarts the count.
void CLineDevice::step_line_state(unsigned long ms)
{
    // A state posted since the last step starts its debounce here.
    const int raw = pending_state_.load();
    if (raw != debounce_state_.load()) {
        debounce_state_.store(raw);
        pending_time_.store(0);
    }
    pending_time_.fetch_add(ms);
    // While the raw state is still unconfirmed, no hold timeout is checked. After confirmation
    // pending_time_ restarts at 0 and then measures how long the state has stood.
    if (raw != confirmed_state_.load()) {
        if (pending_time_.load() >= static_cast<std::uint64_t>(kDebounceMs)) {
            pending_time_.store(0);
            confirmed_state_.store(raw);
            confirm_line_state(raw);
        }
        return;
    }
    step_held_state();
}

// Runs once for each confirmed change. Idle after ringing resets at once; any other idle goes
// through kWaitReset and resets after hangup_wait_time. Floating waits hang_wait_time through
// kWaitHang.
void CLineDevice::confirm_line_state(int state)
{
    switch (state) {
    case OLVA_STATE_NO_DEVICE:
        ring_count_.store(0);
        hook_off_reported_.store(false);
        handle_plug_out();
        break;
    case OLVA_STATE_IDLE:
        if (logical_state_.load() == OLVA_STATE_RINGING)
            handle_line_reset();
        else
            logical_state_.store(kWaitReset);
        break;
    case OLVA_STATE_RINGING:
        confirm_ringing();
        break;
    case OLVA_STATE_OFF_HOOK:
        // A repeated confirmed off-hook with no hang, reset, ring or polarity change in between
        // only sets the logical state, so the app gets a single hook-off event.
        if (hook_off_reported_.load()) {
            LINE_LOG(4, "%s  rcv again hookoff, not fired event to app ");
            logical_state_.store(state);
        } else {
            logical_state_.store(OLVA_STATE_OFF_HOOK);
            hook_off_reported_.store(true);
            handle_line_hook_off(1);
        }
        break;
    case OLVA_STATE_FLOATING:
        ring_count_.store(0);
        logical_state_.store(kWaitHang);
        break;
    case OLVA_STATE_REVERSE_OFF_HOOK:
    case OLVA_STATE_POSITIVE_OFF_HOOK:
        confirm_polarity_hook_off(state);
        break;
    default:
        break;
    }
}

void CLineDevice::confirm_ringing()
{
    ring_count_.fetch_add(1);
    logical_state_.store(OLVA_STATE_RINGING);
    hook_off_reported_.store(false);
    const std::int64_t now = wallSeconds();
    // Example: a ring accepted at second 100 and another at 101 differ by 1, which counts as too
    // fast; at 102 the ring is accepted. A ring that is too fast does not move last_ring_time_.
    if (now - last_ring_time_.load() <= kRingTooFastS) {
        LINE_LOG(4, "%s detect ring too fast,  ring num: ");
        handle_line_ringing();
        return;
    }
    last_ring_time_.store(now);
    const int rings = ring_count_.fetch_add(1) + 1;
    // The extension phone rings along from the first accepted ring, unless
    // a caller ID has started it already or the call is answered.
    if (traits().extension_on_line2 && auto_link_slic_.load() != 0 &&
        !slic_ring_on_.load() && rings == 2 && cid_ring_flag_.load() == 0 &&
        call_phase_.load() != 3) {
        LINE_LOG(4, "%s start slic ring, ring num:%d ", rings);
        start_slic_ring();
    }
    handle_line_ringing();
    handle_line_ringing();
}

// Stops the extension's bell if it is ringing along with the line. A logical off-hook already held
// is kept; any other logical state takes the polarity state.
void CLineDevice::confirm_polarity_hook_off(int state)
{
    if (auto_link_slic_.load() != 0 && ring_count_.load() > 0) {
        control_slic_ring(0);
        slic_ring_on_.store(false);
    }
    hook_off_reported_.store(false);
    if (state == OLVA_STATE_REVERSE_OFF_HOOK)
        handle_line_reverse_hook_off();
    else
        handle_line_positive_hook_off();
    if (logical_state_.load() != OLVA_STATE_OFF_HOOK)
        logical_state_.store(state);
}

void CLineDevice::step_held_state()
{
    // Runs only when the raw state matches the confirmed one. A wait whose setting is negative
    // counts as 0 and fires on the next step.
    const int confirmed = confirmed_state_.load();
    const int logical = logical_state_.load();
    // A state that stands as it was acted on waits for nothing: a long ring
    // is still a ring.
    if (logical == confirmed)
        return;
    const std::uint64_t held = pending_time_.load();
    const LineSettings& s = settings_;
    auto waited = [held](int wait_ms) {
        return held >= static_cast<std::uint64_t>(wait_ms < 0 ? 0 : wait_ms);
    };
    // Example: with hang_wait_time 500 and 100 ms steps, the hang is reported on the fifth step
    // after floating is confirmed.
    if (logical == kWaitHang && waited(s.hang_wait_time.load())) {
        LINE_LOG(4, "%s old state=%d, state=%d, tate_keep_time_=%d", logical, confirmed,
                 static_cast<int>(held));
        pending_time_.store(0);
        logical_state_.store(confirmed);
        hook_off_reported_.store(false);
        handle_line_hang();
    } else if (logical == kWaitReset && waited(s.hangup_wait_time.load())) {
        logical_state_.store(confirmed);
        pending_time_.store(0);
        hook_off_reported_.store(false);
        handle_line_reset();
    } else if (logical == OLVA_STATE_RINGING && waited(s.ring_cancel_time.load())) {
        LINE_LOG(4, "%s old state=%d, state=%d, state_keep_time_=%d", logical, confirmed,
                 static_cast<int>(held));
        pending_time_.store(0);
        ring_count_.store(0);
        hook_off_reported_.store(false);
        logical_state_.store(confirmed);
        handle_ring_cancel();
        if (auto_link_slic_.load() != 0) {
            control_slic_ring(0);
            slic_ring_on_.store(false);
        }
    }
}

// Example: three 100 ms steps reach 300, flip the LED and restart the count. Leaving floating
// stops the blinking but keeps both the LED and the count as they were.
void CLineDevice::step_float_led(unsigned long ms)
{
    if (confirmed_state_.load() != OLVA_STATE_FLOATING)
        return;
    if (float_blink_ms_.fetch_add(static_cast<int>(ms)) + static_cast<int>(ms) < kFloatBlinkMs)
        return;
    float_blink_ms_.store(0);
    const bool on = !float_led_on_.load();
    float_led_on_.store(on);
    control_ch_led(on);
}

// handld_dtmf_code bumps the digit mark for each digit, and a step that sees a new mark restarts
// the silence count. With 100 ms steps, the counts 100 to 600 are not enough (the test is <=), so
// the seventh step ends the caller ID at 700.
void CLineDevice::step_dtmf_cid(unsigned long ms)
{
    if (!dtmf_cid_.load())
        return;
    const int mark = dtmf_cid_digit_mark_.load();
    if (mark != dtmf_cid_seen_mark_.load()) {
        dtmf_cid_seen_mark_.store(mark);
        dtmf_cid_silence_ms_.store(0);
        return;
    }
    if (dtmf_cid_silence_ms_.fetch_add(static_cast<int>(ms)) + static_cast<int>(ms) <=
        kDtmfCidSilenceMs)
        return;
    dtmf_cid_silence_ms_.store(0);
    dtmf_cid_.store(false);
    end_dtmf_cid();
}

void CLineDevice::end_dtmf_cid()
{
    // Takes and clears the digits. With a nonzero cid_type, every number that is not empty is
    // reported. With cid_type 0, FSK priority hides DTMF numbers, except on the third round with
    // at least three digits and no FSK caller ID counted; that number is reported and FSK priority
    // is dropped for later rounds.
    const std::string digits = dial_buffer();
    empty_dial_buffer();
    // The event's text lives for the call only.
    auto report = [this, &digits] {
        fire_event(OLVA_EVENT_CALLER_ID, reinterpret_cast<unsigned long>(digits.c_str()), 0, 0, 0);
    };
    if (settings_.cid_type.load() != 0) {
        if (!digits.empty())
            report();
        return;
    }
    const int round = dtmf_cid_count_.fetch_add(1) + 1;
    if (round == kDtmfCidPriorityRound && digits.size() >= kPriorityDigits &&
        fsk_priority_.load() == 1 && fsk_cid_count_.load() == 0) {
        LINE_LOG(4, "%s++  change  fsk low priority");
        fsk_priority_.store(0);
        report();
    } else if (!digits.empty()) {
        if (fsk_priority_.load() == 1)
            LINE_LOG(4, "%s++ shield  dtmf cid:%s to send to app", digits.c_str());
        else
            report();
    }
}

// Debounces the extension's raw state the same way step_line_state does, but only idle and
// off-hook act once confirmed. The switches move only when auto_link_slic_ is set.
void CLineDevice::step_slic_hook(unsigned long ms)
{
    const int raw = slic_pending_state_.load();
    if (raw != slic_debounce_state_.load()) {
        slic_debounce_state_.store(raw);
        slic_keep_time_.store(0);
    }
    const std::int64_t kept = slic_keep_time_.fetch_add(static_cast<std::int64_t>(ms)) +
                              static_cast<std::int64_t>(ms);
    if (raw == slic_confirmed_state_.load() || kept < kDebounceMs)
        return;
    slic_keep_time_.store(0);
    slic_confirmed_state_.store(raw);
    const bool linked = auto_link_slic_.load() != 0;
    if (raw == OLVA_STATE_IDLE) {
        LINE_LOG(3, "%s++   slic hangup");
        fire_event(OLVA_EVENT_LINE_HOOK_ON, 0, 0, 0, 0);
        if (linked) {
            LINE_LOG(3, "%s++   control ext hangup");
            open_hookoff_switch(false);
            open_Tz2501b_slic_switch(false);
        }
    } else if (raw == OLVA_STATE_OFF_HOOK) {
        LINE_LOG(3, "%s++    slic hookoff");
        // The call is taken: the next one's ring starts the extension again.
        cid_ring_flag_.store(0);
        fire_event(OLVA_EVENT_LINE_HOOK_OFF, 0, 0, 0, 0);
        LINE_LOG(4, "%s slic hookoff2");
        if (linked) {
            slic_ring_on_.store(false);
            control_slic_ring(0);
            LINE_LOG(3, "%s++  control ext hookoff");
            open_hookoff_switch(true);
            open_Tz2501b_slic_switch(true);
        }
    }
}

// Records the second the bell started; step_slic_ring stops the bell once that second has passed,
// so the first burst lasts under a second.
void CLineDevice::start_slic_ring()
{
    slic_ring_phase_.store(OLVA_STATE_RINGING);
    slic_ring_phase_start_.store(wallSeconds());
    control_slic_ring(1);
    slic_ring_phase_ms_.store(0);
    slic_ring_on_.store(true);
}

// Example: a bell started at second 10 stops at the first step in second 11 and restarts at second
// 15. A pending number is played 300 ms into each pause.
void CLineDevice::step_slic_ring(unsigned long ms)
{
    if (!slic_ring_on_.load())
        return;
    const int in_phase = slic_ring_phase_ms_.fetch_add(static_cast<int>(ms)) + static_cast<int>(ms);
    const std::int64_t now = wallSeconds();
    if (slic_ring_phase_.load() == OLVA_STATE_RINGING) {
        if (now != slic_ring_phase_start_.load()) {
            slic_ring_phase_.store(kRingPause);
            slic_ring_phase_ms_.store(0);
            control_slic_ring(0);
            slic_ring_phase_start_.store(now);
            LINE_LOG(4, "%s ++ stop ring");
        }
        return;
    }
    // The pending flag is cleared only when the number is sent, so a number that is too short is
    // tried again on every step of every pause.
    if (slic_number_pending_.load() && in_phase >= kSlicNumberDelayMs) {
        std::string number;
        {
            std::lock_guard<std::mutex> lock(text_mutex_);
            number = slic_number_;
        }
        if (number.size() >= kSlicNumberMinLength) {
            LINE_LOG(3, "%s send(%s) to slic", number.c_str());
            slic_number_pending_.store(false);
            open_Tz2501b_playfile_to_slic(true);
            play_dtmf(line_id_.load(), number.data());
        }
    }
    // The pause is timed from the second the bell stopped, so with whole-second readings it lasts
    // four seconds at most.
    if (now - slic_ring_phase_start_.load() >= kSlicRingPauseS) {
        slic_ring_phase_.store(OLVA_STATE_RINGING);
        slic_ring_phase_ms_.store(0);
        slic_ring_phase_start_.store(now);
        control_slic_ring(1);
        LINE_LOG(4, "%s  ++ start ring");
    }
}
