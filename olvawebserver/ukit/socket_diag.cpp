#include "ukit/socket_diag.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logger.h"
#include "ukit/diag_reply.h"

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

// The interface that holds 127.0.0.1, whatever its name: the first one
// flagged as the loopback. 0 when there is none.
unsigned loopback_by_flag()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return 0;
    unsigned index = 0;
    for (const ifaddrs* at = interfaces; at && index == 0; at = at->ifa_next) {
        if (at->ifa_flags & IFF_LOOPBACK)
            index = if_nametoindex(at->ifa_name);
    }
    freeifaddrs(interfaces);
    return index;
}

// The index of the loopback device, through which a browser's packets to
// 127.0.0.1 and [::1] arrive. Asked with it, the kernel finds a socket
// bound to that device (SO_BINDTODEVICE, which any account may do) as well
// as an unbound one, as it does for the packets themselves; asked with 0,
// it would miss the bound ones.
unsigned loopback_index()
{
    static const unsigned index = [] {
        unsigned found = if_nametoindex("lo");
        if (found == 0)
            found = loopback_by_flag();
        if (found == 0)
            logger(1, "userver", "", " no loopback device found: sockets bound to a device are not seen");
        return found;
    }();
    return index;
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
        // A forked child would share the socket with its parent, and each
        // could take the other's answers: the child opens its own.
        static const int registered = pthread_atfork(nullptr, nullptr, &KernelSocket::drop_in_child);
        (void)registered;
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
    // The child's one thread is the one that forked.
    static void drop_in_child();

    int fd_ = -1;
    unsigned sequence_ = 0;
};

thread_local KernelSocket t_kernel;

void KernelSocket::drop_in_child()
{
    t_kernel.drop();
}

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
    request.body.id.idiag_if = loopback_index();
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const ssize_t sent = send(fd, &request, sizeof request, 0);
    if (sent != static_cast<ssize_t>(sizeof request))
        return {std::nullopt, sent < 0 ? errno : EIO};

    // The kernel answers within the send, so the reply is there already:
    // nothing waits for it.
    alignas(nlmsghdr) unsigned char reply[kReplySize];
    const ssize_t received = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (received < 0)
        return {std::nullopt, errno};
    return read_diag_reply(reply, static_cast<std::size_t>(received), sequence);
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
