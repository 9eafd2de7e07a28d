#include "ukit/socket_diag.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {
namespace {

// The answer for one socket: its message and a few attributes.
constexpr std::size_t kReplySize = 8192;

void put_end(const SocketEnd& end, bool v4, __be16& port, __be32 (&address)[4])
{
    port = htons(end.port);
    if (v4)
        std::memcpy(address, end.address.data() + 12, 4);
    else
        std::memcpy(address, end.address.data(), 16);
}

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

// "struct nlmsghdr" then "struct inet_diag_msg" (and attributes we do not
// read), or "struct nlmsghdr" then "struct nlmsgerr" with -ENOENT when the
// kernel has no such socket.
DiagAnswer read_reply(const unsigned char* data, std::size_t size, unsigned sequence)
{
    const auto* header = reinterpret_cast<const nlmsghdr*>(data);
    if (!NLMSG_OK(header, size) || header->nlmsg_seq != sequence)
        return {std::nullopt, EBADMSG};
    if (header->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof error))
            return {std::nullopt, EBADMSG};
        std::memcpy(&error, NLMSG_DATA(header), sizeof error);
        // 0 would be an acknowledgement, which was not asked for.
        return {std::nullopt, error.error < 0 ? -error.error : EBADMSG};
    }
    inet_diag_msg message{};
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof message))
        return {std::nullopt, EBADMSG};
    std::memcpy(&message, NLMSG_DATA(header), sizeof message);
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

// A netlink socket of this thread's, kept between lookups: a lookup is then
// one send and one receive. Connected to the kernel (port id 0), it takes
// no message from any other sender: no process can answer in the kernel's
// place.
class KernelSocket {
public:
    ~KernelSocket() { drop(); }

    // The socket, opened on first use; -1 with errno set when it cannot be.
    int get()
    {
        if (fd_ >= 0)
            return fd_;
        const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        fd_ = fd;
        return fd_;
    }
    // After a failed exchange: the next lookup starts on a new socket, with
    // no stale answer waiting in it.
    void drop()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    unsigned next_sequence() { return ++sequence_; }

private:
    int fd_ = -1;
    unsigned sequence_ = 0;
};

thread_local KernelSocket t_kernel;

DiagAnswer ask(int fd, unsigned sequence, const SocketEnd& local, const SocketEnd& remote)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    const bool v4 = is_v4_mapped(local) && is_v4_mapped(remote);
    request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;  // the exact lookup reads no states; a dump would
    put_end(local, v4, request.body.id.idiag_sport, request.body.id.idiag_src);
    put_end(remote, v4, request.body.id.idiag_dport, request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
        return {std::nullopt, errno};

    // The kernel answers within the send, so the reply is there already:
    // nothing waits for it.
    alignas(nlmsghdr) unsigned char reply[kReplySize];
    const ssize_t received = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (received < 0)
        return {std::nullopt, errno};
    return read_reply(reply, static_cast<std::size_t>(received), sequence);
}

}  // namespace

DiagAnswer diag_lookup(const SocketEnd& local, const SocketEnd& remote)
{
    const int fd = t_kernel.get();
    if (fd < 0)
        return {std::nullopt, errno};
    const DiagAnswer answer = ask(fd, t_kernel.next_sequence(), local, remote);
    // ENOENT is the kernel's plain "no such socket"; any other failure may
    // leave the socket out of step.
    if (answer.error != 0 && answer.error != ENOENT)
        t_kernel.drop();
    return answer;
}

}  // namespace web
