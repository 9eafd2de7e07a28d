/*
 * Turns one line from the module into actions by matching it against an ordered rule table: the
 * first rule whose text the line holds, and whose state test passes, runs, and no later rule is
 * tried. Each handler works through a Parse bundle holding the GSM state it may change, the
 * read-only line context and levels, and the action list it appends to; the box applies those
 * actions afterwards. Handlers and the pump meet in the shared state: handlers set ready, restart
 * the time-out count and settle SMS parts through sms_send_state, so the pump's next step can send
 * the next entry. handle_prompt only marks a part's PDU as due, and the pump sends it.
 */
#include "gsm/reply_rules.h"

#include <utility>

#include "base/common.h"
#include "gsm/at_text.h"
#include "gsm/device_commands.h"
#include "gsm/pump.h"
#include "gsm/startup_script.h"

namespace gsm {

namespace {

// SIM states of event 32.
constexpr int kSimNotInserted = 2;
constexpr int kSimReady = 3;
// "+CME ERROR:" is this long; the error number follows.
constexpr std::size_t kErrorPrefix = 11;
// Error numbers above this one are SIM faults.
constexpr long kLastNonSimError = 3;
// "+CSQ:" rssi: 0..31, 99 unknown.
constexpr long kMaxRssi = 31;
constexpr long kUnknownRssi = 99;
// "+QTONEDET: 35" is this long, its code two digits behind the first 11.
constexpr std::size_t kToneLineLength = 13;
// The two digits are a character's code in decimal; on_tone accepts only the codes of '0' to '9',
// '*' and '#', which all lie between 35 and 57, so each has two digits and a line of another
// length is skipped.
constexpr std::size_t kToneCodeAt = 11;
// The user option logged with the module's answers: no library call sets
// one.
constexpr int kUserOpt = 0;
// The beep that tells the caller the call has ended.
constexpr const char* kEndTone = "AT+QLTONE=1,1000,200,300,500\r";

// Everything one handler needs, held by reference for the span of a single handle_line call;
// nothing keeps it beyond that call.
struct Parse {
    GsmState& state;
    const LineContext& context;
    const Levels& levels;
    const std::string& line;
    Actions& actions;

    bool line_has(const char* part) const { return line.find(part) != std::string::npos; }
    bool command_has(const char* part) const
    {
        return state.command.find(part) != std::string::npos;
    }
    // Active SIM 0 or 1 becomes 1 or 2 in the events; an unset -1 gives 0.
    int sim_number() const { return context.active_sim + 1; }
    void add(Action action) { actions.push_back(std::move(action)); }
    void note(const std::string& text, int level = 4) { add(log(level, text)); }
    // Event 34 with the whole line as its text and the line's length as p2.
    void module_text() { add(fire_text(kEventModuleText, line, static_cast<long>(line.size()))); }
    void gsm_state(int value)
    {
        // The next call brings its own caller ID.
        if (value == kGsmStateHangUp)
            state.caller_id_taken = false;
        add({.kind = Action::Kind::kSetGsmState, .a = value});
    }
    // Only a ringing extension is told to stop.
    void stop_extension_ring()
    {
        if (context.extension_ringing)
            add({.kind = Action::Kind::kStopExtensionRing});
    }
    // Only an EC200 has its earphone path switched off, as a device command with argument 0.
    void earphone_path_off_on_ec200()
    {
        if (state.ec200)
            add(queue_device(kCodeGsmToEarphone, 0));
    }
};

// The call is up: line 1 talks, and the extension phone joins when it is
// off hook and links itself.
void call_connected(Parse& p)
{
    p.gsm_state(kGsmStateTalking);
    if (p.context.auto_link_slic && p.context.extension_off_hook) {
        p.add(queue_device(kCodeGsmToSlic, 1));
        p.add(queue_device(kCodeSlicToGsm, 1));
    }
    // The dial is answered: an error that comes later is no longer taken as the dial's refusal,
    // since on_error checks dialling.
    p.state.dialling = false;
}

// "BUSY" and "NO ANSWER" are a dial's final result: the pump stops
// waiting for it, instead of holding every command back for 140 s and
// then hanging up a call that is over.
void end_dial(Parse& p)
{
    // A BUSY or NO ANSWER during another command leaves that command's wait alone.
    if (!p.command_has("ATD"))
        return;
    // Ready, with no reply still expected: the pump sends its next entry at its next step.
    p.state.ready = kReady;
    p.state.timeouts = 0;
}

// The module refused the dial ("ERROR", "+CME ERROR: 30"): no call was
// placed, so it ends here; nothing else would end it, as the pump waits
// for no reply any more.
void dial_refused(Parse& p)
{
    GsmState& s = p.state;
    s.dialling = false;
    // A dial typed beside a talking call ends only itself: the flag is cleared for the next dial,
    // and the talking call keeps its numbers and line state.
    if (std::exchange(s.dial_beside_call, false))
        return;
    s.call_answered = false;
    s.dialled_number.clear();
    s.peer_number.clear();
    // end_call is true only for the first report of the call's end, so hook-on fires once even
    // when the soft hook-on or another rule also ends the call.
    if (end_call(s))
        p.add(fire(kEventHookOn, 1));
    p.earphone_path_off_on_ec200();
    p.gsm_state(kGsmStateHangUp);
}

void on_ok(Parse& p)
{
    GsmState& s = p.state;
    // Any OK answers the command in flight: the module spoke, so the time-out count restarts and
    // the pump may send again.
    s.timeouts = 0;
    s.ready = kReady;
    if (p.command_has("AT+CLCC")) {
        p.note("recv clcc ok, clcc_total:" + std::to_string(s.clcc_total));
        // clcc_total is 1 only while an AT+CLCC checks a NO CARRIER; on_clcc sets it to 0 when a
        // listed call still holds the peer's number, so an OK with it still 1 means the peer is
        // gone.
        if (s.clcc_total != 0) {
            // The peer was not among the calls still up: the call has ended.
            s.clcc_total = 0;
            p.add(queue_at(kEndTone));
            s.peer_number.clear();
            s.dialled_number.clear();
            s.dialling = false;
            // A call that this side ended already was reported then.
            const bool reported = !end_call(s);
            if (s.ccwa_count < 1 && p.context.call_phase == kGsmStateRinging) {
                if (!reported)
                    p.add(fire(kEventRingCancel, 0));
                p.add(print(" ring cancel(called hangup)"));
            } else if (s.ccwa_count < 1) {
                if (!reported)
                    p.add(fire(kEventHookOn, 1));
                p.add(print(" called hangup 2"));
                s.call_answered = false;
            } else {
                s.ccwa_count = 0;
                if (!reported)
                    p.add(fire(kEventHookOn, 1));
                p.add(print(" called hangup"));
                s.call_answered = false;
            }
            p.earphone_path_off_on_ec200();
            p.stop_extension_ring();
            p.gsm_state(kGsmStateHangUp);
        }
    } else if (p.command_has("AT+CMGS=") && !s.part_ok) {
        sms_send_state(s, 1, p.actions);
        s.part_ok = true;
    }
    p.note(" recv ok, m_user_opt(" + std::to_string(kUserOpt) + "), " + s.command);
}

void on_error(Parse& p)
{
    GsmState& s = p.state;
    p.note(" " + s.command + ":FAILD," + p.line, 1);
    // kLastFailed is no wait to the pump, which moves on at its next step; the time-out count
    // restarts since the module did answer.
    s.ready = kLastFailed;
    s.timeouts = 0;
    if (p.command_has("AT+CPIN")) {
        // reg_state -1 stops registration polling until the SIM reports ready again.
        s.reg_state = -1;
        // "+CME ERROR: 10" gives "p:CME ERROR".
        const std::string piece = p.line.substr(0, p.line.find(':'));
        if (!piece.empty()) {
            // substr(1) drops the leading '+'; a line without ':' yields the whole line less its
            // first character.
            p.add(print("p:" + piece.substr(1)));
            p.note(" p:" + piece.substr(1));
        }
    } else if (p.command_has("AT+CSCA")) {
        s.reg_state = -1;
        // For "+CME ERROR: 10" split is " 10", trimmed to "10"; 10 exceeds 3, so event 32 fires
        // with the SIM number and 10.
        if (p.line.size() > kErrorPrefix) {
            std::string split = behind(p.line, kErrorPrefix);
            trim(split);
            long error = 0;
            // Unreadable text counts as error 0, which never fires an event.
            if (!read_number(split, error))
                error = 0;
            if (error > kLastNonSimError) {
                p.add(fire(kEventSimState, p.sim_number(), error));
                p.note(" fire sim state ,nErr:" + std::to_string(error));
            }
            p.note("split:" + split + ",,nErr:" + std::to_string(error));
        }
    } else if (p.command_has("AT+CMGS=") && s.sms_part) {
        // The part failed, with a plain "ERROR" or the network's "+CMS ERROR:".
        if (p.line_has("+CMS"))
            p.module_text();
        // Result 0 fails the part: the message's parts still queued are dropped, and event 40
        // reports 0.
        sms_send_state(s, 0, p.actions);
        p.note("  send short msg failed", 1);
    } else {
        // Any other error line goes out as module text first.
        p.module_text();
        // A +CMS error still fails the SMS when a part is in flight without its OK; otherwise an
        // error to a dial under way ends it as refused.
        if (p.line_has("+CMS") && !s.part_ok && s.sms_active && s.sms_part)
            sms_send_state(s, 0, p.actions);
        else if (is_dial(s.command) && s.dialling)
            dial_refused(p);
    }
}

void on_mo_ring(Parse& p)
{
    p.note(" called ring");
    p.add(fire(kEventCallOutFinish, 0));
}

void on_ring(Parse& p)
{
    p.note(" ring");
    // A ring starts a call, so its later end is reported once through end_call.
    p.state.call_up = true;
    p.state.call_answered = false;
    p.gsm_state(kGsmStateRinging);
    p.add(fire(kEventRing, 0));
}

void on_tone(Parse& p)
{
    p.note(" " + p.line);
    long code = 0;
    // For "+QTONEDET: 49" characters 11 and 12 are "49", the code of '1', and event 22 fires with
    // 49.
    if (p.line.size() != kToneLineLength || !read_number(p.line.substr(kToneCodeAt, 2), code))
        return;
    if ((code >= '0' && code <= '9') || code == '*' || code == '#')
        p.add(fire(kEventDtmf, code));
}

void on_call_ready(Parse& p)
{
    p.note(" simcard no:" + std::to_string(p.context.active_sim) + " call ready");
    p.state.ccwa_count = 0;
    p.add(queue_at("AT+CSCA?\r"));
}

void on_cfun(Parse& p)
{
    p.note(" simcard no:" + std::to_string(p.context.active_sim) + ", " + p.line);
    // +CFUN: ends the start-up script, which runs again unless a SIM switch is under way.
    p.state.startup = false;
    if (!p.state.sim_switching)
        p.add({.kind = Action::Kind::kStartGsm});
}

void on_colp(Parse& p)
{
    GsmState& s = p.state;
    // A second answer for the same call only clears dialling: event 33 fires once per call.
    if (s.call_answered) {
        s.dialling = false;
        return;
    }
    s.call_answered = true;
    p.add(fire(kEventAnswered, 0));
    p.note(" called answer:" + p.line);
    // "+COLP: " is 7 characters; for +COLP: "10086",129 the first field is "10086" with quotes,
    // and peer_number becomes 10086.
    if (p.line.size() > 7) {
        const std::string field = first_field(behind(p.line, 7));
        if (!field.empty()) {
            s.peer_number = unquote(field);
            // A call-list check under way is dropped.
            s.clcc_total = 0;
        }
    }
    call_connected(p);
}

void on_cpin(Parse& p)
{
    GsmState& s = p.state;
    p.note(" recv cpin msg:" + p.line);
    if (p.line_has("READY")) {
        p.note(" simcard no:" + std::to_string(p.context.active_sim) + " ready");
        s.ccwa_count = 0;
        // During a SIM switch the ready SIM is left to on_pb_done, which queues the registration
        // queries.
        if (s.sim_switching)
            return;
        // A READY before the script has begun starts it; within the script, registration polling
        // starts (reg_state 0) and event 32 reports the SIM ready.
        if (!s.startup) {
            p.add({.kind = Action::Kind::kStartGsm});
            return;
        }
        s.reg_state = 0;
        p.add(fire(kEventSimState, p.sim_number(), kSimReady));
    } else if (p.line_has("NOT INSERTED")) {
        p.note(" simcard no:" + std::to_string(p.context.active_sim) + " is not inserted");
        // A missing SIM ends any switch, so a later +CFUN: runs the script again.
        s.sim_switching = false;
        p.add(fire(kEventSimState, p.sim_number(), kSimNotInserted));
    }
}

void on_qmic(Parse& p)
{
    long volume = 0;
    // behind(7) skips "+QMIC: "; the first field is the level, reported as event 37 with kind 2.
    if (!read_number(first_field(behind(p.line, 7)), volume))
        return;
    p.add(fire(kEventVolume, 2, volume));
    p.note(" mic_vol:" + std::to_string(volume));
}

void on_clvl(Parse& p)
{
    long volume = 0;
    // The number is read from position 6, just past "+CLVL:", and read_number skips the blank:
    // "+CLVL: 5" (8 characters) gives 5, reported as event 37 with kind 1.
    if (p.line.size() <= 7 || !read_number(behind(p.line, 6), volume))
        return;
    p.add(fire(kEventVolume, 1, volume));
    p.note(" play_vol:" + std::to_string(volume) + ",recv:" + p.line);
}

void on_clip(Parse& p)
{
    // A later +CLIP: for the same call is ignored; caller_id_taken is cleared by gsm_state(9) or
    // end_call.
    if (p.state.caller_id_taken || p.line.size() <= 7)
        return;
    const std::string field = first_field(behind(p.line, 7));
    const std::string number = unquote(field);
    if (number.empty())
        return;
    p.note(" caller id number len:" + std::to_string(number.size()) + " /" + number);
    p.add({.kind = Action::Kind::kSetCallerId, .text = field.substr(0, kMaxNumber + 2)});
    p.state.caller_id_taken = true;
    p.state.peer_number = number;
    p.state.clcc_total = 0;
    p.add(fire_text(kEventCallerId, number));
}

void on_no_carrier(Parse& p)
{
    GsmState& s = p.state;
    p.note(" recv msg:" + p.line);
    // A dial that was ringing or connected ends here.
    if (p.command_has("ATD") && s.reply_timer_ms > 7) {
        // Clearing the command keeps a later NO CARRIER from being taken for this dial again.
        s.command.clear();
        s.ready = kLastFailed;
        s.timeouts = 0;
        p.add(print(" need dll auto hangup"));
        // The soft hook-on ends the call and reports it.
        p.add({.kind = Action::Kind::kSoftHookOn});
        return;
    }
    // The module's last word on a call this side hung up: nothing to check.
    if (p.command_has("ATH") && !s.call_up) {
        s.call_answered = false;
        return;
    }
    // Perhaps a waiting call ended: the call list decides.
    s.call_answered = false;
    // clcc_total 1 marks the check: on_clcc clears it when the peer is still listed, and on_ok
    // ends the call when it is not.
    s.clcc_total = 1;
    p.add(queue_at("AT+CLCC\r"));
}

void on_clcc(Parse& p)
{
    GsmState& s = p.state;
    p.note(" recv CLCC msg:" + p.line);
    // Call-list lines outside a NO CARRIER check are only logged.
    if (s.clcc_total <= 0)
        return;
    ++s.clcc_number;
    p.note(" m_clcc_number:" + std::to_string(s.clcc_number) +
           ", recv no carrier:" + std::to_string(s.clcc_total) + ",,phonenumber(" +
           s.peer_number + ")");
    // The peer's number among the listed calls means this call goes on: the NO CARRIER belonged to
    // another, and the coming OK ends nothing.
    if (!s.peer_number.empty() && p.line_has(s.peer_number.c_str())) {
        p.note(" other part hangup");
        s.clcc_total = 0;
        s.ccwa_count = 0;
    }
}

void on_no_answer(Parse& p)
{
    GsmState& s = p.state;
    p.note(" recv msg:" + p.line);
    // end_dial frees the pump only when a dial is in flight; the end tone, line state and hook-on
    // follow either way.
    end_dial(p);
    p.add(queue_at(kEndTone));
    p.gsm_state(kGsmStateHangUp);
    s.dialling = false;
    s.clcc_total = 0;
    s.ccwa_count = 0;
    s.call_answered = false;
    if (end_call(s))
        p.add(fire(kEventHookOn, 1));
    p.note(" called no answer");
    p.stop_extension_ring();
    p.earphone_path_off_on_ec200();
}

void on_mo_connected(Parse& p)
{
    GsmState& s = p.state;
    p.note(" recv msg:" + p.line);
    s.ccwa_count = 0;
    // As with +COLP:, event 33 fires once per call.
    if (s.call_answered) {
        s.dialling = false;
        return;
    }
    s.call_answered = true;
    p.add(fire(kEventAnswered, 0));
    p.note(" called answer");
    call_connected(p);
}

void on_busy(Parse& p)
{
    end_dial(p);
    // BUSY ends no call here: no hook-on, no end tone and no line state, only event 27 and the
    // dial flags.
    p.add(fire(kEventBusyTone, 0));
    p.note(" busy tone");
    p.stop_extension_ring();
    p.state.clcc_total = 0;
    p.state.call_answered = false;
    p.state.dialling = false;
}

void on_cmgs(Parse& p)
{
    p.note(" send short msg:" + p.line);
}

void on_cpms(Parse& p)
{
    p.note("CPMS:" + p.line);
    // For +CPMS: "SM",3,50,"SM",3,50 used is read after the first comma (3) and total after the
    // second (50); event 38 reports (3, 50).
    const std::size_t first = p.line.find(',');
    if (first == std::string::npos)
        return;
    const std::size_t second = p.line.find(',', first + 1);
    if (second == std::string::npos)
        return;
    long used = 0;
    long total = 0;
    // A field that is no number leaves its value at 0, as read_number sets nothing on failure.
    read_number(p.line.substr(first + 1), used);
    if (p.line.find(',', second + 1) != std::string::npos)
        read_number(p.line.substr(second + 1), total);
    p.note("memory size:" + std::to_string(used) + ",,have message size:" + std::to_string(total));
    p.add(fire(kEventSmsStorage, used, total));
}

void on_csq(Parse& p)
{
    long rssi = 0;
    // 99 means unknown and is dropped without a log; other values outside 0 to 31 are logged.
    if (!read_number(first_field(behind(p.line, 6)), rssi) || rssi == kUnknownRssi)
        return;
    if (rssi < 0 || rssi > kMaxRssi) {
        p.note(" signal value out of range: " + p.line, 1);
        return;
    }
    // rssi 15 gives 15 / 31 * 100 = 48.38, truncated to 48; 31 gives 100.
    const int percent = static_cast<int>(static_cast<float>(rssi) / 31.0f * 100.0f);
    p.note(" signal size(" + std::to_string(rssi) + ")->100% val(" + std::to_string(percent) + ")");
    p.add(queue_device(kCodeSignalStrength, static_cast<int>(rssi)));
    p.add(fire(kEventSignal, percent));
}

void on_creg(Parse& p)
{
    const std::size_t comma = p.line.find(',');
    long stat = 0;
    // The state is the number after the first comma: "+CREG: 0,1" gives 1, registered at home.
    if (comma == std::string::npos || !read_number(p.line.substr(comma + 1), stat))
        return;
    GsmState& s = p.state;
    s.reg_state = static_cast<int>(stat);
    int sim = p.context.active_sim;
    if (sim == -1) {
        sim = 0;
        p.add({.kind = Action::Kind::kSetActiveSim, .a = 0});
    }
    p.note(" " + p.line + ", sim:" + std::to_string(sim) + ",,nreg:" + std::to_string(stat));
    p.add(fire(kEventSimReg, sim, stat));
    // Registered at home or roaming: signal strength is queried and call waiting is turned on with
    // its reports.
    if (stat == kRegisteredHome || stat == kRegisteredRoaming) {
        p.add(queue_at("AT+CSQ\r"));
        p.add(queue_at("AT+CCWA=1,1\r"));
    }
}

void on_csca(Parse& p)
{
    const std::string field = first_field(behind(p.line, 7));
    // More than 3 characters means the field holds something besides the quotes and the '+'.
    if (field.size() > 3) {
        // "+8613800100500" in quotes: the quote and the '+' go.
        p.state.service_centre = field.substr(2, field.size() - 3).substr(0, kMaxNumber);
        // The quoted "+8613800100500" has 16 characters, and substr(2, 13) leaves the 13 digits;
        // event 34 carries them, with the line's length less the 7 of "+CSCA: " as p2.
        p.add(fire_text(kEventModuleText, p.state.service_centre,
                        static_cast<long>(p.line.size()) - 7));
    }
    p.note(" csca: " + p.line + ",new csca:" + p.state.service_centre);
}

void on_revision_line(Parse& p)
{
    p.note("  version :" + p.line);
}

void on_ccwa(Parse& p)
{
    p.note(" CCWA msg:" + p.line);
    // The count lets on_ok tell a waiting call's end from the main call's; the waiting caller's
    // number is only logged.
    ++p.state.ccwa_count;
    if (p.line.size() > 7) {
        const std::string number = unquote(first_field(behind(p.line, 7)));
        p.note(" new caller id number len:" + std::to_string(number.size()) + "/" + number);
    }
}

void on_pb_done(Parse& p)
{
    p.note(" switch fun cmd msg:" + p.line);
    // The SIM switch is done: registration polling starts, and the COLP and CREG queries are
    // queued.
    p.state.reg_state = 0;
    p.state.sim_switching = false;
    p.add(queue_at("AT+COLP=1\r"));
    p.add(queue_at("AT+CREG?\r"));
}

void on_revision(Parse& p)
{
    p.note(" " + p.line + ",recv GSM type:" + p.line + ", user opt:" + std::to_string(kUserOpt));
    Action text = fire_text(kEventModuleText, p.line, static_cast<long>(p.line.size()));
    // text2 carries the command the line answered, as event 34's p3.
    text.text2 = p.state.command;
    text.has_text2 = true;
    p.add(std::move(text));
    // Whatever revision_actions derives from the state, the line and the levels is appended in its
    // order.
    for (Action& action : revision_actions(p.state, p.line, p.levels))
        p.add(std::move(action));
}

void on_other(Parse& p)
{
    p.note(" other msg:" + p.line);
    // Lines of at most two characters are only logged.
    if (p.line.size() <= 2)
        return;
    // A line holding "08", "00" or "04" anywhere is taken as a received PDU in hex; any other line
    // is passed on as module text.
    if (p.line_has("08") || p.line_has("00") || p.line_has("04")) {
        p.note("message, len:" + std::to_string(p.line.size()));
        p.note(" recv:" + p.line);
        p.add({.kind = Action::Kind::kReceivedPdu, .text = p.line});
        return;
    }
    p.note(" recv cmd msg:" + p.line);
    p.module_text();
}

bool always(const GsmState&)
{
    return true;
}

// The revision rule reads only the answer to the revision query: a PDU's
// hex may hold "EC20" too (text with U+EC20 in it).
bool answering_revision_query(const GsmState& state)
{
    return state.command.find("AT+CGMR") != std::string::npos;
}

struct Rule {
    const char* holds;                   // the line holds this text; null: any line
    bool (*needs)(const GsmState&);      // the state the rule needs
    void (*act)(Parse&);
};

// Order decides, since the first match wins: "MO RING" comes before "RING", which it contains, and
// a line holding "OK" is taken as an OK whatever else it holds. The last rule, with no text, takes
// every line that no earlier rule took.
constexpr Rule kRules[] = {
    {"OK", always, on_ok},
    {"ERROR", always, on_error},
    {"MO RING", always, on_mo_ring},
    {"RING", always, on_ring},
    {"+QTONEDET", always, on_tone},
    {"Call Ready", always, on_call_ready},
    {"+CFUN:", always, on_cfun},
    {"+COLP:", always, on_colp},
    {"+CPIN", always, on_cpin},
    {"+QMIC", always, on_qmic},
    {"+CLVL:", always, on_clvl},
    {"+CLIP:", always, on_clip},
    {"NO CARRIER", always, on_no_carrier},
    {"+CLCC", always, on_clcc},
    {"NO ANSWER", always, on_no_answer},
    {"MO CONNECTED", always, on_mo_connected},
    {"BUSY", always, on_busy},
    {"+CMGS", always, on_cmgs},
    {"+CPMS", always, on_cpms},
    {"+CSQ:", always, on_csq},
    {"+CREG:", always, on_creg},
    {"+CSCA", always, on_csca},
    {"Revision:", always, on_revision_line},
    {"+CCWA:", always, on_ccwa},
    {"+QIND: PB DONE", always, on_pb_done},
    {"EC20", answering_revision_query, on_revision},
    {nullptr, always, on_other},
};

}  // namespace

Actions handle_line(GsmState& state, const LineContext& context, const Levels& levels,
                    const std::string& line)
{
    Actions actions;
    Parse parse{state, context, levels, line, actions};
    for (const Rule& rule : kRules) {
        // A rule needs both its text and its state test: an "EC20" line outside the revision query
        // fails the test and falls through to on_other.
        if ((rule.holds == nullptr || parse.line_has(rule.holds)) && rule.needs(state)) {
            rule.act(parse);
            break;
        }
    }
    return actions;
}

Actions handle_prompt(GsmState& state, const std::string& chunk)
{
    Actions actions;
    // The prompt counts only for a part whose AT+CMGS= went out and whose PDU is neither due nor
    // sent; a late or repeated prompt is logged and changes nothing.
    if (!state.sms_part || state.pdu.empty() || state.pdu_sent || state.pdu_due) {
        actions.push_back(log(1, " prompt with no SMS part awaiting its PDU: " + chunk));
        return actions;
    }
    const std::string length = std::to_string(state.pdu.size());
    // The PDU is logged without its closing Ctrl-Z.
    actions.push_back(log(4, " short msg ,msglen:" + length + "," +
                                 state.pdu.substr(0, state.pdu.find('\x1A'))));
    // Marking the PDU due is all: the pump's next step sends it before anything else.
    state.pdu_due = true;
    actions.push_back(log(4, " start send short msg ,msglen:" + length + " end "));
    return actions;
}

}  // namespace gsm
