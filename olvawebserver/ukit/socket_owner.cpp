#include "ukit/socket_owner.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logger.h"
#include "ukit/peer_account.h"
#include "ukit/socket_diag.h"

namespace web {
namespace {

namespace ip = boost::asio::ip;

std::atomic<bool> g_tables_only{false};

// Whether the answer is a listener on local's port, at local's address or
// at a wildcard address.
bool is_listener_for(const SocketRow& socket, const SocketEnd& local)
{
    return socket.state == kTcpListen && socket.inode != 0 &&
           (socket.local == local || socket.local == socket_end({ip::address_v6::any(), local.port}) ||
            (is_v4_mapped(local) && socket.local == socket_end({ip::address_v4::any(), local.port})));
}

// A remote end of local's kind that no connection has: the kernel's lookup
// then goes on to the listener that would take one.
SocketEnd any_remote(const SocketEnd& local)
{
    return is_v4_mapped(local) ? socket_end({ip::address_v4::any(), 0}) : socket_end({ip::address_v6::any(), 0});
}

// Why the kernel's socket diagnostics cannot serve here; empty when they
// can. An ENOENT answer means "no such socket" as well as "no diagnostics
// for TCP", so a socket known to be there is asked for: a listener of our
// own on 127.0.0.1.
std::string diagnostics_refusal()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(fd, 1) != 0) {
        const std::string reason = std::string("no listener to ask for: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return reason;
    }
    const SocketEnd local = socket_end({ip::address_v4::loopback(), ntohs(address.sin_port)});
    const DiagAnswer answer = diag_lookup(local, any_remote(local));
    close(fd);
    if (answer.error != 0)
        return std::strerror(answer.error);
    if (!answer.socket || !is_listener_for(*answer.socket, local) || answer.socket->uid != geteuid())
        return "the answer for a listener of our own names another socket";
    return {};
}

// Which of the two serves this process: decided at its first lookup.
enum class Lookups { undecided, kernel, tables };
std::atomic<Lookups> g_lookups{Lookups::undecided};

// A forked child decides again: it may run where the kernel refuses what
// its parent was allowed (a sandbox of its own).
void forget_in_child()
{
    g_lookups.store(Lookups::undecided);
}

bool diagnostics_serve()
{
    static const int registered = pthread_atfork(nullptr, nullptr, &forget_in_child);
    (void)registered;
    if (const Lookups decided = g_lookups.load(); decided != Lookups::undecided)
        return decided == Lookups::kernel;
    // Threads that look up at once may each ask; the first to decide logs.
    const std::string refusal = diagnostics_refusal();
    Lookups expected = Lookups::undecided;
    if (g_lookups.compare_exchange_strong(expected, refusal.empty() ? Lookups::kernel : Lookups::tables) &&
        !refusal.empty())
        logger(1, "userver", "",
               " the kernel's socket diagnostics cannot be asked (%s): the owners of connections are read "
               "from its socket tables",
               refusal.c_str());
    return g_lookups.load() == Lookups::kernel;
}

bool use_tables()
{
    return g_tables_only.load() || !diagnostics_serve();
}

}  // namespace

std::optional<unsigned> peer_account(const ip::tcp::endpoint& peer, const ip::tcp::endpoint& ours)
{
    if (use_tables())
        return peer_account_from_tables(peer, ours);
    const SocketEnd far_end = socket_end(peer);
    const SocketEnd our_end = socket_end(ours);
    const DiagAnswer answer = diag_lookup(far_end, our_end);
    // Only a socket with exactly these ends, held by a process, answers: the
    // kernel's lookup goes on to a listener on the far end's port, and a
    // socket in TIME_WAIT or one closed by its process reads uid 0.
    if (!answer.socket || answer.socket->local != far_end || answer.socket->remote != our_end ||
        answer.socket->state == kTcpListen || answer.socket->inode == 0)
        return std::nullopt;
    return answer.socket->uid;
}

std::optional<unsigned> listener_owner(const ip::address& loopback, unsigned short port)
{
    if (use_tables())
        return listener_owner_from_tables(loopback, port);
    const SocketEnd local = socket_end({loopback, port});
    const DiagAnswer answer = diag_lookup(local, any_remote(local));
    if (!answer.socket || !is_listener_for(*answer.socket, local))
        return std::nullopt;
    return answer.socket->uid;
}

void setSocketTablesOnly(bool only)
{
    g_tables_only.store(only);
}

}  // namespace web
