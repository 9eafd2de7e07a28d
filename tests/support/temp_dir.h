// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace olva_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

private:
    std::string path_;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Sets a file's modification time (seconds since the epoch), without
// following a link.
void setModificationTime(const std::string& path, std::int64_t seconds);
// Whether anything stands at path, a dangling link included.
bool pathExists(const std::string& path);
// The permission bits of what stands at path (a link itself, not its
// target); -1 when nothing does.
int modeOf(const std::string& path);
// Gives path the permission bits mode, as an earlier run may have left it.
void setMode(const std::string& path, mode_t mode);

// Gives path to an account that is not the test's own (nobody), as a file
// another account put in place; false when this process may not (it is
// not root).
bool giveToAnotherAccount(const std::string& path);
// The owner of what stands at path (a link itself); -1 when nothing does.
long ownerOf(const std::string& path);

// The process's umask for a scope: a desktop session's 022, say, whatever
// the test runner's.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

}  // namespace olva_test
