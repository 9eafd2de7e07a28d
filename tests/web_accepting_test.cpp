// The accepting thread and the web server's side of it: the service's own
// connections are handed over with their peer, a failed accept is logged
// and tried again after a pause, the thread ends at once when it is
// stopped (connections waiting or not), a hand-over that throws costs its
// connection alone, a connection handed to a web thread that never takes it
// is closed, refusing goes on while the web thread is busy, the connections
// waiting for it count against the limit, and the server listens again on
// the port it has just left.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/logger.h"
#include "support/busy_port.h"
#include "support/eventually.h"
#include "support/fake_paths.h"
#include "support/socket_tables_only.h"
#include "support/temp_dir.h"
#include "support/thread_count.h"
#include "support/web_client.h"
#include "ukit/accept_thread.h"
#include "ukit/http_util.h"
#include "ukit/web_server.h"

namespace olva_test::accepting {
namespace {

using tcp = boost::asio::ip::tcp;

// [::1] or 127.0.0.1.
boost::asio::ip::address loopback(bool ipv6)
{
    if (ipv6)
        return boost::asio::ip::address_v6::loopback();
    return boost::asio::ip::address_v4::loopback();
}

// A loopback listening socket, non-blocking as the accepting thread needs
// it, closed with the object.
class Listening {
public:
    explicit Listening(bool ipv6)
    {
        unsigned short port = 0;
        fd_ = listen_on_loopback(ipv6, 0, port);
        // Room for every client of a test, as the service's listener has.
        if (fd_ >= 0 && (listen(fd_, SOMAXCONN) != 0 || fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0))
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        local_ = {loopback(ipv6), port};
    }
    ~Listening()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    web::ListeningSocket socket() const { return {fd_, local_}; }
    // Whether a connection waits to be accepted.
    bool connection_waiting() const
    {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    tcp::endpoint local_;
};

// A client socket connected to endpoint, closed with the object.
class Client {
public:
    // With connect_now false, the socket is made and connect() connects.
    explicit Client(const tcp::endpoint& to, bool connect_now = true) : to_(to)
    {
        fd_ = socket(to.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect_now)
            connect();
    }
    bool connect()
    {
        connected_ = fd_ >= 0 && ::connect(fd_, to_.data(), static_cast<socklen_t>(to_.size())) == 0;
        return connected_;
    }
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    tcp::endpoint local() const
    {
        tcp::endpoint end;
        socklen_t length = static_cast<socklen_t>(end.capacity());
        getsockname(fd_, end.data(), &length);
        end.resize(length);
        return end;
    }
    // Whether the server ended the connection (closed or reset) in time.
    bool ended() const
    {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(kWait.count())) != 1)
            return false;
        char byte;
        const ssize_t n = read(fd_, &byte, 1);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    bool send(const std::string& bytes) const
    {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The bytes that arrive first, up to size of them.
    std::string receive(std::size_t size) const
    {
        std::string bytes(size, '\0');
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(kWait.count())) != 1)
            return {};
        const ssize_t n = read(fd_, bytes.data(), size);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

private:
    tcp::endpoint to_;
    int fd_ = -1;
    bool connected_ = false;
};

// What an accepting thread handed over.
class Handed {
public:
    web::AcceptThread::HandOver hand_over()
    {
        return [this](web::AcceptedSocket accepted) {
            std::lock_guard lock(mutex_);
            sockets_.push_back(std::move(accepted));
        };
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return sockets_.size();
    }
    // The descriptor and peer of the i-th socket handed over.
    std::pair<int, tcp::endpoint> at(std::size_t i) const
    {
        std::lock_guard lock(mutex_);
        return {sockets_.at(i).native_handle(), sockets_.at(i).peer()};
    }

private:
    mutable std::mutex mutex_;
    std::vector<web::AcceptedSocket> sockets_;  // guarded by mutex_
};

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(AcceptThread, HandsOverTheOwnAccountsConnectionsWithTheirPeer)
{
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
        if (ipv6 && !have_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback";
        const Listening listening(ipv6);
        Handed handed;
        web::AcceptThread thread({listening.socket()}, handed.hand_over());
        ASSERT_TRUE(thread.started());
        const Client client(listening.socket().local);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(eventually([&] { return handed.count() == 1; }));
        const auto [fd, peer] = handed.at(0);
        EXPECT_EQ(peer, client.local());
        // The descriptor is the connection itself.
        ASSERT_EQ(send(fd, "ping", 4, MSG_NOSIGNAL), 4);
        EXPECT_EQ(client.receive(4), "ping");
    }
}

// Stopped while clients keep connecting, the thread ends without taking
// what waits; a connection made after that waits for nobody.
TEST(AcceptThread, StopEndsTheThreadAtOnceWhileConnectionsWait)
{
    constexpr int kClients = 100;
    const Listening listening(false);
    Handed handed;
    auto thread = std::make_unique<web::AcceptThread>(std::vector{listening.socket()}, handed.hand_over());
    ASSERT_TRUE(thread->started());
    // Counted with the thread running: a sanitizer may start a thread of
    // its own beside the first one the test starts.
    const std::size_t threads = thread_count();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Client>(listening.socket().local));
    thread->stop();
    EXPECT_EQ(thread_count(), threads - 1);
    const std::size_t taken = handed.count();

    const Client late(listening.socket().local);
    ASSERT_TRUE(late.connected());
    EXPECT_TRUE(listening.connection_waiting());
    EXPECT_EQ(handed.count(), taken);
    thread.reset();
    EXPECT_EQ(thread_count(), threads - 1);
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// With no descriptor left, accepting fails: logged, tried again after a
// pause (not at once, over and over), and the connection is taken once a
// descriptor is free.
TEST(AcceptThread, AFailedAcceptIsLoggedAndTriedAgainAfterAPause)
{
    const TempDir dir;
    ASSERT_EQ(logger_init(dir.path().c_str(), "olva"), 0);
    logger(-1, "test", "", "start");
    const auto log_file = std::filesystem::directory_iterator(dir.file("olva-log"))->path();
    // The log's growth is watched through a descriptor opened now: nothing
    // can be opened while none is left.
    const int log_fd = open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    const auto log_size = [&] {
        struct stat status{};
        fstat(log_fd, &status);
        return status.st_size;
    };

    const Listening listening(false);
    Handed handed;
    web::AcceptThread thread({listening.socket()}, handed.hand_over());
    ASSERT_TRUE(thread.started());
    // The first connection opens what the thread keeps (its kernel lookup)
    // while descriptors are still free.
    const Client first(listening.socket().local);
    ASSERT_TRUE(eventually([&] { return handed.count() == 1; }));

    Client second(listening.socket().local, false);
    const off_t before = log_size();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The lowest free descriptor is taken and none above it may be opened.
    const int placeholder = dup(0);
    ASSERT_GE(placeholder, 0);
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(placeholder) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const auto start = std::chrono::steady_clock::now();
    const bool connected = second.connect();
    const bool failed = eventually([&] { return log_size() > before; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    close(placeholder);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(failed) << "no failure logged";
    EXPECT_TRUE(eventually([&] { return handed.count() == 2; }));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    thread.stop();
    close(log_fd);
    logger_close();

    const std::string text = readFile(log_file.string());
    const std::size_t failures = count_of(text, " accept: Too many open files");
    EXPECT_GE(failures, 1u) << text;
    // One try in each pause of 100 ms, give or take the first.
    EXPECT_LE(failures, static_cast<std::size_t>(waited.count() / 100 + 2)) << text;
}

// A hand-over that throws (no memory left to queue the connection, say)
// costs that connection alone: it is closed and the thread goes on to the
// next one.
TEST(AcceptThread, AHandOverThatThrowsClosesThatConnectionAndGoesOn)
{
    const Listening listening(false);
    Handed handed;
    std::atomic<bool> thrown{false};
    const web::AcceptThread::HandOver keep = handed.hand_over();
    web::AcceptThread thread({listening.socket()}, [&](web::AcceptedSocket accepted) {
        if (!thrown.exchange(true))
            throw std::bad_alloc();
        keep(std::move(accepted));
    });
    ASSERT_TRUE(thread.started());
    const Client first(listening.socket().local);
    ASSERT_TRUE(first.connected());
    EXPECT_TRUE(first.ended());
    const Client second(listening.socket().local);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(eventually([&] { return handed.count() == 1; }));
    EXPECT_EQ(handed.at(0).second, second.local());
    EXPECT_TRUE(thrown.load());
}

// Answers every HTTP request with "served"; nothing else is asked here.
class ServingEvents final : public web::WebEvents {
public:
    bool on_ws_upgrade(const web::HttpRequest&) override { return false; }
    void on_refused_host(const std::string&, std::string_view) override {}
    web::HttpResponse on_http_request(const web::HttpRequest& req) override
    {
        return web::text_reply(web::http::status::ok, "served", req.version(), req.keep_alive());
    }
    const std::string& frame_ancestors() const override { return frame_ancestors_; }
    void on_ws_open(const std::shared_ptr<web::WsConnection>&) override {}
    void on_ws_frame(const std::shared_ptr<web::WsConnection>&, std::string_view) override {}
    void on_ws_close(const std::shared_ptr<web::WsConnection>&) override {}

private:
    const std::string frame_ancestors_ = "'self'";
};

std::string served_body(const char* address, unsigned short port)
{
    ClientOptions options;
    options.address = address;
    options.port = port;
    return http_request(options).body;
}

// The io_context run by a thread of the test, as the web thread runs it.
class RunningContext {
public:
    RunningContext() : thread_([this] { ioc_.run(); }) {}
    ~RunningContext()
    {
        work_.reset();
        ioc_.stop();
        thread_.join();
    }
    RunningContext(const RunningContext&) = delete;
    RunningContext& operator=(const RunningContext&) = delete;
    boost::asio::io_context& ioc() { return ioc_; }

private:
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
    std::thread thread_;
};

// Holds the web thread in one handler until released, or until the object
// goes.
class BusyWebThread {
public:
    explicit BusyWebThread(boost::asio::io_context& ioc)
    {
        boost::asio::post(ioc, [state = state_] {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return !state->busy; });
        });
    }
    ~BusyWebThread() { release(); }
    BusyWebThread(const BusyWebThread&) = delete;
    BusyWebThread& operator=(const BusyWebThread&) = delete;

    void release()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->busy = false;
        }
        state_->changed.notify_all();
    }

private:
    // Shared with the handler, which may run after the object has gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool busy = true;  // guarded by mutex
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(WebServerAccepting, ListensAgainOnThePortItLeftAndItsThreadEndsWithClose)
{
    RunningContext context;
    ServingEvents events;
    web::WebServer server(context.ioc(), events);
    const std::size_t threads = thread_count();
    std::string error;
    ASSERT_TRUE(server.listen(0, nullptr, error)) << error;
    const unsigned short port = server.port();
    EXPECT_EQ(thread_count(), threads + 1);
    EXPECT_EQ(served_body("127.0.0.1", port), "served");

    server.close();
    EXPECT_EQ(thread_count(), threads);
    EXPECT_FALSE(tcp_connects("127.0.0.1", port));

    ASSERT_TRUE(server.listen(port, nullptr, error)) << error;
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(served_body("127.0.0.1", port), "served");
    if (have_ipv6_loopback()) {
        EXPECT_EQ(served_body("::1", port), "served");
    }
}

// A web thread that has stopped never takes what was handed to it: the
// connections end with its io_context, none is left open.
TEST(WebServerAccepting, ConnectionsHandedToAnIoContextNeverRunAreClosedWithIt)
{
    constexpr int kClients = 20;
    std::vector<std::unique_ptr<Client>> clients;
    {
        boost::asio::io_context ioc;
        ServingEvents events;
        web::WebServer server(ioc, events);
        std::string error;
        ASSERT_TRUE(server.listen(0, nullptr, error)) << error;
        const std::size_t descriptors = open_descriptors();
        const bool ipv6 = have_ipv6_loopback();
        for (int i = 0; i < kClients; ++i) {
            const bool six = ipv6 && i % 2 == 1;
            clients.push_back(std::make_unique<Client>(tcp::endpoint{loopback(six), server.port()}));
            ASSERT_TRUE(clients.back()->connected());
        }
        // The clients' own descriptors, and the accepted ends once handed.
        EXPECT_TRUE(eventually([&] { return open_descriptors() >= descriptors + 2 * kClients; }));
        server.close();
    }
    for (const auto& client : clients)
        EXPECT_TRUE(client->ended());
}

// Refusing takes nothing of the web thread: while it is busy, a
// connection of no known account (no socket tables under this /proc root)
// is reset all the same, on both addresses.
TEST(WebServerAccepting, RefusesWhileTheWebThreadIsBusy)
{
    const TempDir dir;
    FakePaths paths;
    paths.setProcRoot(dir.file("proc"));
    const SocketTablesOnly tables_only;
    RunningContext context;
    ServingEvents events;
    web::WebServer server(context.ioc(), events);
    std::string error;
    ASSERT_TRUE(server.listen(0, nullptr, error)) << error;

    const BusyWebThread busy(context.ioc());
    for (const bool ipv6 : {false, true}) {
        if (ipv6 && !have_ipv6_loopback())
            continue;
        SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
        const Client refused(tcp::endpoint{loopback(ipv6), server.port()});
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.ended());
    }
}

// The connections accepted while the web thread is busy count against the
// limit before it takes them: those beyond it are closed at once instead of
// holding a descriptor each, and every slot comes back once the clients go.
TEST(WebServerAccepting, ConnectionsWaitingForTheWebThreadCountAgainstTheLimit)
{
    RunningContext context;
    ServingEvents events;
    web::WebServer server(context.ioc(), events);
    std::string error;
    ASSERT_TRUE(server.listen(0, nullptr, error)) << error;
    const tcp::endpoint to{boost::asio::ip::address_v4::loopback(), server.port()};
    // Counted once a request has opened what the accepting thread keeps.
    ASSERT_EQ(served_body("127.0.0.1", server.port()), "served");
    const std::size_t descriptors = open_descriptors();

    BusyWebThread busy(context.ioc());
    std::vector<std::unique_ptr<Client>> waiting;
    for (std::size_t i = 0; i < web::kMaxConnections; ++i) {
        waiting.push_back(std::make_unique<Client>(to));
        ASSERT_TRUE(waiting.back()->connected()) << i;
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Client beyond(to);
        ASSERT_TRUE(beyond.connected());
        EXPECT_TRUE(beyond.ended());
    }
    // The clients' own descriptors, and an accepted end for each.
    EXPECT_LE(open_descriptors(), descriptors + 2 * web::kMaxConnections);

    busy.release();
    waiting.clear();
    EXPECT_TRUE(eventually([&] { return served_body("127.0.0.1", server.port()) == "served"; }));
}

// Up to count connections of the user, each served and kept open; fewer
// where the next one was refused.
std::vector<std::unique_ptr<Client>> kept_open(std::size_t count, const tcp::endpoint& to)
{
    std::vector<std::unique_ptr<Client>> open;
    while (open.size() < count) {
        auto client = std::make_unique<Client>(to);
        if (!client->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
            client->receive(4096).find("served") == std::string::npos)
            break;
        open.push_back(std::move(client));
    }
    return open;
}

// Connections that come and go, taken while the web thread is busy (they
// leave before it serves them, or are refused beyond the limit) and while
// it is free, from several threads at once: once they are gone, every slot
// is back, no more and no fewer.
TEST(WebServerAccepting, EverySlotComesBackAfterConnectionsComeAndGo)
{
    RunningContext context;
    ServingEvents events;
    web::WebServer server(context.ioc(), events);
    std::string error;
    ASSERT_TRUE(server.listen(0, nullptr, error)) << error;
    const tcp::endpoint to{boost::asio::ip::address_v4::loopback(), server.port()};
    {
        BusyWebThread busy(context.ioc());
        std::vector<std::unique_ptr<Client>> leaving;
        for (std::size_t i = 0; i < web::kMaxConnections + 16; ++i)
            leaving.push_back(std::make_unique<Client>(to));
        ASSERT_TRUE(leaving.back()->connected());
        EXPECT_TRUE(leaving.back()->ended()) << "beyond the limit";
    }
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                served_body("127.0.0.1", to.port());
        });
    for (std::thread& each : churn)
        each.join();

    // The clients of an earlier try leave as the web thread gets to them.
    std::vector<std::unique_ptr<Client>> full;
    EXPECT_TRUE(eventually([&] {
        full.clear();
        full = kept_open(web::kMaxConnections, to);
        return full.size() == web::kMaxConnections;
    })) << full.size() << " kept open";
    EXPECT_EQ(served_body("127.0.0.1", to.port()), "") << "one more than the limit";
}

}  // namespace
}  // namespace olva_test::accepting
