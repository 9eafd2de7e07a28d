/*
 * Brings a file or directory the service owns to a private mode through one open descriptor, so
 * the check and the change act on the same object.
 */
#include "base/private_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int make_private(int fd, mode_t mode)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    if (st.st_uid != geteuid())
        return EPERM;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0600
    // is compared with the mode alone; an equal mode skips fchmod.
    if ((st.st_mode & 07777) == mode)
        return 0;
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

int make_private_dir(std::string path)
{
    // A final slash would have the link followed.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = make_private(fd, kPrivateDirMode);
    close(fd);
    return error;
}
