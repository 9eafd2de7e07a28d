// A second account of the machine, for what another local user can and
// cannot do to the service.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace olva_test {

// "nobody": an account every machine has and nobody logs in as.
inline constexpr uid_t kOtherAccount = 65534;

// Switches this process to the account, its groups and all: false when it
// cannot (it needs root). System calls only: a forked child of a threaded
// process calls it.
inline bool become_account(uid_t uid)
{
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

}  // namespace olva_test
