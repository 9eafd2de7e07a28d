// Owners of real sockets of this machine asked of the kernel over netlink
// socket diagnostics: connections over IPv4, IPv6 and from a dual-stack
// client to an IPv4 listener, a client already closed, listeners on each
// loopback and wildcard address, and a second account (uid 65534, which
// needs root) checked against iproute2's ss, which we did not write. And a
// process whose netlink sockets are refused, which reads the tables.
#include "ukit/socket_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "base/logger.h"
#include "support/fake_paths.h"
#include "support/other_account.h"
#include "support/temp_dir.h"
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

// A socket bound to address on a free port; listening unless told not to.
// An IPv6 one is v6-only unless dual_stack.
Fd bound_socket(const char* address, bool listening = true, bool dual_stack = false)
{
    sockaddr_storage at{};
    const socklen_t length = socket_address(address, 0, at);
    Fd fd(socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int v6_only = dual_stack ? 0 : 1;
    if (at.ss_family == AF_INET6)
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    if (fd.get() < 0 || bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), length) != 0 ||
        (listening && listen(fd.get(), 8) != 0))
        ADD_FAILURE() << address << ": " << std::strerror(errno);
    return fd;
}

Fd connected_socket(int family, const char* address, unsigned short port)
{
    sockaddr_storage to{};
    const socklen_t length = socket_address(address, port, to);
    Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0)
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
        const Fd socket = bound_socket(c.address, c.listening, c.dual_stack);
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
        const Fd free = bound_socket("127.0.0.1", false);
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

// The second account's client and listener, told to the parent by their
// ports; system calls only, in a forked child.
struct SecondAccountPorts {
    unsigned short client = 0;
    unsigned short listener = 0;
};

[[noreturn]] void run_second_account(unsigned short port, int ports_out, int stop_in)
{
    if (!become_account(kOtherAccount))
        _exit(1);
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
        _exit(2);
    ports.client = ntohs(bound.sin_port);
    address.sin_port = 0;
    length = sizeof bound;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        _exit(3);
    ports.listener = ntohs(bound.sin_port);
    if (write(ports_out, &ports, sizeof ports) != sizeof ports)
        _exit(4);
    char byte;
    while (read(stop_in, &byte, 1) > 0) {
    }
    _exit(0);
}

TEST(SocketOwner, ASecondAccountsConnectionAndListenerAreNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    const Fd listener = bound_socket("127.0.0.1");
    const tcp::endpoint our_listener = local_end(listener);
    int ports_pipe[2];
    int stop_pipe[2];
    ASSERT_EQ(pipe2(ports_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stop_pipe, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ports_pipe[0]);
        close(stop_pipe[1]);
        run_second_account(our_listener.port(), ports_pipe[1], stop_pipe[0]);
    }
    close(ports_pipe[1]);
    close(stop_pipe[0]);
    SecondAccountPorts ports;
    const bool told = read(ports_pipe[0], &ports, sizeof ports) == sizeof ports;
    close(ports_pipe[0]);
    if (told) {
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
    }
    close(stop_pipe[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(told) << "the second account did not start: exit " << WEXITSTATUS(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Makes every socket(AF_NETLINK, ...) of this process fail with
// EAFNOSUPPORT, as a sandbox without netlink does.
bool refuse_netlink()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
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

}  // namespace
}  // namespace olva_test
