// How long the host waits for a simulated Tz2401-family box's replies. A
// reply the box sends may come late on a loaded machine, so the host waits
// for it as long as a test waits for anything that must come, and the wait
// ends as the reply arrives; only a reply the box leaves unanswered on
// purpose is waited for briefly, a wait that can end only one way.
#pragma once

#include "sim/sim_tz2401.h"
#include "support/eventually.h"
#include "support/hid_device_access.h"

namespace olva_test {

inline constexpr int kUnansweredReplyWaitMs = 20;

// From now on, for every request of hid to box. The box sets the wait on
// the requesting thread before the request's read begins; hid must outlive
// the box's requests.
inline void waitBrieflyOnlyForUnansweredReplies(olva_sim::SimTz2401Box& box, HidDevice& hid)
{
    constexpr int kAnsweredReplyWaitMs = static_cast<int>(kWait.count());
    HidDeviceAccess::setReplyTimeout(hid, kAnsweredReplyWaitMs);
    box.onAnswer([&hid](bool answered) {
        HidDeviceAccess::setReplyTimeout(hid, answered ? kAnsweredReplyWaitMs : kUnansweredReplyWaitMs);
    });
}

}  // namespace olva_test
