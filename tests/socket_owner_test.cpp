// Owners of real sockets of this machine asked of the kernel over netlink
// socket diagnostics: connections over IPv4, IPv6 and from a dual-stack
// client to an IPv4 listener, a client already closed, listeners on each
// loopback and wildcard address, and a second account (uid 65534, which
// needs root) checked against iproute2's ss, which we did not write;
// sockets bound to the loopback device; the loopback owners of a page's
// origin. A process whose netlink sockets are refused, which reads the
// tables; a kept netlink socket after a failed exchange; and crafted
// netlink answers held against the reply reader.
#include "ukit/socket_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/inet_diag.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "support/fake_paths.h"
#include "support/other_account.h"
#include "support/own_network.h"
#include "support/temp_dir.h"
#include "ukit/diag_reply.h"
#include "ukit/loopback_owners.h"
#include "ukit/peer_account.h"
#include "ukit/socket_diag.h"

namespace olva_test {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;


// A descriptor closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

tcp::endpoint endpoint_of(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return {boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return {boost::asio::ip::address_v6(bytes), ntohs(in6.sin6_port)};
}

// The socket's own end, or its peer's.
tcp::endpoint local_end(const Fd& fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0) << std::strerror(errno);
    return endpoint_of(address);
}

tcp::endpoint remote_end(const Fd& fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(getpeername(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0) << std::strerror(errno);
    return endpoint_of(address);
}

// address:port as a socket address of the address's family (a dual-stack
// client gives an IPv4 address as ::ffff:a.b.c.d).
socklen_t socket_address(const char* address, unsigned short port, sockaddr_storage& out)
{
    out = {};
    if (std::strchr(address, ':')) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, address, &in6.sin6_addr), 1) << address;
        return sizeof in6;
    }
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address, &in.sin_addr), 1) << address;
    return sizeof in;
}

// Binds the socket to the loopback device, as SO_BINDTODEVICE lets any
// account do; false when it cannot. System calls only: a forked child of
// this threaded process calls it.
bool bind_to_loopback_device(int fd)
{
    static constexpr char kDevice[] = "lo";
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kDevice, sizeof kDevice - 1) == 0;
}

// How a test socket is made: listening unless told not to; an IPv6 one is
// v6-only unless dual_stack; bound to the loopback device with on_device.
struct SocketKind {
    bool listening = true;
    bool dual_stack = false;
    bool on_device = false;
};

// A socket bound to address on port (0: a free one).
Fd bound_socket(const char* address, SocketKind kind = {}, unsigned short port = 0)
{
    sockaddr_storage at{};
    const socklen_t length = socket_address(address, port, at);
    Fd fd(socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int v6_only = kind.dual_stack ? 0 : 1;
    if (at.ss_family == AF_INET6)
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    if (fd.get() < 0 || (kind.on_device && !bind_to_loopback_device(fd.get())) ||
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), length) != 0 ||
        (kind.listening && listen(fd.get(), 8) != 0))
        ADD_FAILURE() << address << ": " << std::strerror(errno);
    return fd;
}

Fd connected_socket(int family, const char* address, unsigned short port, bool on_device = false)
{
    sockaddr_storage to{};
    const socklen_t length = socket_address(address, port, to);
    Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || (on_device && !bind_to_loopback_device(fd.get())) ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0)
        ADD_FAILURE() << address << ":" << port << ": " << std::strerror(errno);
    return fd;
}

Fd accepted(const Fd& listener)
{
    Fd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << std::strerror(errno);
    return fd;
}

unsigned long inode_of(const Fd& fd)
{
    struct stat status{};
    EXPECT_EQ(fstat(fd.get(), &status), 0);
    return status.st_ino;
}

web::DiagAnswer diag(const tcp::endpoint& local, const tcp::endpoint& remote)
{
    return web::diag_lookup(web::socket_end(local), web::socket_end(remote));
}

// What iproute2's ss prints of the TCP sockets that its filter selects,
// with "-e": "uid:N" (only when N is not 0) and "ino:N"; nothing when ss
// is missing.
std::optional<std::string> ss(const std::string& arguments)
{
    std::FILE* pipe = popen(("ss -tnH -e " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return std::nullopt;
    return out;
}

std::optional<unsigned long> field(const std::string& text, const char* name)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(std::string(" ") + name + ":([0-9]+)")))
        return std::nullopt;
    return std::stoul(match[1]);
}

std::string ss_end(const tcp::endpoint& end)
{
    const std::string address = end.address().to_string();
    return (end.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(end.port());
}

TEST(SocketOwner, AConnectionIsNamedByItsClientsSocket)
{
    struct Case {
        const char* what;
        const char* listen_on;
        int client_family;
        const char* connect_to;
    };
    const Case cases[] = {
        {"IPv4", "127.0.0.1", AF_INET, "127.0.0.1"},
        {"IPv6", "::1", AF_INET6, "::1"},
        // Found by an IPv4 lookup, answered as an IPv6 socket.
        {"a dual-stack client of an IPv4 listener", "127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fd listener = bound_socket(c.listen_on);
        const Fd client = connected_socket(c.client_family, c.connect_to, local_end(listener).port());
        const Fd ours = accepted(listener);
        const tcp::endpoint peer = remote_end(ours);
        const tcp::endpoint our_end = local_end(ours);

        EXPECT_EQ(web::peer_account(peer, our_end), geteuid());
        const web::DiagAnswer answer = diag(peer, our_end);
        ASSERT_TRUE(answer.socket) << std::strerror(answer.error);
        EXPECT_EQ(answer.socket->inode, inode_of(client)) << "not the client's socket";
        // The kernel's own table names the same account.
        EXPECT_EQ(web::peer_account_from_tables(peer, our_end), geteuid());
        if (const std::optional<std::string> listed =
                ss("state established src " + ss_end(peer) + " dst " + ss_end(our_end))) {
            EXPECT_EQ(field(*listed, "ino"), inode_of(client)) << *listed;
            EXPECT_EQ(field(*listed, "uid").value_or(0), geteuid()) << *listed;
        }

        // No connection from port 1: the kernel's lookup goes on to the
        // listener, which is no one's connection.
        const tcp::endpoint nowhere(peer.address(), 1);
        EXPECT_EQ(diag(our_end, nowhere).socket.value_or(web::SocketRow{}).state, web::kTcpListen);
        EXPECT_EQ(web::peer_account(our_end, nowhere), std::nullopt);
        EXPECT_EQ(web::peer_account(peer, nowhere), std::nullopt);
    }
}

// A client socket closed by its process lingers in FIN_WAIT2 or TIME_WAIT,
// where the kernel answers uid 0 and inode 0: no one's, root's least of all.
TEST(SocketOwner, AClosedClientIsNoOnesConnection)
{
    for (const bool ours_closed_too : {false, true}) {
        SCOPED_TRACE(ours_closed_too ? "TIME_WAIT" : "FIN_WAIT2");
        const Fd listener = bound_socket("127.0.0.1");
        Fd client = connected_socket(AF_INET, "127.0.0.1", local_end(listener).port());
        Fd ours = accepted(listener);
        const tcp::endpoint peer = remote_end(ours);
        const tcp::endpoint our_end = local_end(ours);
        client.reset();
        if (ours_closed_too)
            ours.reset();

        const web::DiagAnswer answer = diag(peer, our_end);
        ASSERT_TRUE(answer.socket) << std::strerror(answer.error);
        EXPECT_EQ(answer.socket->inode, 0u);
        EXPECT_EQ(web::peer_account(peer, our_end), std::nullopt);
    }
}

TEST(SocketOwner, TheListenerThatWouldTakeAConnectionIsNamed)
{
    struct Case {
        const char* what;
        const char* address;
        bool listening;
        bool dual_stack;
        bool takes_v4;
        bool takes_v6;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true, false, true, false},
        {"::1", "::1", true, false, false, true},
        {"the IPv4 wildcard", "0.0.0.0", true, false, true, false},
        {"the dual-stack IPv6 wildcard", "::", true, true, true, true},
        {"the v6-only IPv6 wildcard", "::", true, false, false, true},
        {"bound but not listening", "127.0.0.1", false, false, false, false},
    };
    const std::optional<unsigned> own = geteuid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fd socket = bound_socket(c.address, {.listening = c.listening, .dual_stack = c.dual_stack});
        const unsigned short port = local_end(socket).port();
        EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), port), c.takes_v4 ? own : std::nullopt);
        EXPECT_EQ(web::listener_owner(make_address("::1"), port), c.takes_v6 ? own : std::nullopt);
    }

    // A connection on the port is not its listener; a closed one listens no
    // more.
    Fd listener = bound_socket("127.0.0.1");
    const unsigned short port = local_end(listener).port();
    const Fd client = connected_socket(AF_INET, "127.0.0.1", port);
    const Fd ours = accepted(listener);
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), port), own);
    listener.reset();
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), port), std::nullopt);
}

// The lookups of a thread share one kept netlink socket: answers found,
// "no such socket" and listeners mixed, each must be its own request's
// answer, and no descriptor is left behind per lookup.
TEST(SocketOwner, LookupsOneAfterAnotherEachGetTheirOwnAnswer)
{
    const Fd listener = bound_socket("127.0.0.1");
    const unsigned short port = local_end(listener).port();
    const Fd client = connected_socket(AF_INET, "127.0.0.1", port);
    const Fd ours = accepted(listener);
    const tcp::endpoint peer = remote_end(ours);
    const tcp::endpoint our_end = local_end(ours);
    const unsigned short nobodys_port = [] {
        const Fd free = bound_socket("127.0.0.1", {.listening = false});
        return local_end(free).port();
    }();
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    EXPECT_EQ(web::peer_account(peer, our_end), geteuid());
    const auto before = open_descriptors();
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(web::peer_account(peer, our_end), geteuid());
        ASSERT_EQ(web::listener_owner(make_address("127.0.0.1"), nobodys_port), std::nullopt);
        ASSERT_EQ(web::listener_owner(make_address("127.0.0.1"), port), geteuid());
        ASSERT_EQ(web::peer_account(peer, {peer.address(), 1}), std::nullopt);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// A forked child that switches to the second account, makes its sockets
// with work(port), tells the parent what work returned and keeps them until
// the object goes. work: system calls only.
template <class Told>
class SecondAccountChild {
public:
    static constexpr int kCannotSwitch = 100;

    SecondAccountChild(Told (*work)(unsigned short), unsigned short port)
    {
        int told[2];
        int stop[2];
        if (pipe2(told, O_CLOEXEC) != 0)
            return;
        if (pipe2(stop, O_CLOEXEC) != 0) {
            close(told[0]);
            close(told[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(told[0]);
            close(stop[1]);
            if (!become_account(kOtherAccount))
                _exit(kCannotSwitch);
            const Told value = work(port);
            if (write(told[1], &value, sizeof value) != sizeof value)
                _exit(1);
            char byte;
            while (read(stop[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(told[1]);
        close(stop[0]);
        stop_ = stop[1];
        Told value{};
        if (pid_ > 0 && read(told[0], &value, sizeof value) == sizeof value)
            told_ = value;
        close(told[0]);
    }
    ~SecondAccountChild() { finish(); }
    SecondAccountChild(const SecondAccountChild&) = delete;
    SecondAccountChild& operator=(const SecondAccountChild&) = delete;

    // What the child told; nothing when it did not get so far.
    const std::optional<Told>& told() const { return told_; }
    // Lets the child end; its wait status.
    int finish()
    {
        if (stop_ >= 0)
            close(stop_);
        stop_ = -1;
        if (pid_ > 0)
            waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int status_ = -1;
    std::optional<Told> told_;
};

// The second account's client of the listener on port and a listener of
// its own on 127.0.0.1, by their ports (0 for one it could not make).
struct SecondAccountPorts {
    unsigned short client = 0;
    unsigned short listener = 0;
};

SecondAccountPorts second_account_client_and_listener(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    SecondAccountPorts ports;
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(client, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return ports;
    ports.client = ntohs(bound.sin_port);
    address.sin_port = 0;
    length = sizeof bound;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return ports;
    ports.listener = ntohs(bound.sin_port);
    return ports;
}

TEST(SocketOwner, ASecondAccountsConnectionAndListenerAreNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    const Fd listener = bound_socket("127.0.0.1");
    const tcp::endpoint our_listener = local_end(listener);
    SecondAccountChild<SecondAccountPorts> second(second_account_client_and_listener, our_listener.port());
    ASSERT_TRUE(second.told()) << "the second account did not start: wait status " << second.finish();
    const SecondAccountPorts ports = *second.told();
    ASSERT_NE(ports.client, 0);
    ASSERT_NE(ports.listener, 0);

    const Fd ours = accepted(listener);
    const tcp::endpoint peer = remote_end(ours);
    EXPECT_EQ(peer.port(), ports.client);
    EXPECT_EQ(web::peer_account(peer, local_end(ours)), kOtherAccount);
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), ports.listener), kOtherAccount);
    EXPECT_EQ(web::listener_owner(make_address("::1"), ports.listener), std::nullopt);
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), our_listener.port()), geteuid());

    const web::DiagAnswer answer = diag(peer, local_end(ours));
    ASSERT_TRUE(answer.socket);
    if (const std::optional<std::string> listed =
            ss("state established src " + ss_end(peer) + " dst " + ss_end(our_listener))) {
        EXPECT_EQ(field(*listed, "uid"), kOtherAccount) << *listed;
        EXPECT_EQ(field(*listed, "ino"), answer.socket->inode) << *listed;
    }
    const tcp::endpoint their_listener(make_address("127.0.0.1"), ports.listener);
    if (const std::optional<std::string> listed = ss("state listening src " + ss_end(their_listener))) {
        EXPECT_EQ(field(*listed, "uid"), kOtherAccount) << *listed;
    }
    const int status = second.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Whether this process may bind a socket to the loopback device; the
// reason when it may not.
std::optional<std::string> device_binding_refused()
{
    const Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind_to_loopback_device(probe.get()))
        return std::nullopt;
    return std::string(std::strerror(errno));
}

// Sockets bound to the loopback device take the browser's packets as
// unbound ones do: the user's own listener and the user's own client bound
// so are named as the user's, by the kernel's socket diagnostics and by its
// tables alike.
TEST(SocketOwner, SocketsBoundToTheLoopbackDeviceAreNamed)
{
    if (const std::optional<std::string> refused = device_binding_refused())
        GTEST_SKIP() << "binding to the loopback device is refused here: " << *refused;
    struct Case {
        const char* what;
        const char* listen_on;
        bool listener_on_device;
        int client_family;
        const char* connect_to;
        bool client_on_device;
    };
    const Case cases[] = {
        {"a listener on 127.0.0.1 bound to the device", "127.0.0.1", true, AF_INET, "127.0.0.1", false},
        {"a listener on ::1 bound to the device", "::1", true, AF_INET6, "::1", false},
        {"an IPv4 client bound to the device", "127.0.0.1", false, AF_INET, "127.0.0.1", true},
        {"an IPv6 client bound to the device", "::1", false, AF_INET6, "::1", true},
        {"a dual-stack client bound to the device", "127.0.0.1", false, AF_INET6, "::ffff:127.0.0.1", true},
        {"both bound to the device", "::1", true, AF_INET6, "::1", true},
    };
    const std::optional<unsigned> own = geteuid();
    for (const bool tables : {false, true}) {
        SCOPED_TRACE(tables ? "the tables" : "the socket diagnostics");
        web::setSocketTablesOnly(tables);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Fd listener = bound_socket(c.listen_on, {.on_device = c.listener_on_device});
            const unsigned short port = local_end(listener).port();
            const Fd client = connected_socket(c.client_family, c.connect_to, port, c.client_on_device);
            const Fd ours = accepted(listener);
            EXPECT_EQ(web::peer_account(remote_end(ours), local_end(ours)), own);
            EXPECT_EQ(web::listener_owner(make_address(c.listen_on), port), own);
        }
    }
    web::setSocketTablesOnly(false);
}

// The second account's listener on [::1], bound to the loopback device; its
// port, 0 when it could not listen there.
unsigned short second_account_device_listener(unsigned short)
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    const int on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 || !bind_to_loopback_device(fd) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin6_port);
}

// Another account listens on [::1]%lo of a port the user serves on
// 127.0.0.1: the browser's connections to [::1] go there, so neither
// "http://[::1]:port" nor "http://localhost:port" is the user's.
TEST(SocketOwner, ASecondAccountsListenerBoundToTheLoopbackDeviceIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    SecondAccountChild<unsigned short> second(second_account_device_listener, 0);
    ASSERT_TRUE(second.told()) << "the second account did not start: wait status " << second.finish();
    const unsigned short port = *second.told();
    if (port == 0)
        GTEST_SKIP() << "the second account may not listen on [::1] bound to the loopback device here";

    EXPECT_EQ(web::listener_owner(make_address("::1"), port), kOtherAccount);
    if (const std::optional<std::string> listed = ss("state listening src [::1]:" + std::to_string(port))) {
        EXPECT_EQ(field(*listed, "uid"), kOtherAccount) << *listed;
    }
    const Fd own = bound_socket("127.0.0.1", {}, port);
    web::KernelLoopbackOwners owners;
    EXPECT_TRUE(owners.users_own({web::LoopbackOrigin::ipv4, port}));
    EXPECT_FALSE(owners.users_own({web::LoopbackOrigin::ipv6, port}));
    EXPECT_FALSE(owners.users_own({web::LoopbackOrigin::localhost, port}));
}

// What a network namespace of a child's own gives the device test below.
enum DeviceTestExit {
    kDevicesPassed = 0,
    kNoNamespace = 10,        // no network namespace or no tap device here: skipped
    kSecondAccountFailed = 11,
    kOwnListenerFailed = 12,
    kConnectionNotTheirs = 13,
    kKernelNamedWrongly = 14,
    kTablesNamedTheUser = 15,
};

// The device of the user's listener in the test below.
constexpr char kTapDevice[] = "olvatap0";

// Makes a tap device named name, kept while fd is open. System calls only.
bool tap_device(const char* name, int& fd)
{
    fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq tap{};
    std::strncpy(tap.ifr_name, name, IFNAMSIZ - 1);
    tap.ifr_flags = IFF_TAP | IFF_NO_PI;
    return fd >= 0 && ioctl(fd, TUNSETIFF, &tap) == 0;
}

// Ends the second account's process; code.
int end_device_test(pid_t second, DeviceTestExit code)
{
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    return code;
}

// In a child with a network namespace of its own: the second account
// listens on 127.0.0.1 bound to the loopback device first, then the user on
// the same address and port bound to another device, which the kernel
// allows. The browser's connections go to the second account's; the
// tables list both alike, the user's first.
int listeners_on_two_devices()
{
    int tap = -1;
    if (!enter_own_network() || !tap_device(kTapDevice, tap))
        return kNoNamespace;
    int told[2];
    if (pipe(told) != 0)
        return kSecondAccountFailed;
    const pid_t second = fork();
    if (second == 0) {
        close(told[0]);
        sockaddr_storage at{};
        const socklen_t length = socket_address("127.0.0.1", 0, at);
        const bool switched = become_account(kOtherAccount);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t bound_length = sizeof at;
        unsigned short port = 0;
        if (switched && fd >= 0 && bind_to_loopback_device(fd) &&
            bind(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &bound_length) == 0)
            port = ntohs(reinterpret_cast<const sockaddr_in&>(at).sin_port);
        if (write(told[1], &port, sizeof port) != sizeof port)
            _exit(1);
        pause();
        _exit(0);
    }
    close(told[1]);
    unsigned short port = 0;
    const bool started = read(told[0], &port, sizeof port) == sizeof port && port != 0;
    if (!started)
        return end_device_test(second, kSecondAccountFailed);

    sockaddr_storage at{};
    const socklen_t length = socket_address("127.0.0.1", port, at);
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (own < 0 || setsockopt(own, SOL_SOCKET, SO_BINDTODEVICE, kTapDevice, sizeof kTapDevice - 1) != 0 ||
        bind(own, reinterpret_cast<const sockaddr*>(&at), length) != 0 || listen(own, 8) != 0)
        return end_device_test(second, kOwnListenerFailed);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(&at), length) != 0 ||
        accept4(own, nullptr, nullptr, SOCK_CLOEXEC) >= 0)
        return end_device_test(second, kConnectionNotTheirs);

    const auto loopback = make_address("127.0.0.1");
    web::setSocketTablesOnly(false);
    if (web::listener_owner(loopback, port) != kOtherAccount)
        return end_device_test(second, kKernelNamedWrongly);
    web::setSocketTablesOnly(true);
    if (web::listener_owner(loopback, port) == geteuid())
        return end_device_test(second, kTablesNamedTheUser);
    return end_device_test(second, kDevicesPassed);
}

// Another account's listener bound to the loopback device takes the
// browser's connections though the user listens on the same address and
// port bound to another device: the kernel's lookup names that account,
// and the tables, which cannot tell the two apart, name no one.
TEST(SocketOwner, ListenersOfTwoAccountsOnTwoDevicesAreNotTakenForTheUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace and a second account need root";
    const int code = exit_code_of_child(listeners_on_two_devices);
    if (code == kNoNamespace)
        GTEST_SKIP() << "no network namespace or tap device here";
    EXPECT_EQ(code, kDevicesPassed)
        << "11: second account, 12: own listener, 13: the connection was the user's, "
           "14: kernel lookup, 15: the tables named the user";
}

// A browser tries both loopback addresses for "localhost", [::1] first:
// such a page is the user's only where the user's account holds the port
// on both (a dual-stack listener holds both); "127.0.0.1" and "[::1]" each
// need their own address.
TEST(LoopbackOwners, APageIsTheUsersOnlyOnEveryAddressItsBrowserMayHaveUsed)
{
    struct Listener {
        const char* address;
        SocketKind kind;
    };
    const struct {
        const char* what;
        std::vector<Listener> listeners;
        bool localhost;
        bool ipv4;
        bool ipv6;
    } cases[] = {
        {"127.0.0.1 alone", {{"127.0.0.1", {}}}, false, true, false},
        {"[::1] alone", {{"::1", {}}}, false, false, true},
        {"both addresses", {{"127.0.0.1", {}}, {"::1", {}}}, true, true, true},
        {"the dual-stack wildcard", {{"::", {.dual_stack = true}}}, true, true, true},
        {"the IPv4 wildcard", {{"0.0.0.0", {}}}, false, true, false},
        {"bound, not listening", {{"127.0.0.1", {.listening = false}}}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Fd> sockets;
        unsigned short port = 0;
        for (const Listener& listener : c.listeners) {
            sockets.push_back(bound_socket(listener.address, listener.kind, port));
            port = local_end(sockets.back()).port();
        }
        web::KernelLoopbackOwners owners;
        EXPECT_EQ(owners.users_own({web::LoopbackOrigin::localhost, port}), c.localhost);
        EXPECT_EQ(owners.users_own({web::LoopbackOrigin::ipv4, port}), c.ipv4);
        EXPECT_EQ(owners.users_own({web::LoopbackOrigin::ipv6, port}), c.ipv6);
    }
}

// Makes every system call nr of this process whose first argument is first
// fail with error.
bool refuse_calls(long nr, unsigned first, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every socket(AF_NETLINK, ...) of this process fail with
// EAFNOSUPPORT, as a sandbox without netlink does.
bool refuse_netlink()
{
    return refuse_calls(SYS_socket, AF_NETLINK, EAFNOSUPPORT);
}

// In a child, so that the refusal and the decision it leads to stay there:
// exit 0 when every lookup read the tables that the test wrote.
[[noreturn]] void look_up_without_netlink(const TempDir& temp)
{
    FakePaths paths;
    paths.setProcRoot(temp.file("proc"));
    if (!refuse_netlink() || logger_init(temp.path().c_str(), "olva") != 0)
        _exit(2);
    const tcp::endpoint peer(make_address("127.0.0.1"), 53956);
    const tcp::endpoint ours(make_address("127.0.0.1"), 8054);
    for (int i = 0; i < 2; ++i)
        if (web::peer_account(peer, ours) != 4242u || web::listener_owner(make_address("127.0.0.1"), 8054) != 4243u ||
            web::listener_owner(make_address("::1"), 8054) != std::nullopt)
            _exit(1);
    _exit(0);
}

TEST(SocketOwner, WhereTheKernelRefusesNetlinkTheTablesServeAndTheLogSaysSoOnce)
{
    TempDir temp;
    std::filesystem::create_directories(temp.file("proc/net"));
    // 127.0.0.1:53956 to 127.0.0.1:8054 and the listener on 8054, as a
    // little-endian kernel writes them.
    writeFile(temp.file("proc/net/tcp"),
              "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
              "   0: 0100007F:1F76 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4243        0 100 1\n"
              "   1: 0100007F:D2C4 0100007F:1F76 01 00000000:00000000 00:00000000 00000000  4242        0 101 1\n");
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the table is written as a little-endian kernel writes it";
    const pid_t pid = fork();
    if (pid == 0)
        look_up_without_netlink(temp);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a lookup did not read the tables, 2: netlink not refused";

    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(temp.file("olva-log")))
        log += readFile(file.path());
    const std::string said = "the kernel's socket diagnostics cannot be asked (" + std::string(std::strerror(EAFNOSUPPORT)) +
                             "): the owners of connections are read from its socket tables";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once:\n" << log;
}

// The descriptors of this process's netlink sockets. System calls only.
std::set<int> netlink_descriptors()
{
    std::set<int> out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        int domain = 0;
        socklen_t length = sizeof domain;
        if (fd != dirfd(dir) && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_NETLINK)
            out.insert(fd);
    }
    closedir(dir);
    return out;
}

// In a child, whose lookups are its own: exit 0 when the kept netlink
// socket stays after "no such socket" and is closed after an exchange that
// failed otherwise.
[[noreturn]] void fail_an_exchange()
{
    const web::SocketEnd nowhere = web::socket_end({make_address("127.0.0.1"), 1});
    const web::SocketEnd anyone = web::socket_end({make_address("0.0.0.0"), 0});
    const std::set<int> before = netlink_descriptors();
    if (web::diag_lookup(nowhere, anyone).error != ENOENT)
        _exit(2);
    std::set<int> kept = netlink_descriptors();
    for (const int fd : before)
        kept.erase(fd);
    if (kept.size() != 1)
        _exit(3);
    const int fd = *kept.begin();
    if (web::diag_lookup(nowhere, anyone).error != ENOENT || fcntl(fd, F_GETFD) < 0)
        _exit(4);
    if (!refuse_calls(SYS_sendto, static_cast<unsigned>(fd), EIO) || web::diag_lookup(nowhere, anyone).error != EIO)
        _exit(5);
    _exit(fcntl(fd, F_GETFD) < 0 && errno == EBADF ? 0 : 1);
}

// The kept netlink socket of a thread serves lookup after lookup while the
// kernel answers, "no such socket" included; after any other failure it
// may hold a stale answer, and goes.
TEST(SocketOwner, AFailedExchangeDropsTheKeptSocket)
{
    const pid_t pid = fork();
    if (pid == 0)
        fail_an_exchange();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the socket was kept after the failure, 2: no ENOENT, 3: no socket "
                                         "of the child's own, 4: not kept after ENOENT, 5: the failure not seen";
}

// Crafted answers held against the reply reader, as the kernel would send
// them for request sequence 7 and as it never would.
constexpr unsigned kSequence = 7;

struct CraftedAnswer {
    nlmsghdr header;
    inet_diag_msg message;
};

// The kernel's answer for a listener on 127.0.0.1:8054 of uid 1000.
CraftedAnswer listener_answer()
{
    CraftedAnswer answer{};
    answer.header.nlmsg_len = sizeof answer;
    answer.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    answer.header.nlmsg_seq = kSequence;
    answer.message.idiag_family = AF_INET;
    answer.message.idiag_state = web::kTcpListen;
    answer.message.id.idiag_sport = htons(8054);
    inet_pton(AF_INET, "127.0.0.1", answer.message.id.idiag_src);
    answer.message.idiag_uid = 1000;
    answer.message.idiag_inode = 4321;
    return answer;
}

// The kernel's answer for a connection [::1]:40000 to [::1]:8054 of uid 1001.
CraftedAnswer connection_answer()
{
    CraftedAnswer answer = listener_answer();
    answer.message.idiag_family = AF_INET6;
    answer.message.idiag_state = 1;
    answer.message.id.idiag_sport = htons(40000);
    answer.message.id.idiag_dport = htons(8054);
    inet_pton(AF_INET6, "::1", answer.message.id.idiag_src);
    inet_pton(AF_INET6, "::1", answer.message.id.idiag_dst);
    answer.message.idiag_uid = 1001;
    return answer;
}

// NLMSG_ERROR carrying error (a negative errno, or 0 for an
// acknowledgement).
std::vector<unsigned char> error_answer(int error, std::size_t length = NLMSG_LENGTH(sizeof(nlmsgerr)))
{
    struct {
        nlmsghdr header;
        nlmsgerr body;
    } answer{};
    answer.header.nlmsg_len = static_cast<unsigned>(length);
    answer.header.nlmsg_type = NLMSG_ERROR;
    answer.header.nlmsg_seq = kSequence;
    answer.body.error = error;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&answer);
    return {bytes, bytes + std::min(length, sizeof answer)};
}

std::vector<unsigned char> bytes_of(const CraftedAnswer& answer, std::size_t size = sizeof(CraftedAnswer))
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&answer);
    return {bytes, bytes + size};
}

template <class Change>
CraftedAnswer changed(CraftedAnswer answer, Change change)
{
    change(answer);
    return answer;
}

TEST(DiagReply, OnlyTheKernelsAnswerToThisRequestNamesASocket)
{
    web::SocketRow listener;
    listener.local = web::socket_end({make_address("127.0.0.1"), 8054});
    listener.remote = web::socket_end({make_address("0.0.0.0"), 0});
    listener.state = web::kTcpListen;
    listener.uid = 1000;
    listener.inode = 4321;
    web::SocketRow connection;
    connection.local = web::socket_end({make_address("::1"), 40000});
    connection.remote = web::socket_end({make_address("::1"), 8054});
    connection.state = 1;
    connection.uid = 1001;
    connection.inode = 4321;

    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        std::optional<web::SocketRow> socket;
        int error;
    } cases[] = {
        {"an IPv4 listener", bytes_of(listener_answer()), listener, 0},
        {"an IPv6 connection", bytes_of(connection_answer()), connection, 0},
        {"attributes after the message", [] {
             std::vector<unsigned char> bytes = bytes_of(listener_answer());
             bytes.resize(bytes.size() + 8, 0);
             reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = static_cast<unsigned>(bytes.size());
             return bytes;
         }(), listener, 0},
        {"another request's answer",
         bytes_of(changed(listener_answer(), [](CraftedAnswer& a) { a.header.nlmsg_seq = kSequence - 1; })),
         std::nullopt, EBADMSG},
        {"no such socket", error_answer(-ENOENT), std::nullopt, ENOENT},
        {"an error of another kind", error_answer(-EACCES), std::nullopt, EACCES},
        {"an acknowledgement, never asked for", error_answer(0), std::nullopt, EBADMSG},
        {"an error cut short", error_answer(-EACCES, NLMSG_LENGTH(sizeof(int))), std::nullopt, EBADMSG},
        {"an error beyond every errno", error_answer(-100000), std::nullopt, EBADMSG},
        {"the end of a dump",
         bytes_of(changed(listener_answer(), [](CraftedAnswer& a) { a.header.nlmsg_type = NLMSG_DONE; })),
         std::nullopt, EBADMSG},
        {"another message type",
         bytes_of(changed(listener_answer(), [](CraftedAnswer& a) { a.header.nlmsg_type = SOCK_DIAG_BY_FAMILY + 1; })),
         std::nullopt, EBADMSG},
        {"another family",
         bytes_of(changed(listener_answer(), [](CraftedAnswer& a) { a.message.idiag_family = AF_UNIX; })),
         std::nullopt, EBADMSG},
        {"fewer bytes than the header says", bytes_of(listener_answer(), sizeof(CraftedAnswer) - 1), std::nullopt,
         EBADMSG},
        {"a header that says less than a message",
         bytes_of(changed(listener_answer(), [](CraftedAnswer& a) { a.header.nlmsg_len = NLMSG_LENGTH(8); })),
         std::nullopt, EBADMSG},
        {"less than a header", bytes_of(listener_answer(), sizeof(nlmsghdr) - 1), std::nullopt, EBADMSG},
        {"nothing", {}, std::nullopt, EBADMSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From a buffer with nothing past its end: a read beyond it shows
        // under the address sanitizer.
        std::vector<unsigned char> exact(c.bytes);
        const web::DiagAnswer answer = web::read_diag_reply(exact.data(), exact.size(), kSequence);
        EXPECT_EQ(answer.error, c.error) << std::strerror(answer.error);
        ASSERT_EQ(answer.socket.has_value(), c.socket.has_value());
        if (c.socket) {
            EXPECT_EQ(answer.socket->local, c.socket->local);
            EXPECT_EQ(answer.socket->remote, c.socket->remote);
            EXPECT_EQ(answer.socket->state, c.socket->state);
            EXPECT_EQ(answer.socket->uid, c.socket->uid);
            EXPECT_EQ(answer.socket->inode, c.socket->inode);
        }
    }
}

}  // namespace
}  // namespace olva_test
