/*
 * Supplies the process's paths and account names from the system: the executable's directory and
 * name from /proc/self/exe, fixed /proc and /sys roots, and the login name and home directory from
 * the user database. One atomic pointer selects the Paths in use: setPaths publishes a replacement
 * with release order, and paths() reads it with acquire order. The pointer is not owned, so a
 * replacement must outlive its use.
 */
#include "base/platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/logger.h"

namespace platform {
namespace {

// The link target of /proc/self/exe, read whole however long it is.
std::string executablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        // readlink adds no terminator and cuts silently at the buffer size, so only a result
        // shorter than the buffer is known whole: 256 bytes from a 256-byte buffer retries with
        // 512.
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            logger(1, "olva ", "", "read link /proc/self/exe failed: %s", std::strerror(errno));
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// Calls use(entry) with the user database's entry of uid, or with nullptr
// when there is none.
template <typename Use>
std::string withUserEntry(unsigned uid, Use use)
{
    // sysconf gives -1 when no limit is known; 1024 bytes is then the first try, doubled while
    // getpwuid_r reports ERANGE.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // found stays null when no entry exists even though rc is 0, so a missing user and a failed
    // lookup both reach use as nullptr.
    return use(rc == 0 ? found : nullptr);
}

class SystemPaths final : public Paths {
public:
    std::string applicationDirectory() const override
    {
        // The executable does not move while the process runs.
        static const std::string directory = directoryOf(executablePath());
        return directory;
    }

    std::string executableName() const override
    {
        static const std::string name = fileNameOf(executablePath());
        return name;
    }

    std::string procRoot() const override { return "/proc"; }
    std::string sysRoot() const override { return "/sys"; }

    std::string loginName() const override
    {
        return accountName(getuid());
    }

    std::string homeDirectory() const override
    {
        const char* home = std::getenv("HOME");
        // An empty HOME counts as unset and falls through to the user database.
        if (home && *home)
            return home;
        return withUserEntry(getuid(), [](const passwd* entry) {
            return std::string(entry && entry->pw_dir ? entry->pw_dir : "");
        });
    }
};

const SystemPaths g_system_paths;
std::atomic<const Paths*> g_paths{&g_system_paths};

}  // namespace

std::string accountName(unsigned uid)
{
    return withUserEntry(uid, [](const passwd* entry) {
        return std::string(entry && entry->pw_name ? entry->pw_name : "");
    });
}

const Paths& paths()
{
    return *g_paths.load(std::memory_order_acquire);
}

void setPaths(const Paths* replacement)
{
    // Null restores the system paths.
    g_paths.store(replacement ? replacement : &g_system_paths, std::memory_order_release);
}

std::string directoryOf(const std::string& path)
{
    // "/usr/bin/app" gives "/usr/bin", "/app" gives "" and a path without '/' gives "".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
