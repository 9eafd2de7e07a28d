// The cost of a fresh HTTP request (a new connection each time, a small
// static file) to the running web service with about 100 and with about
// 20 000 TCP sockets open on the machine, side by side: the service asks
// who owns each connection's other end before it reads anything, and that
// must not cost more with every socket of the machine. Then the user's
// requests while another account (uid 65534, which needs root) holds
// 10 000 idle loopback connections of its own and opens and closes
// connections to the service as fast as it can. Last, the user's requests
// while processes of another account open connections in batches to both
// loopback addresses and reset them, beside a plain listener of one thread
// under the same flood (plain_listener.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/connection_flood.h"
#include "support/other_account.h"
#include "support/temp_dir.h"
#include "plain_listener.h"
#include "service_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFewPairs = 50;        // about 100 sockets
constexpr int kManyPairs = 10'000;   // about 20 000 sockets
constexpr int kRequests = 400;
constexpr double kTargetRatio = 1.5;
constexpr int kFloodPairs = 10'000;  // the other account's idle connections
constexpr int kFlooders = 4;         // processes of the other account opening connections
constexpr int kFloodRequests = 200;
constexpr auto kFloodRequestPause = std::chrono::milliseconds(10);
constexpr auto kFloodTime = std::chrono::seconds(30);  // at most, however slow the requests are
constexpr double kTargetFloodMaxMs = 50;
// The flood in batches (support/connection_flood.h): its processes.
constexpr int kBatchFlooders = 6;
constexpr int kBatchFloodRequests = 500;
constexpr auto kBatchFloodTime = std::chrono::seconds(20);  // at most, for each listener
constexpr double kTargetPlainRatio = 3;
// The user's requests come from here, so that the plain listener can tell
// them from the flood without asking anyone.
constexpr in_addr_t kUserAddress = 0x0200007f;  // 127.0.0.2 in network order
constexpr int kRequestTimeoutMs = 5'000;
constexpr int kFloodConnectTimeoutMs = 1'000;
// Pairs held by one process: two descriptors each, within the usual
// descriptor limit, which a container may not let even root raise.
constexpr int kPairsPerHolder = 4'000;

constexpr char kRequest[] = "GET /bench.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
constexpr char kReplyStart[] = "HTTP/1.1 200 ";

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket whose connect gives up after timeout_ms, as when the listener's
// queue is full and the kernel drops the handshake.
int tcp_socket(int timeout_ms)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool connect_to(int fd, unsigned short port)
{
    const sockaddr_in address = loopback(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Binds fd to the user's address, the source of the user's requests while
// the plain listener is compared.
bool from_user_address(int fd)
{
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = kUserAddress;
    return bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
}

// One fresh request: connect (from the user's address with
// user_address), ask, read to the end. Its time in milliseconds; nothing
// when it failed or took longer than the time-out.
std::optional<double> fresh_request(unsigned short port, bool user_address)
{
    const Clock::time_point start = Clock::now();
    const int fd = tcp_socket(kRequestTimeoutMs);
    bool ok = fd >= 0 && (!user_address || from_user_address(fd)) && connect_to(fd, port) &&
              send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) > 0;
    std::string reply;
    while (ok) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kRequestTimeoutMs) != 1) {
            ok = false;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        reply.append(buffer, n);
    }
    if (fd >= 0)
        close(fd);
    if (!ok || !reply.starts_with(kReplyStart))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens pairs loopback connections, both ends held by this process, on a
// listener of its own; false when the descriptors ran out.
bool hold_connections(int pairs)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, 16) != 0)
        return false;
    for (int i = 0; i < pairs; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || !connect_to(client, ntohs(address.sin_port)) || accept(listener, nullptr, nullptr) < 0)
            return false;
    }
    return true;
}

// Opens and closes connections to the port until stop_in reads its end;
// the number opened.
long flood(unsigned short port, int stop_in)
{
    long opened = 0;
    for (;;) {
        pollfd p{stop_in, POLLIN, 0};
        if (opened % 64 == 0 && poll(&p, 1, 0) != 0)
            return opened;
        const int fd = tcp_socket(kFloodConnectTimeoutMs);
        if (fd < 0)
            continue;
        if (connect_to(fd, port))
            ++opened;
        close(fd);
    }
}

// Closes every descriptor but the standard ones and these two, so that no
// child holds another child's stop pipe open.
void keep_only(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    close_range(3, a - 1, 0);
    close_range(a + 1, b - 1, 0);
    close_range(b + 1, ~0U, 0);
}

// A child process that does its work, tells the parent it is ready by one
// byte (then a number: what its work counted, when it ends), and ends when
// the parent closes the stop pipe. System calls only in the child.
class Child {
public:
    enum class Work { hold, flood, flood_in_batches };

    Child(Work work, int amount, bool as_other_account, unsigned short port)
    {
        int ready_pipe[2];
        int stop_pipe[2];
        if (pipe(ready_pipe) != 0 || pipe(stop_pipe) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            keep_only(ready_pipe[1], stop_pipe[0]);
            if (as_other_account && !olva_test::become_account(olva_test::kOtherAccount))
                _exit(1);
            if (work == Work::hold && !hold_connections(amount))
                _exit(1);
            const char ready = 1;
            if (write(ready_pipe[1], &ready, 1) != 1)
                _exit(1);
            long count = 0;
            if (work == Work::flood)
                count = flood(port, stop_pipe[0]);
            else if (work == Work::flood_in_batches)
                count = olva_test::flood_in_batches(port, stop_pipe[0]);
            else
                while (read(stop_pipe[0], &count, 1) > 0) {
                }
            (void)!write(ready_pipe[1], &count, sizeof count);
            _exit(0);
        }
        close(ready_pipe[1]);
        close(stop_pipe[0]);
        ready_ = ready_pipe[0];
        stop_ = stop_pipe[1];
        char ready = 0;
        started_ = pid_ > 0 && read(ready_, &ready, 1) == 1;
    }

    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }

    // Ends the child; what its work counted.
    long stop()
    {
        long count = 0;
        if (stop_ >= 0) {
            close(stop_);
            stop_ = -1;
            if (read(ready_, &count, sizeof count) != sizeof count)
                count = 0;
            close(ready_);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        return count;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

// "TCP: inuse N ..." of /proc/net/sockstat and sockstat6 together: the
// machine's TCP sockets.
long tcp_sockets_in_use()
{
    long total = 0;
    for (const char* name : {"/proc/net/sockstat", "/proc/net/sockstat6"}) {
        std::FILE* file = std::fopen(name, "r");
        if (!file)
            continue;
        char line[256];
        long in_use = 0;
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "TCP: inuse %ld", &in_use) == 1 || std::sscanf(line, "TCP6: inuse %ld", &in_use) == 1)
                total += in_use;
        std::fclose(file);
    }
    return total;
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
    int answered = 0;
    int failed = 0;
    long sockets = 0;
};

Figures figures_of(std::vector<double> times, int failed, long sockets)
{
    Figures f;
    f.answered = static_cast<int>(times.size());
    f.failed = failed;
    f.sockets = sockets;
    if (times.empty())
        return f;
    std::sort(times.begin(), times.end());
    f.median = times[times.size() / 2];
    f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    f.max = times.back();
    return f;
}

// Fresh requests one after another, pause between them, until there were
// requests of them or the time is out.
Figures measure(unsigned short port, int requests, std::chrono::milliseconds pause,
                Clock::duration time = Clock::duration::max(), bool user_address = false)
{
    std::vector<double> times;
    int failed = 0;
    long sockets = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < requests && Clock::now() - start < time; ++i) {
        if (i == 0)
            sockets = tcp_sockets_in_use();
        if (const std::optional<double> ms = fresh_request(port, user_address))
            times.push_back(*ms);
        else
            ++failed;
        if (pause.count() > 0)
            usleep(static_cast<useconds_t>(std::chrono::microseconds(pause).count()));
    }
    return figures_of(std::move(times), failed, sockets);
}

// Processes that hold pairs connections between them; empty when one
// could not.
std::vector<std::unique_ptr<Child>> hold(int pairs, bool as_other_account)
{
    std::vector<std::unique_ptr<Child>> holders;
    for (int held = 0; held < pairs; held += kPairsPerHolder) {
        holders.push_back(std::make_unique<Child>(Child::Work::hold, std::min(kPairsPerHolder, pairs - held),
                                                  as_other_account, 0));
        if (!holders.back()->started())
            return {};
    }
    return holders;
}

std::optional<Figures> with_sockets_held(unsigned short port, int pairs)
{
    const std::vector<std::unique_ptr<Child>> holders = hold(pairs, false);
    if (holders.empty())
        return std::nullopt;
    return measure(port, kRequests, std::chrono::milliseconds(0));
}

void flood_figures(unsigned short port)
{
    if (geteuid() != 0) {
        std::printf("flood by another account: skipped (switching to uid %u needs root)\n", olva_test::kOtherAccount);
        return;
    }
    const std::vector<std::unique_ptr<Child>> holders = hold(kFloodPairs, true);
    if (holders.empty()) {
        std::printf("flood by another account: skipped (uid %u could not hold %d connections)\n", olva_test::kOtherAccount,
                    kFloodPairs);
        return;
    }
    std::vector<std::unique_ptr<Child>> flooders;
    for (int i = 0; i < kFlooders; ++i)
        flooders.push_back(std::make_unique<Child>(Child::Work::flood, 0, true, port));
    const Clock::time_point start = Clock::now();
    const Figures during = measure(port, kFloodRequests, kFloodRequestPause, kFloodTime);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long opened = 0;
    for (const std::unique_ptr<Child>& flooder : flooders)
        opened += flooder->stop();
    std::printf("flood by uid %u (%d idle connections held, %d processes, %.0f connections/s to the service, "
                "%ld TCP sockets):\n",
                olva_test::kOtherAccount, kFloodPairs, kFlooders, opened / seconds, during.sockets);
    std::printf("  the user's fresh request: median %.3f ms, p99 %.3f ms, max %.3f ms (target under %.0f ms), "
                "%d answered, %d failed or not answered within %d ms\n",
                during.median, during.p99, during.max, kTargetFloodMaxMs, during.answered, during.failed,
                kRequestTimeoutMs);
    std::printf("  %s\n", during.max < kTargetFloodMaxMs && during.failed == 0 ? "within target" : "over target");
}

// The user's requests to port while kBatchFlooders processes of the other
// account flood it in batches; the connections opened per second in rate.
Figures under_batch_flood(unsigned short port, double& rate)
{
    std::vector<std::unique_ptr<Child>> flooders;
    for (int i = 0; i < kBatchFlooders; ++i)
        flooders.push_back(std::make_unique<Child>(Child::Work::flood_in_batches, 0, true, port));
    const Clock::time_point start = Clock::now();
    const Figures during = measure(port, kBatchFloodRequests, kFloodRequestPause, kBatchFloodTime, true);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long opened = 0;
    for (const std::unique_ptr<Child>& flooder : flooders)
        opened += flooder->stop();
    rate = opened / seconds;
    return during;
}

void batch_flood_figures(unsigned short port)
{
    if (geteuid() != 0) {
        std::printf("batch flood by another account: skipped (switching to uid %u needs root)\n",
                    olva_test::kOtherAccount);
        return;
    }
    const olva_bench::PlainListener plain(kUserAddress);
    if (plain.port() == 0) {
        std::printf("batch flood by another account: skipped (no plain listener)\n");
        return;
    }
    double service_rate = 0;
    double plain_rate = 0;
    const Figures service = under_batch_flood(port, service_rate);
    const Figures reference = under_batch_flood(plain.port(), plain_rate);
    std::printf("flood by uid %u in batches (%d processes, %d non-blocking connections to 127.0.0.1 and [::1] "
                "each, reset after %d ms), the user's fresh request:\n",
                olva_test::kOtherAccount, kBatchFlooders, olva_test::kFloodBatch, olva_test::kFloodBatchPauseMs);
    for (const auto& [what, f, rate] :
         {std::tuple{"service", service, service_rate}, std::tuple{"plain listener", reference, plain_rate}})
        std::printf("  %-14s median %.3f ms, p99 %.3f ms, max %.3f ms, %d answered, %d failed "
                    "(%.0f connections/s opened)\n",
                    what, f.median, f.p99, f.max, f.answered, f.failed, rate);
    const bool within = service.answered > 0 && reference.answered > 0 &&
                        service.median <= kTargetPlainRatio * reference.median &&
                        service.p99 <= kTargetPlainRatio * reference.p99;
    std::printf("  service / plain listener: median %.2f, p99 %.2f (target within %.0fx): %s\n",
                service.median / reference.median, service.p99 / reference.p99, kTargetPlainRatio,
                within ? "within target" : "over target");
}

}  // namespace

int main()
{
    // Each figure as soon as it is known: the flood may take a while.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const olva_test::TempDir app_dir;
    olva_bench::ServiceProcess service(app_dir);
    if (!service.running()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    olva_test::writeFile(app_dir.file("webroot/bench.txt"), "a small static file\n");
    const unsigned short port = service.port();

    const std::optional<Figures> few = with_sockets_held(port, kFewPairs);
    const std::optional<Figures> many = with_sockets_held(port, kManyPairs);
    if (!few || !many) {
        std::fprintf(stderr, "cannot hold the connections\n");
        return 1;
    }
    std::printf("fresh request (new connection, GET of a static file), %d each:\n", kRequests);
    for (const auto& [what, f] : {std::pair{"few sockets", *few}, std::pair{"many sockets", *many}})
        std::printf("  %-12s %6ld TCP sockets: median %.3f ms, p99 %.3f ms, %d failed\n", what, f.sockets, f.median,
                    f.p99, f.failed);
    const double ratio = many->median / few->median;
    std::printf("  median with many / with few: %.2f (target at most %.1f): %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "within target" : "over target");

    flood_figures(port);
    batch_flood_figures(port);
    return 0;
}
