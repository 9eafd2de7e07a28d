// A network namespace of a forked child's own, for tests that change what
// the machine's network holds (its loopback's IPv6, a device of their own)
// without touching the machine's.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace olva_test {

// Moves this process into a new network namespace and brings its loopback
// device up; false when it cannot (it needs root). System calls only: a
// forked child of a threaded process calls it.
inline bool enter_own_network()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0)
        close(control);
    return up;
}

// Runs work in a forked child that exits with what work returns; that exit
// code, or -1 when the child could not start or did not exit.
template <class Work>
int exit_code_of_child(Work&& work)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace olva_test
