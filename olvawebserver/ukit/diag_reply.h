// The kernel's answer to one socket diagnostics request, read from the
// bytes received: apart from the exchange so that every check can be held
// against crafted answers.
#pragma once

#include <cstddef>

#include "ukit/socket_diag.h"

namespace web {

// "struct nlmsghdr" of type SOCK_DIAG_BY_FAMILY then "struct
// inet_diag_msg" of an IPv4 or IPv6 socket (attributes after it are not
// read): the socket. "struct nlmsghdr" of type NLMSG_ERROR then "struct
// nlmsgerr": its errno (ENOENT when the kernel has no such socket).
// Anything else (another request's sequence, a short message, another
// message type, another family, an error of 0) is EBADMSG.
DiagAnswer read_diag_reply(const unsigned char* data, std::size_t size, unsigned sequence);

}  // namespace web
