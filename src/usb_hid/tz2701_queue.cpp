// The Tz2701A's command and SMS queues: every AT command, SMS part and
// device command is queued here and sent later, one at a time, by the GSM
// command pump. Producers run on any thread; each push and each take holds
// the queue mutex only for itself.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "gsm/at_text.h"
#include "gsm/device_commands.h"
#include "usb_hid/hid_device.h"
#include "usb_hid/tz2401_report.h"

namespace {

using Kind = hid_cmd_op::Kind;

// Mode values for Tz2701_Send_MsgToGsm: 0 queues a device command, and any other value queues an
// AT command. Only 2 also sets the entry's wait flag.
constexpr int kModeDevice = 0;
constexpr int kModeAt = 1;
constexpr int kModeAtWait = 2;
constexpr std::uint8_t kGpioReport = 0x9A;
constexpr std::uint8_t kBuzzerReport = 0xF3;

struct TalkPath {
    std::uint8_t code;
    const char* log;
};
// Used only to pick a log line by code; a code missing from this table is still sent, just without
// a log line.
constexpr TalkPath kTalkPaths[] = {
    {gsm::kCodeGsmToSlic, "%s gsm to slic talk enable:%d"},
    {gsm::kCodeEarphoneToSlic, "%s earphone to slic talk enable:%d"},
    {gsm::kCodeGsmToEarphone, "%s gsm to earphone talk enable:%d"},
    {gsm::kCodeSlicToEarphone, "%sslic to earphone  talk enable:%d"},
    {gsm::kCodeSlicToGsm, "%sslic to gsm  talk enable:%d"},
    {gsm::kCodeEarphoneToGsm, "%searphone to gsm  talk enable:%d"},
};

// The keys the module's DTMF command sends.
bool dtmf_keys_only(const char* digits)
{
    // An empty string passes this check, so callers must test for emptiness themselves.
    for (const char* at = digits; *at; ++at)
        if (!std::isdigit(static_cast<unsigned char>(*at)) && *at != '*' && *at != '#' &&
            (*at < 'A' || *at > 'D'))
            return false;
    return true;
}

// The caller must hold queue_mutex_. Returns null on an empty queue, otherwise moves out the
// oldest entry.
std::unique_ptr<hid_cmd_op> take_front(std::deque<std::unique_ptr<hid_cmd_op>>& queue)
{
    if (queue.empty())
        return nullptr;
    auto front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

// Returns 1 when the entry joins its queue and 0 when that queue already holds its limit, in which
// case the entry is destroyed. Only command entries get a sequence: the counter is
// pre-incremented, so the first is 1 and 0 stays free to mean "no command in hand". The lock is
// released before logging.
int HidDevice::push_entry(std::unique_ptr<hid_cmd_op> entry, bool sms)
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        auto& queue = sms ? sms_queue_ : cmd_queue_;
        const std::size_t limit = sms ? kMaxQueuedSmsParts : kMaxQueuedCommands;
        if (queue.size() < limit) {
            if (!sms)
                entry->sequence = ++commands_queued_;
            queue.push_back(std::move(entry));
            return 1;
        }
    }
    // A module that answers nothing fills the queue: the new entry is refused.
    hid_log(1, "%s %s queue full, entry refused", __func__, sms ? "sms" : "command");
    return 0;
}

int HidDevice::Tz2701_Send_MsgToGsm(const std::uint8_t* data, int len, int mode)
{
    // A length of 0 passes and queues an empty entry. Lengths up to the full buffer size are
    // accepted here, unlike SMS parts.
    if (!data || len < 0 || len > kHidCmdOpDataSize)
        return 0;
    auto entry = std::make_unique<hid_cmd_op>();
    std::copy(data, data + len, entry->data);
    entry->length = len;
    entry->type = mode == kModeDevice ? Kind::kDeviceCommand : Kind::kAtCommand;
    entry->wait_flag = mode == kModeAtWait ? 1 : 0;
    return push_entry(std::move(entry), false);
}

int HidDevice::Tz2701_Send_at(const std::string& text)
{
    // Text longer than kHidCmdOpDataSize is refused with 0, not cut short.
    return Tz2701_Send_MsgToGsm(reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<int>(text.size()), kModeAt);
}

namespace {

// One SMS part; null when the text does not fit (it stays terminated).
std::unique_ptr<hid_cmd_op> sms_entry(int index, int count, const char* pdu, int len)
{
    // Allows at most one byte less than the buffer, so a PDU of exactly kHidCmdOpDataSize bytes
    // gives null.
    if (!pdu || len < 0 || len > kHidCmdOpDataSize - 1)
        return nullptr;
    auto entry = std::make_unique<hid_cmd_op>();
    std::memcpy(entry->data, pdu, static_cast<std::size_t>(len));
    entry->length = len;
    entry->sms_index = index;
    entry->sms_count = count;
    entry->type = Kind::kSmsPdu;
    return entry;
}

}  // namespace

int HidDevice::Tz2701_Send_shortMsg(int, int index, int count, const char* pdu, int len)
{
    auto entry = sms_entry(index, count, pdu, len);
    // Returns 0 both for a part that does not fit and for a full SMS queue.
    return entry ? push_entry(std::move(entry), true) : 0;
}

int HidDevice::Tz2701_Send_shortMsgParts(int index, const std::vector<std::string>& pdus)
{
    // Every part is built before any is queued, so one oversized part refuses the whole message
    // and nothing reaches the queue.
    std::vector<std::unique_ptr<hid_cmd_op>> entries;
    for (const std::string& pdu : pdus) {
        // Each part records the total number of parts, so for three PDUs every entry gets count 3.
        entries.push_back(sms_entry(index, static_cast<int>(pdus.size()), pdu.data(),
                                    static_cast<int>(pdu.size())));
        if (!entries.back())
            return 0;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // All parts are pushed together or none are. An empty list passes this test and returns 1
        // with nothing queued.
        if (sms_queue_.size() + entries.size() <= kMaxQueuedSmsParts) {
            for (auto& entry : entries)
                sms_queue_.push_back(std::move(entry));
            return 1;
        }
    }
    hid_log(1, "%s sms queue full, %d parts refused", __func__, static_cast<int>(pdus.size()));
    return 0;
}

int HidDevice::Tz2701_device_cmd(std::uint8_t code, int argument)
{
    // The argument is cut to its low byte, so 300 is sent as 44. A negative argument sends the
    // code byte alone, as the ring, power and polarity calls do with -1.
    const std::uint8_t bytes[2] = {code, static_cast<std::uint8_t>(argument)};
    return Tz2701_Send_MsgToGsm(bytes, argument < 0 ? 1 : 2, kModeDevice);
}

int HidDevice::Tz2701_answer()
{
    hid_log(4, "%sanswer call in", __func__);
    return Tz2701_Send_at("ATA\r");
}

int HidDevice::Tz2701_reject_callin()
{
    hid_log(4, "%sreject call in", __func__);
    return Tz2701_Send_at("AT+CHUP\r");
}

int HidDevice::Tz2701_getsignalsize()
{
    return Tz2701_Send_at("AT+CSQ\r");
}

int HidDevice::Tz2701_getsimreg()
{
    return Tz2701_Send_at("AT+CREG?\r");
}

int HidDevice::Tz2701_send_dtmf(const char* digits)
{
    // Any other character would end the command's quoted key list.
    if (!digits || !*digits || !dtmf_keys_only(digits)) {
        hid_log(1, "%s dtmf refused: (%s)", __func__, digits ? digits : "(null)");
        return 0;
    }
    hid_log(4, "%ssend dtmf:%s", __func__, digits);
    // For digits "12#" this queues AT+QWDTMF=7,0,"G,30,20,12#,80,80" followed by a carriage
    // return.
    return Tz2701_Send_at(std::string("AT+QWDTMF=7,0,\"G,30,20,") + digits + ",80,80\"\r");
}

int HidDevice::Tz2701_set_talk_path(std::uint8_t code, int on)
{
    for (const TalkPath& path : kTalkPaths)
        if (path.code == code)
            hid_log(4, path.log, __func__, on);
    // Any non-zero value of on is sent as 1.
    return Tz2701_device_cmd(code, on ? 1 : 0);
}

int HidDevice::Tz2701_set_Gsm_SignalStrength(int rssi)
{
    return Tz2701_device_cmd(gsm::kCodeSignalStrength, rssi);
}

int HidDevice::Tz2701_Slic_Ring(int on)
{
    hid_log(4, on == 1 ? "%s slic ring start" : "%s slic ring stop", __func__);
    return Tz2701_device_cmd(on == 1 ? gsm::kCodeSlicRingStart : gsm::kCodeSlicRingStop, -1);
}

int HidDevice::Tz2701_SIMSelect(int slot)
{
    return Tz2701_device_cmd(gsm::kCodeSimSelect, slot);
}

int HidDevice::Tz2701_set_GsmPower(int on)
{
    if (on == 1)
        hid_log(4, "%s GSM power on", __func__);
    else
        std::printf(" GSM power off\n");
    return Tz2701_device_cmd(on == 1 ? gsm::kCodePowerOn : gsm::kCodePowerOff, -1);
}

int HidDevice::Tz2701_set_GsmPower_PressKey(int press)
{
    hid_log(4, press == 1 ? "%s GSM power press key on" : "%s GSM power press key off", __func__);
    return Tz2701_device_cmd(press == 1 ? gsm::kCodePowerKeyPress : gsm::kCodePowerKeyRelease, -1);
}

int HidDevice::Tz2701_feed_slic(int positive)
{
    hid_log(4, positive == 1 ? "%s GSM polarity p " : "%s GSM polarity n", __func__);
    return Tz2701_device_cmd(
        positive == 1 ? gsm::kCodePolarityPositive : gsm::kCodePolarityNegative, -1);
}

int HidDevice::Tz2701_set_Gsm_usb_mode()
{
    return Tz2701_device_cmd(gsm::kCodeUsbMode, 1);
}

int HidDevice::Tz2701_push_raw(const std::uint8_t (&report)[tz2401::kReportSize])
{
    // Returns 0 without queueing while writes are not allowed or the device is not open. Raw
    // reports join the command queue and take a sequence like any other command.
    if (!Tz2701_may_write() || !is_open())
        return 0;
    auto entry = std::make_unique<hid_cmd_op>();
    std::copy(report, report + tz2401::kReportSize, entry->data);
    entry->length = static_cast<int>(tz2401::kReportSize);
    entry->type = Kind::kRawReport;
    return push_entry(std::move(entry), false);
}

int HidDevice::Tz2701_gpio_set(int gpio, int value)
{
    // Fills a full report of tz2401::kReportSize bytes. gpio and value are cut to their low byte,
    // and the last four bytes are zero.
    return Tz2701_push_raw({tz2401::kReportId, kGpioReport, static_cast<std::uint8_t>(gpio),
                            static_cast<std::uint8_t>(value), 0, 0, 0, 0});
}

int HidDevice::Tz2701_control_buzzer(std::uint8_t on, std::uint8_t b1, std::uint8_t b2,
                                     std::uint8_t b3, std::uint8_t b4, std::uint8_t b5)
{
    return Tz2701_push_raw({tz2401::kReportId, kBuzzerReport, on, b1, b2, b3, b4, b5});
}

std::unique_ptr<hid_cmd_op> HidDevice::take_command()
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto entry = take_front(cmd_queue_);
    // Records which sequence the pump now holds, or 0 when the queue was empty, so
    // wait_commands_sent still counts it as pending until command_sent.
    command_in_hand_ = entry ? entry->sequence : 0;
    return entry;
}

void HidDevice::command_sent()
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // With nothing in hand it returns without notifying, so a second call for the same command
        // does nothing.
        if (command_in_hand_ == 0)
            return;
        command_in_hand_ = 0;
    }
    commands_moved_.notify_all();
}

std::uint64_t HidDevice::last_queued_command() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return commands_queued_;
}

bool HidDevice::wait_commands_sent(std::uint64_t upto, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // A snapshot of the wake counter: wake_command_waiters bumps it to release this wait early
    // even if the commands are not out.
    const std::uint64_t wakes = command_wakes_;
    // The queue keeps its order: the front entry is the oldest still queued.
    const auto sent = [&] {
        // Example: with upto 5, a queue front of sequence 6 and nothing in hand, this is true.
        // With 5 in hand it stays false until command_sent clears it.
        return (cmd_queue_.empty() || cmd_queue_.front()->sequence > upto) &&
               (command_in_hand_ == 0 || command_in_hand_ > upto);
    };
    commands_moved_.wait_for(lock, timeout, [&] { return sent() || command_wakes_ != wakes; });
    // Checked again after the wait, so a timeout or an early wake gives false unless the commands
    // really did leave.
    return sent();
}

void HidDevice::wake_command_waiters()
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        ++command_wakes_;
    }
    commands_moved_.notify_all();
}

std::size_t HidDevice::drop_queued_dials()
{
    std::size_t dropped;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Only AT commands are tested. Device commands and raw reports stay queued, and the entry
        // already taken by the pump is not touched.
        dropped = std::erase_if(cmd_queue_, [](const auto& entry) {
            return entry->type == Kind::kAtCommand &&
                   gsm::is_dial(text_of(*entry));
        });
    }
    if (dropped > 0) {
        hid_log(4, "%s %d queued dial(s) dropped", __func__, static_cast<int>(dropped));
        // Removing entries can make a waiter's condition true, so waiters are woken only when
        // something was dropped.
        commands_moved_.notify_all();
    }
    return dropped;
}

std::unique_ptr<hid_cmd_op> HidDevice::take_sms()
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return take_front(sms_queue_);
}

void HidDevice::drop_sms_parts(int index)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Removes every queued part carrying that message index, and does nothing if none match. A
    // part already taken with take_sms is not affected.
    std::erase_if(sms_queue_, [index](const auto& entry) { return entry->sms_index == index; });
}

std::size_t HidDevice::queued_sms_parts() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return sms_queue_.size();
}

void HidDevice::clear_queues()
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        cmd_queue_.clear();
        sms_queue_.clear();
    }
    // Waiters are woken because an empty queue may satisfy them, though a command still in hand
    // keeps them waiting until command_sent.
    commands_moved_.notify_all();
}

std::size_t HidDevice::queued_commands() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return cmd_queue_.size();
}
