// What the service keeps (records, logs, the upload queue) is the user's
// alone. A new file is made so; a file or folder left open to others by an
// earlier version, or under a looser umask, is made private again when the
// service opens it. Nothing is followed through a link put in its place.
#pragma once

#include <sys/types.h>

#include <string>

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;

// Gives the open descriptor's file the permission bits mode, when its bits
// differ. 0, or the errno of the failure (the caller logs it and leaves
// the file unused). Another account's file put in the service's place is
// never taken as the user's, whatever its mode (EPERM): that account could
// read whatever went into it, or make it readable again.
int make_private(int fd, mode_t mode);

// Opens the directory path itself (never a link in its place, whatever
// slashes end the path) and gives it kPrivateDirMode. 0, or the errno of
// the failure.
int make_private_dir(std::string path);
