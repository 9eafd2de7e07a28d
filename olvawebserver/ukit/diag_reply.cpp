/*
 * Turns one netlink message of a socket-diagnostics reply into a SocketRow, or into an errno when
 * the kernel answered with an error or the message is malformed. Each message is checked for
 * length and for the request's sequence before anything is read, and fields are copied out with
 * memcpy rather than read in place from the buffer.
 */
#include "ukit/diag_reply.h"

#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace web {
namespace {

SocketEnd end_of(unsigned char family, const __be16& port, const __be32 (&address)[4])
{
    SocketEnd end;
    end.port = ntohs(port);
    if (family == AF_INET) {
        end.address[10] = end.address[11] = 0xFF;
        std::memcpy(end.address.data() + 12, address, 4);
    } else {
        std::memcpy(end.address.data(), address, 16);
    }
    return end;
}

}  // namespace

DiagAnswer read_diag_reply(const unsigned char* data, std::size_t size, unsigned sequence)
{
    nlmsghdr header{};
    if (size < sizeof header)
        return {std::nullopt, EBADMSG};
    std::memcpy(&header, data, sizeof header);
    // NLMSG_OK rejects a header whose length runs past size, and a reply to any other request is
    // refused.
    if (!NLMSG_OK(&header, size) || header.nlmsg_seq != sequence)
        return {std::nullopt, EBADMSG};
    if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (header.nlmsg_len < NLMSG_LENGTH(sizeof error))
            return {std::nullopt, EBADMSG};
        std::memcpy(&error, data + NLMSG_HDRLEN, sizeof error);
        // 0 would be an acknowledgement, which was not asked for; the
        // kernel's errnos lie below 4096.
        constexpr int kMaxErrno = 4095;
        const bool is_errno = error.error < 0 && error.error >= -kMaxErrno;
        return {std::nullopt, is_errno ? -error.error : EBADMSG};
    }
    inet_diag_msg message{};
    // Any other message type, or a body too short for inet_diag_msg, is refused as malformed.
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof message))
        return {std::nullopt, EBADMSG};
    std::memcpy(&message, data + NLMSG_HDRLEN, sizeof message);
    if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6)
        return {std::nullopt, EBADMSG};
    SocketRow socket;
    socket.local = end_of(message.idiag_family, message.id.idiag_sport, message.id.idiag_src);
    socket.remote = end_of(message.idiag_family, message.id.idiag_dport, message.id.idiag_dst);
    socket.state = message.idiag_state;
    socket.uid = message.idiag_uid;
    socket.inode = message.idiag_inode;
    return {socket, 0};
}

}  // namespace web
