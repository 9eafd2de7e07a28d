/*
 * Creates a uniquely named scratch directory and removes it with all its contents, plus small file
 * helpers for fixtures. These helpers cover whole-file reads and writes, timestamps, permission
 * bits, ownership and a scoped umask. Helpers that inspect a path use lstat, so they look at a
 * link itself. Helpers that change something throw on failure, except giveToAnotherAccount, which
 * returns false.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olva_test {

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / "olva-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& relative) const
{
    return path_ + "/" + relative;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields an empty string instead of throwing; the browser's port
    // polling relies on this.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after writing, so both a failed open and a failed write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void setModificationTime(const std::string& path, std::int64_t seconds)
{
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + path);
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path)
{
    struct stat st {};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type: a
    // regular file's 0100644 gives 0644.
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void setMode(const std::string& path, mode_t mode)
{
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod failed on " + path);
}

bool giveToAnotherAccount(const std::string& path)
{
    constexpr uid_t kNobody = 65534;
    // Without root, lchown is not attempted and the result is false.
    return geteuid() == 0 && lchown(path.c_str(), kNobody, kNobody) == 0;
}

long ownerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

// umask returns the previous mask, which the destructor restores.
ScopedUmask::ScopedUmask(mode_t mask) : before_(umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    umask(before_);
}

}  // namespace olva_test
