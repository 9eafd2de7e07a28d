// Connections from other accounts of the machine, plain and TLS: closed
// before anything is read, logged once with the account's uid, while the
// service's own account is served, during a flood of them too. Once with a
// second account for real (a child process that switches to uid 65534,
// which needs root), and once with socket tables the test writes under a
// /proc root of its own, which the service reads where the kernel's socket
// diagnostics cannot be asked. And a start that fails on a taken port names
// the account that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/busy_port.h"
#include "support/connection_flood.h"
#include "support/other_account.h"
#include "support/own_network.h"
#include "support/socket_tables_only.h"
#include "support/web_fixture.h"

namespace olva_test {
namespace {

constexpr int kReadTimeoutMs = static_cast<int>(kWait.count());
constexpr int kConnectFailed = -1;
constexpr int kNoEnd = -2;
// A child's exit status when it could not become the other account.
constexpr int kCannotSwitch = 100;

constexpr char kRequest[] =
    "POST /getLog HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Connects fd to the service's port, sends the request and reads until the
// service ends the connection. The bytes received before the end, at most
// size of them kept in reply; kConnectFailed, or kNoEnd when the service
// neither answered to the end nor closed in time. System calls only: a
// forked child of this threaded process runs it.
int exchange(int fd, unsigned short port, char* reply, std::size_t size)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return kConnectFailed;
    // A connection closed before this is written may refuse it: that is
    // the refusal, seen by the read below.
    (void)!send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    int received = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReadTimeoutMs) != 1)
            return kNoEnd;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return received;
        if (n < 0)
            return kNoEnd;
        const std::size_t at = std::min<std::size_t>(received, size);
        const std::size_t kept = std::min<std::size_t>(n, size - at);
        std::copy(buffer, buffer + kept, reply + at);
        received += static_cast<int>(n);
    }
}

int tcp_socket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A socket bound to 127.0.0.1 on a free port, so that a table row can name
// it before it connects.
int bound_socket(unsigned short& port)
{
    const int fd = tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no socket bound: " << std::strerror(errno);
    port = ntohs(address.sin_port);
    return fd;
}

// A row of /proc/net/tcp for 127.0.0.1:from to 127.0.0.1:to, as a
// little-endian kernel writes it.
std::string tcp_row(unsigned short from, unsigned short to, unsigned uid)
{
    char row[160];
    std::snprintf(row, sizeof row,
                  "   1: 0100007F:%04X 0100007F:%04X 01 00000000:00000000 00:00000000 00000000 %5u        0 4711 1\n",
                  from, to, uid);
    return row;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class OtherAccounts : public WebServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    bool tls() const { return GetParam(); }

    void start_service()
    {
        if (tls())
            start_tls();
        else
            start();
    }

    // One request of the service's own account, over the listener's kind.
    HttpResult own_request() const
    {
        ClientOptions options = client_options();
        options.target = "/getLog";
        options.tls = tls();
        options.ca_file = app_dir_ + "/tls.pem";
        return http_request(options, "POST");
    }

    // The exit status of a child that becomes the other account and runs
    // exchange(): the bytes it received (0-99), kCannotSwitch, or 101 and
    // 102 for kConnectFailed and kNoEnd.
    int exchange_as_other_account()
    {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!become_account(kOtherAccount))
                _exit(kCannotSwitch);
            char reply[1];
            const int received = exchange(tcp_socket(), port_, reply, sizeof reply);
            _exit(received == kConnectFailed ? 101 : received == kNoEnd ? 102 : std::min(received, 99));
        }
        EXPECT_GT(pid, 0) << std::strerror(errno);
        if (pid <= 0)
            return -1;
        int status = 0;
        if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kWait + kWait,
                        kProcessLookPause)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_P(OtherAccounts, AnotherAccountIsClosedBeforeAnyReplyAndTheUsersOwnIsServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    ASSERT_NO_FATAL_FAILURE(start_service());
    if (IsSkipped())
        return;
    // Twice: each connection is closed, the account is logged once.
    EXPECT_EQ(exchange_as_other_account(), 0) << "the other account got a reply";
    EXPECT_EQ(exchange_as_other_account(), 0) << "the other account got a reply";
    EXPECT_TRUE(wait_for_log("refused: it belongs to uid 65534, not to this service's uid 0"));
    EXPECT_EQ(count_of(log_text(), "uid 65534"), 1u);

    const HttpResult own = own_request();
    EXPECT_EQ(own.status, 200) << own.error;
    EXPECT_NE(own.body.find("\"code\":"), std::string::npos) << own.body;
}

// The tables decide, so the test runs without root: a row that gives the
// connection's far end to another uid refuses it, one that gives it to ours
// lets it in.
TEST_P(OtherAccounts, TheSocketTableRowDecidesWhoIsServed)
{
    ASSERT_NO_FATAL_FAILURE(start_service());
    if (IsSkipped())
        return;
    const SocketTablesOnly tables_only;
    paths_.setProcRoot(temp_.file("proc"));
    std::filesystem::create_directories(temp_.file("proc/net"));
    const unsigned own_uid = geteuid();
    const unsigned other_uid = own_uid + 4242;

    unsigned short from = 0;
    const int refused = bound_socket(from);
    writeFile(temp_.file("proc/net/tcp"), tcp_row(from, port_, other_uid));
    char reply[512] = {};
    EXPECT_EQ(exchange(refused, port_, reply, sizeof reply), 0) << reply;
    close(refused);
    EXPECT_TRUE(wait_for_log(" connection from 127.0.0.1:" + std::to_string(from) + " refused: it belongs to uid " +
                             std::to_string(other_uid) + ", not to this service's uid " + std::to_string(own_uid)));

    if (!tls()) {
        const int served = bound_socket(from);
        writeFile(temp_.file("proc/net/tcp"), tcp_row(from, port_, own_uid));
        const int received = exchange(served, port_, reply, sizeof reply - 1);
        close(served);
        EXPECT_GT(received, 0);
        EXPECT_TRUE(std::string(reply).starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    }
}

TEST_P(OtherAccounts, AConnectionOfNoKnownAccountIsRefusedAndLoggedOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_service());
    if (IsSkipped())
        return;
    // No tables under this root: no owner can be found.
    const SocketTablesOnly tables_only;
    paths_.setProcRoot(temp_.file("proc"));
    for (int i = 0; i < 3; ++i) {
        const int fd = tcp_socket();
        char reply[512] = {};
        EXPECT_EQ(exchange(fd, port_, reply, sizeof reply), 0) << reply;
        close(fd);
    }
    EXPECT_EQ(own_request().status, 0);
    EXPECT_TRUE(wait_for_log("refused: the account at its other end cannot be found"));
    EXPECT_EQ(count_of(log_text(), "cannot be found"), 1u);
}

// A socket of the other account listening on a loopback address, held by a
// child process that switched to it, until the object goes.
class OtherAccountListener {
public:
    // port 0 takes a free one.
    OtherAccountListener(bool ipv6, unsigned short port)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            unsigned short bound = 0;
            if (become_account(kOtherAccount))
                listen_on_loopback(ipv6, port, bound);
            (void)!write(ready[1], &bound, sizeof bound);
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (pid_ < 0 || read(ready[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        close(ready[0]);
    }
    ~OtherAccountListener()
    {
        if (hold_ >= 0)
            close(hold_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    OtherAccountListener(const OtherAccountListener&) = delete;
    OtherAccountListener& operator=(const OtherAccountListener&) = delete;
    // The port it listens on, 0 when it does not.
    unsigned short port() const { return port_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    unsigned short port_ = 0;
};

// A page is the user's only when the program serving its loopback port runs
// as the user: another account's page on 127.0.0.1, or on [::1] of a port
// the user serves on 127.0.0.1, could otherwise drive the service and have
// it upload the user's recordings to that account.
TEST_P(OtherAccounts, APageServedByAnotherAccountOnTheLoopbackIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    ASSERT_NO_FATAL_FAILURE(start_service());
    if (IsSkipped())
        return;
    const auto allowed = [&](const std::string& origin) {
        SCOPED_TRACE(origin);
        ClientOptions options = client_options();
        options.tls = tls();
        options.ca_file = app_dir_ + "/tls.pem";
        options.origin = origin;
        const bool ws = WsClient::connect(options) != nullptr;
        options.target = "/getRecordCount";
        const int status = http_request(options, "POST", "{}").status;
        EXPECT_EQ(ws, status == 200) << status;
        return ws;
    };
    const OtherAccountListener others(false, 0);
    ASSERT_NE(others.port(), 0) << "the other account could not listen";
    const std::string other_port = std::to_string(others.port());
    EXPECT_FALSE(allowed("http://127.0.0.1:" + other_port));
    EXPECT_FALSE(allowed("http://localhost:" + other_port));
    EXPECT_TRUE(wait_for_log(" refused a page of origin (http://127.0.0.1:" + other_port +
                             "): no program of this account listens on its port"));

    const BusyPort own;
    const std::string own_port = std::to_string(own.port());
    EXPECT_TRUE(allowed("http://127.0.0.1:" + own_port));
    EXPECT_FALSE(allowed("http://localhost:" + own_port)) << "[::1] is free: anyone's when the page loaded";
    EXPECT_FALSE(allowed("http://[::1]:" + own_port)) << "nobody listens there";

    // The other account takes [::1] of the user's port: "localhost" may
    // reach either program, so it is the user's no more.
    const OtherAccountListener beside(true, own.port());
    if (beside.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_TRUE(allowed("http://127.0.0.1:" + own_port));
    EXPECT_FALSE(allowed("http://localhost:" + own_port));
    EXPECT_FALSE(allowed("http://[::1]:" + own_port));
    EXPECT_TRUE(allowed("http://[::1]:" + std::to_string(port_))) << "the service's own port";
}

// How the child of the test below ends.
enum LoopbackAtStartExit {
    kOwnPortRefused = 0,
    kNoNamespace = 10,  // no network namespace of its own, or no IPv6 there: skipped
    kNotStartedOnIpv4Alone = 11,
    kNoOtherListener = 12,
    kOwnPageRefused = 13,
    kOtherAccountsPageAllowed = 14,
};

// Writes value to the loopback's switch of IPv6 in this process's network
// namespace.
bool set_ipv6_disabled(const char* value)
{
    const int fd = open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, value, 1) == 1;
    if (fd >= 0)
        close(fd);
    return written;
}

// Lets every account listen on ports from first on, in this process's
// network namespace.
bool set_unprivileged_ports_from(const std::string& first)
{
    const int fd = open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
    if (fd >= 0)
        close(fd);
    return written;
}

class LoopbackAtStart : public WebServiceTest {
protected:
    // In a child with a network namespace of its own, where any account
    // may listen on port 80: the service starts on port (0: a free one)
    // while the loopback has no IPv6, then [::1] comes back and the other
    // account listens there on the service's port.
    LoopbackAtStartExit other_account_on_ipv6_later(unsigned short port)
    {
        if (!enter_own_network() || !set_ipv6_disabled("1") || !set_unprivileged_ports_from("80"))
            return kNoNamespace;
        start("HttpPort=" + std::to_string(port) + "\n");
        if (port_ == 0 || !wait_for_log("listening on 127.0.0.1 only"))
            return kNotStartedOnIpv4Alone;
        if (!set_ipv6_disabled("0"))
            return kNoNamespace;
        const OtherAccountListener other(true, port_);
        if (other.port() != port_)
            return kNoOtherListener;
        const auto status_for = [&](const std::string& origin) {
            ClientOptions options = client_options();
            options.origin = origin;
            options.target = "/getRecordCount";
            return http_request(options, "POST", "{}").status;
        };
        const std::string with_port = ":" + std::to_string(port_);
        if (status_for("http://127.0.0.1" + with_port) != 200)
            return kOwnPageRefused;
        if (status_for("http://localhost" + with_port) != 403 || status_for("http://[::1]" + with_port) != 403)
            return kOtherAccountsPageAllowed;
        // The other account's page, come back to 127.0.0.1 as a browser
        // does where [::1] does not answer, asks without an Origin; on
        // http's own port its Host names none.
        const auto same_origin_status = [&](const std::string& host) {
            ClientOptions options = client_options();
            options.host = host;
            options.headers["Sec-Fetch-Site"] = "same-origin";
            options.target = "/getRecordCount";
            return http_request(options, "POST", "{}").status;
        };
        std::vector<std::string> ports{with_port};
        if (port_ == 80)
            ports.emplace_back();
        for (const std::string& each : ports) {
            if (same_origin_status("127.0.0.1" + each) != 200)
                return kOwnPageRefused;
            if (same_origin_status("localhost" + each) != 403 || same_origin_status("[::1]" + each) != 403)
                return kOtherAccountsPageAllowed;
        }
        return kOwnPortRefused;
    }
};

// A service that found no IPv6 loopback at its start listens on 127.0.0.1
// alone. Once the loopback has [::1] again, another account may listen
// there on the service's port, and a browser's "localhost" of that port
// tries that account's program first: such a page is not the service's
// own because the port is. Also on http's own port, where other accounts
// may listen as well as the service.
TEST_F(LoopbackAtStart, AnotherAccountOnIpv6OfTheServicesPortDoesNotServeItsPages)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace and a second account need root";
    for (const unsigned short port : {0, 80}) {
        SCOPED_TRACE(port);
        const int code = exit_code_of_child([this, port] {
            const LoopbackAtStartExit code = other_account_on_ipv6_later(port);
            uWebMgr.close_uWeb();
            return static_cast<int>(code);
        });
        if (code == kNoNamespace)
            GTEST_SKIP() << "no network namespace of its own with IPv6 here";
        EXPECT_EQ(code, kOwnPortRefused)
            << "11: did not start on 127.0.0.1 alone, 12: the other account did not listen on [::1], "
               "13: the service's own page was refused, 14: the other account's page was allowed";
    }
}

INSTANTIATE_TEST_SUITE_P(Listeners, OtherAccounts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace olva_test

namespace olva_test {
namespace {

// The user database's name of uid, as the start's error names it.
std::string name_of_account(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry && entry->pw_name ? entry->pw_name : "";
}

// A port taken on either loopback address fails the start, and the log
// (the message box's text as well) names the account that holds it, as
// the kernel tells: the user learns whose program is in the way.
class TakenPorts : public WebServiceTest {
protected:
    struct Case {
        const char* what;
        bool ipv6;
    };
    static constexpr Case kCases[] = {{"127.0.0.1", false}, {"[::1]", true}};

    // The start on port fails, and its log line reads "<what>:<port>:
    // Address already in use" and then holder.
    void expect_failed_start(const Case& c, unsigned short port, const std::string& holder)
    {
        writeFile(app_dir_ + "/config.ini", "[CONFIG]\nHttpPort=" + std::to_string(port) + "\n");
        EXPECT_EQ(uWebMgr.init_uWeb(options_), 1);
        EXPECT_FALSE(uWebMgr.is_running());
        EXPECT_EQ(uWebMgr.close_uWeb(), 0);
        const std::string line = std::string(" ") + c.what + ":" + std::to_string(port) +
                                 ": Address already in use" + holder + "\n";
        EXPECT_NE(log_text().find(line), std::string::npos) << line << log_text();
    }
};

TEST_F(TakenPorts, TheFailedStartNamesTheServicesOwnAccountHoldingThePort)
{
    const std::string holder =
        " (held by account " + name_of_account(geteuid()) + ", uid " + std::to_string(geteuid()) + ")";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.ipv6 && !have_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback";
        const BusyPort taken(c.ipv6);
        expect_failed_start(c, taken.port(), holder);
    }
}

TEST_F(TakenPorts, TheFailedStartNamesAnotherAccountHoldingThePort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    const std::string holder = " (held by account nobody, uid " + std::to_string(kOtherAccount) + ")";
    ASSERT_EQ(name_of_account(kOtherAccount), "nobody");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.ipv6 && !have_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback";
        const OtherAccountListener taken(c.ipv6, 0);
        ASSERT_NE(taken.port(), 0) << "the other account could not listen";
        expect_failed_start(c, taken.port(), holder);
    }
}

// No socket tables under this root: the holder cannot be found, and the
// text says so.
TEST_F(TakenPorts, AHolderThatCannotBeFoundIsSaidSo)
{
    const SocketTablesOnly tables_only;
    paths_.setProcRoot(temp_.file("proc"));
    const BusyPort taken(false);
    expect_failed_start(kCases[0], taken.port(), " (held by an account that cannot be found)");
}

// Processes of the other account that flood a loopback port with
// connections (support/connection_flood.h) until the object goes.
class ForeignFlood {
public:
    ForeignFlood(unsigned short port, int processes)
    {
        for (int i = 0; i < processes; ++i) {
            int ready[2], stop[2];
            if (pipe(ready) != 0 || pipe(stop) != 0)
                return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                close(stop[1]);
                if (become_account(kOtherAccount))
                    flood_in_batches(port, stop[0], ready[1]);
                _exit(0);
            }
            close(ready[1]);
            close(stop[0]);
            children_.push_back({pid, stop[1]});
            char byte = 0;
            const bool flooding = pid > 0 && read(ready[0], &byte, 1) == 1;
            close(ready[0]);
            if (!flooding)
                return;
        }
        flooding_ = true;
    }
    ~ForeignFlood()
    {
        for (const auto& [pid, stop] : children_)
            close(stop);
        for (const auto& [pid, stop] : children_)
            if (pid > 0)
                waitpid(pid, nullptr, 0);
    }
    ForeignFlood(const ForeignFlood&) = delete;
    ForeignFlood& operator=(const ForeignFlood&) = delete;

    bool flooding() const { return flooding_; }

private:
    std::vector<std::pair<pid_t, int>> children_;  // each child and its stop pipe
    bool flooding_ = false;
};

using AnotherAccountsFlood = WebServiceTest;

// The other account's connections are refused as fast as they come, apart
// from the web thread, so the user's fresh requests are all answered, none
// held up for long.
TEST_F(AnotherAccountsFlood, DoesNotHoldUpTheUsersRequests)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root";
    constexpr int kFlooders = 3;
    constexpr int kRequests = 40;
    // Generous, for a loaded machine where even a plain listener's queue
    // may overflow under such a flood and a handshake be sent again (after
    // one second, then two more): a request held up longer waited for
    // the refusals.
    constexpr auto kHeldUp = std::chrono::seconds(5);
    writeFile(app_dir_ + "/webroot/a.txt", "hello");
    start();
    const ForeignFlood flood(port_, kFlooders);
    ASSERT_TRUE(flood.flooding());
    ClientOptions options = client_options();
    options.target = "/a.txt";
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < kRequests; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        const HttpResult result = http_request(options);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - begin);
        EXPECT_EQ(result.body, "hello") << i << ": " << result.error;
    }
    EXPECT_LT(slowest, kHeldUp) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    EXPECT_TRUE(wait_for_log("refused: it belongs to uid 65534"));
}

}  // namespace
}  // namespace olva_test
