// The web service's start and stop, "config.ini", the listener's security
// rules, TLS, static files and the system sleep check, over the fake device
// library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/base_ini.h"
#include "support/busy_port.h"
#include "support/fake_clock.h"
#include "support/web_fixture.h"

namespace olva_test {
namespace {

std::string config_value(const std::string& config, const char* key)
{
    char value[INI_VALUE_SIZE] = {};
    if (readStringValue("CONFIG", key, value, config.c_str()) != 0)
        return "(missing)";
    std::string text = value;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string first_non_loopback_ipv4()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (const ifaddrs* item = list; item && found.empty(); item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// Connections left open and idle, as a hostile local process would.
class IdleConnections {
public:
    ~IdleConnections()
    {
        while (close_one()) {
        }
    }
    bool open(unsigned short port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        fds_.push_back(fd);
        return true;
    }
    bool close_one()
    {
        if (fds_.empty())
            return false;
        close(fds_.back());
        fds_.pop_back();
        return true;
    }

private:
    std::vector<int> fds_;
};

// How often part stands in text.
std::size_t times_in(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

using WebService = WebServiceTest;

TEST_F(WebService, FirstStartCompletesConfigAndCountsTheRun)
{
    start("keep_only_conncet=-1\n");
    const std::string config = app_dir_ + "/config.ini";
    const std::pair<const char*, const char*> written[] = {
        {"HttpPort", "0"},
        {"enable_ring_buzzer", "0"},
        {"keep_only_conncet", "1"},
        {"Autorun", "1"},
        {"pop_state_tip", "1"},
        {"ssl", "0"},
        {"enable_open_url", "0"},
        {"url", "http://127.0.0.1/upload"},
        {"ssl_cert_filename", "server.pem"},
        {"ssl_key_filename", "server.key"},
        {"allowed_origins", ""},
        {"system_run_count", "1"},
    };
    for (const auto& [key, value] : written)
        EXPECT_EQ(config_value(config, key), value) << key;
    EXPECT_EQ(uWebMgr.get_system_work_runcount(), 0);
    EXPECT_EQ(uWebMgr.work_path(), app_dir_ + "/");
    EXPECT_EQ(uWebMgr.app_path(), app_dir_ + "/");
    EXPECT_EQ(std::filesystem::current_path().string(), app_dir_);

    // The library log goes to the work directory, then the library opens.
    const auto calls = olva_fake::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "olva_open_logfileEx(" + app_dir_ + "/)");
    EXPECT_EQ(calls[1].text, "olva_open");
    EXPECT_TRUE(olva_fake::is_open());
    EXPECT_NE(log_text().find("-- olva websockect server built on"), std::string::npos);
    EXPECT_NE(log_text().find(" ssl cert filename:server.pem, key filename:server.key"),
              std::string::npos);

    uWebMgr.close_uWeb();
    ASSERT_EQ(uWebMgr.init_uWeb(options_), 0);
    EXPECT_EQ(uWebMgr.get_system_work_runcount(), 2);
    EXPECT_EQ(config_value(config, "system_run_count"), "2");
}

// The run counter near the largest int: it stops there instead of wrapping
// round to a negative count (an overflow the sanitizer build stops at).
TEST_F(WebService, RunCountStopsAtTheLargestInt)
{
    const struct {
        const char* stored;
        int member;
        const char* written;
    } cases[] = {
        {"2147483646", 2147483647, "2147483647"},
        {"2147483647", 2147483647, "2147483647"},
        {"99999999999", 2147483647, "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        start(std::string("system_run_count=") + c.stored + "\n");
        EXPECT_EQ(uWebMgr.get_system_work_runcount(), c.member);
        EXPECT_EQ(config_value(app_dir_ + "/config.ini", "system_run_count"), c.written);
        uWebMgr.close_uWeb();
    }
}

TEST_F(WebService, DefaultPortIs8054)
{
    if (tcp_connects("127.0.0.1", 8054))
        GTEST_SKIP() << "port 8054 is in use on this machine";
    writeFile(app_dir_ + "/config.ini", "");
    ASSERT_EQ(uWebMgr.init_uWeb(options_), 0);
    EXPECT_EQ(uWebMgr.http_port(), 8054);
    EXPECT_EQ(config_value(app_dir_ + "/config.ini", "HttpPort"), "8054");
}

TEST_F(WebService, InstalledProgramKeepsItsDataInTheHomeDirectory)
{
    const std::string exe_dir = temp_.file("opt/apps/olva/bin");
    const std::string home = temp_.file("home/user");
    std::filesystem::create_directories(exe_dir);
    std::filesystem::create_directories(home);
    options_.exe_dir = exe_dir;
    options_.login = "user";
    options_.home_dir = home;
    app_dir_ = exe_dir;
    start();
    EXPECT_EQ(uWebMgr.work_path(), home + "/uWebWorkDir/");
    EXPECT_EQ(uWebMgr.app_path(), exe_dir + "/");
    EXPECT_TRUE(std::filesystem::is_directory(home + "/uWebWorkDir/olva-log"));
    EXPECT_EQ(config_value(exe_dir + "/config.ini", "system_run_count"), "1");

    auto client = WsClient::connect(client_options());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->read(), "{\"event\":\"joined\",\"OS\":\"linux\",\"path\":\"" + home +
                                  "/uWebWorkDir/\"}");
}

// An installed program's directory that the user cannot write: the INI
// files are kept in the work directory, seeded once from the installed
// copies, which stay as they were.
TEST_F(WebService, UnwritableProgramDirectoryKeepsTheSettingsInTheWorkDirectory)
{
    const std::string exe_dir = temp_.file("usr/share/olva");
    const std::string home = temp_.file("home/user");
    std::filesystem::create_directories(exe_dir);
    std::filesystem::create_directories(home);
    const std::string installed_config = "[CONFIG]\nHttpPort=0\nAutorun=0\n";
    const std::string installed_olva = "[device]\nhang_voltage=7\n";
    writeFile(exe_dir + "/config.ini", installed_config);
    writeFile(exe_dir + "/olva.ini", installed_olva);
    options_.exe_dir = exe_dir;
    options_.login = "user";
    options_.home_dir = home;
    options_.app_dir_writable = false;
    app_dir_ = exe_dir;

    ASSERT_EQ(uWebMgr.init_uWeb(options_), 0);
    port_ = uWebMgr.http_port();
    const std::string kept = home + "/uWebWorkDir/";
    EXPECT_EQ(uWebMgr.settings_path(), kept);
    EXPECT_EQ(uWebMgr.app_path(), exe_dir + "/");
    EXPECT_EQ(config_value(kept + "config.ini", "system_run_count"), "1");
    EXPECT_EQ(config_value(kept + "config.ini", "Autorun"), "0");
    EXPECT_EQ(readFile(exe_dir + "/config.ini"), installed_config);

    // The settings routes read and write the kept files.
    const HttpResult config = request("/GetConfigParam", "");
    EXPECT_NE(config.body.find("\"hang_voltage\":\t7"), std::string::npos) << config.body;
    EXPECT_NE(request("/SetBaseConfigParam", "{\"pop_state_tip\":0}").body.find("success"),
              std::string::npos);
    EXPECT_EQ(config_value(kept + "config.ini", "pop_state_tip"), "0");
    EXPECT_NE(request("/SetVoltageConfigParam", "{\"hook_off_voltage\":21}").body.find("success"),
              std::string::npos);
    EXPECT_EQ(readIntValue("device", "hook_off_voltage", (kept + "olva.ini").c_str()), 21);

    // A second start counts on in the kept file and seeds nothing again.
    uWebMgr.close_uWeb();
    writeFile(exe_dir + "/config.ini", "[CONFIG]\nHttpPort=0\nsystem_run_count=40\n");
    ASSERT_EQ(uWebMgr.init_uWeb(options_), 0);
    EXPECT_EQ(uWebMgr.get_system_work_runcount(), 2);
    EXPECT_EQ(config_value(kept + "config.ini", "system_run_count"), "2");
    EXPECT_EQ(config_value(kept + "config.ini", "pop_state_tip"), "0");
    EXPECT_EQ(readFile(exe_dir + "/olva.ini"), installed_olva);
    EXPECT_EQ(log_text().find("IniWriteValue err"), std::string::npos);
}

TEST_F(WebService, PortInUseReportsAndFails)
{
    BusyPort busy;
    writeFile(app_dir_ + "/config.ini", "[CONFIG]\nHttpPort=" + std::to_string(busy.port()) + "\n");
    EXPECT_EQ(uWebMgr.init_uWeb(options_), 1);
    EXPECT_FALSE(uWebMgr.is_running());
    EXPECT_EQ(uWebMgr.get_system_work_runcount(), 0);
    EXPECT_EQ(config_value(app_dir_ + "/config.ini", "system_run_count"), "(missing)");
    EXPECT_FALSE(olva_fake::was_called("olva_open"));
    const std::vector<std::string> expected_box = {
        "USB电话盒子Kit|不能打开网络端口" + std::to_string(busy.port()) +
        ",运行失败;\r\n如果软件已经运行了，不能重复打开"};
    EXPECT_EQ(tray_.message_boxes(), expected_box);
    EXPECT_NE(log_text().find("Failed to create listener"), std::string::npos);

    EXPECT_EQ(uWebMgr.close_uWeb(), 0);
    EXPECT_FALSE(olva_fake::was_called("olva_close"));
}

// A start after an earlier one in the same process begins from a clean
// state: a start that fails reports what a failing first start reports, and
// the next good one sees no line of the earlier run.
TEST_F(WebService, AStartAfterAnEarlierOneInTheProcessBeginsAfresh)
{
    start("system_run_count=5\n");
    ASSERT_EQ(uWebMgr.get_system_work_runcount(), 6);
    auto client = connect();
    ASSERT_TRUE(client);
    raise(257, 1);
    ASSERT_EQ(client->read(), "{\"event\":\"plugin\",\"handle\":257}");
    client.reset();
    uWebMgr.close_uWeb();
    const std::string config = app_dir_ + "/config.ini";
    ASSERT_EQ(config_value(config, "system_run_count"), "6");

    {
        BusyPort busy;
        writeFile(config, "[CONFIG]\nHttpPort=" + std::to_string(busy.port()) + "\nsystem_run_count=1\n");
        const std::size_t calls = olva_fake::calls().size();
        EXPECT_EQ(uWebMgr.init_uWeb(options_), 1);
        EXPECT_FALSE(uWebMgr.is_running());
        EXPECT_EQ(uWebMgr.get_system_work_runcount(), 0);
        EXPECT_EQ(uWebMgr.http_port(), 0);
        EXPECT_EQ(config_value(config, "system_run_count"), "1");
        EXPECT_EQ(olva_fake::calls().size(), calls) << "the library was touched";
        EXPECT_EQ(tray_.message_boxes().size(), 1u);
        EXPECT_EQ(uWebMgr.close_uWeb(), 0);
    }

    start("system_run_count=1\n");
    EXPECT_EQ(uWebMgr.get_system_work_runcount(), 2);
    client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(getinfo(*client), "{\"event\":\"getinfo\",\"workpath\":\"" + app_dir_ + "/\",\"channels\":[]}");
}

TEST_F(WebService, RunsWithoutDevicesWhenTheLibraryFailsToOpen)
{
    olva_fake::set_result("olva_open", -5);
    start();
    EXPECT_TRUE(uWebMgr.is_running());
    EXPECT_FALSE(olva_fake::is_open());
    EXPECT_NE(log_text().find("  start open usb device failed"), std::string::npos);
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(getinfo(*client),
              "{\"event\":\"getinfo\",\"workpath\":\"" + app_dir_ + "/\",\"channels\":[]}");
}

TEST_F(WebService, CloseStopsTheWebThreadBeforeClosingTheLibrary)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    raise(257, 1);
    ASSERT_EQ(client->read(), "{\"event\":\"plugin\",\"handle\":257}");

    // An event raised while the library closes must find the web thread
    // gone: its follow-up would otherwise call into a closing library.
    std::thread::id closing_thread;
    olva_fake::set_close_hook([&] {
        closing_thread = std::this_thread::get_id();
        EXPECT_TRUE(olva_fake::raise(257, 16, 40));
    });
    EXPECT_EQ(uWebMgr.close_uWeb(), 0);
    EXPECT_EQ(closing_thread, std::this_thread::get_id());
    EXPECT_FALSE(olva_fake::was_called("olva_stop_read_line_voltage(257)"));
    EXPECT_FALSE(client->read(std::chrono::milliseconds(0)).has_value());

    std::vector<std::string> order;
    for (const auto& call : olva_fake::calls())
        order.push_back(call.text);
    const auto close = std::find(order.begin(), order.end(), "olva_close");
    ASSERT_NE(close, order.end());
    ASSERT_NE(close + 1, order.end());
    EXPECT_EQ(*(close + 1), "olva_close_logfile");
    EXPECT_TRUE(client->wait_closed());
    EXPECT_FALSE(tcp_connects("127.0.0.1", port_));
    EXPECT_EQ(uWebMgr.close_uWeb(), 0);
}

TEST_F(WebService, RefusesForeignHostHeaders)
{
    start();
    writeFile(app_dir_ + "/webroot/a.txt", "hello");
    const std::pair<std::string, int> cases[] = {
        {"localhost:" + std::to_string(port_), 200},
        {"127.0.0.1:" + std::to_string(port_), 200},
        {"[::1]:" + std::to_string(port_), 200},
        {"localhost", 200},
        {"evil.example", 403},
        {"evil.example:" + std::to_string(port_), 403},
        {"localhost.evil.example:" + std::to_string(port_), 403},
    };
    for (const auto& [host, status] : cases) {
        ClientOptions options = client_options();
        options.host = host;
        options.target = "/a.txt";
        const HttpResult result = http_request(options);
        EXPECT_EQ(result.status, status) << host << " " << result.error;
        EXPECT_EQ(result.body == "hello", status == 200) << host;

        int ws_status = 0;
        std::string error;
        auto client = WsClient::connect(options, &error, &ws_status);
        EXPECT_EQ(client != nullptr, status == 200) << host << " " << error;
        if (!client) {
            EXPECT_EQ(ws_status, 403) << host;
        }
    }

    // HTTP/1.0 allows a request without Host; it is refused too.
    const std::string reply = raw_exchange(client_options(), "GET /a.txt HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 403")) << reply;
    EXPECT_NE(log_text().find("refused request from 127.0.0.1:"), std::string::npos);
}

// A page retrying a refused Host, or trying many, cannot fill the day's
// log: each host is logged once, however often it comes back.
TEST_F(WebService, EachRefusedHostIsLoggedOnce)
{
    start();
    const std::string hosts[] = {"evil.example", "rebound.example:" + std::to_string(port_), "10.0.0.1"};
    for (int i = 0; i < 300; ++i) {
        ClientOptions options = client_options();
        options.host = hosts[i % 3];
        options.target = "/doc/index.html";
        ASSERT_EQ(http_request(options).status, 403) << options.host;
    }
    const std::string log = log_text();
    std::size_t lines = 0;
    for (std::size_t at = log.find(" refused request from "); at != std::string::npos;
         at = log.find(" refused request from ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;
    EXPECT_NE(log.find("for host (evil.example): not this machine's loopback (1 hosts refused so far"),
              std::string::npos);
    EXPECT_NE(log.find("for host (10.0.0.1): not this machine's loopback (3 hosts refused so far"), std::string::npos);
}

// Once the hosts' set is full (a foreign page with 300 images of
// hN.localhost fills it in one load), one line says so and the rest are
// counted: the count reaches the log at most hourly while it grows, and
// when the service stops.
TEST_F(WebService, RefusedHostsBeyondTheSetAreCountedHourlyAndWhenTheServiceStops)
{
    FakeClock clock(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
    start();
    const auto refuse_hosts = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            ClientOptions options = client_options();
            options.host = "h" + std::to_string(n) + ".localhost";
            ASSERT_EQ(http_request(options).status, 403) << options.host;
        }
    };
    const std::string fill_line =
        " refused hosts: the 256 remembered fill the set; later refusals of new hosts are counted, not named\n";
    refuse_hosts(0, 300);
    std::string log = log_text();
    EXPECT_EQ(times_in(log, " refused request from "), 256u);
    EXPECT_EQ(times_in(log, "for host (h255.localhost): not this machine's loopback (256 hosts refused so far"), 1u);
    EXPECT_EQ(times_in(log, fill_line), 1u) << log;
    EXPECT_EQ(times_in(log, " refused hosts not named"), 0u);

    clock.advanceMs(60 * 60 * 1000);
    refuse_hosts(300, 310);
    log = log_text();
    EXPECT_EQ(times_in(log, " refused request from "), 256u);
    EXPECT_EQ(times_in(log, fill_line), 1u);
    EXPECT_EQ(times_in(log, " refused hosts not named"), 1u);
    EXPECT_EQ(times_in(log, " refused hosts not named, the set being full: 45 so far\n"), 1u) << log;

    uWebMgr.close_uWeb();
    log = log_text();
    EXPECT_EQ(times_in(log, " refused hosts not named"), 2u);
    EXPECT_EQ(times_in(log, " refused hosts not named, the set being full: 54 in all\n"), 1u) << log;
}

// What one run refused is told when it stops and then forgotten: a second
// start of the service in the same process names the same host and origin
// again.
TEST_F(WebService, ASecondStartNamesRefusedHostsAndOriginsAgain)
{
    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        start();
        ClientOptions options = client_options();
        options.host = "evil.example";
        EXPECT_EQ(http_request(options).status, 403);
        options = client_options();
        options.origin = "https://evil.example";
        options.target = "/getRecordCount";
        EXPECT_EQ(http_request(options, "POST", "{}").status, 403);
        const std::string log = log_text();
        EXPECT_EQ(times_in(log, "for host (evil.example): not this machine's loopback (1 hosts refused so far"), run)
            << log;
        EXPECT_EQ(times_in(log, " refused a page of origin (https://evil.example): "), run) << log;
        uWebMgr.close_uWeb();
    }
}

// A list longer than any fixed buffer is read whole: a cut one would end in
// an entry that was never listed ("http://intranet:80" of ":8080"), trust
// it, and refuse the one that was.
TEST_F(WebService, ALongAllowedOriginsListIsReadWhole)
{
    // 237 characters before the last entry: cut at 255, it read ":80".
    const std::string filler = "https://" + std::string(219, 'a') + ".example, ";
    ASSERT_EQ(filler.size(), 237u);
    start("allowed_origins=" + filler + "http://intranet:8080\n");
    const std::pair<const char*, bool> cases[] = {
        {"http://intranet:8080", true},
        {"http://intranet:80", false},
        {"http://intranet", false},
    };
    for (const auto& [origin, allowed] : cases) {
        SCOPED_TRACE(origin);
        ClientOptions options = client_options();
        options.origin = origin;
        EXPECT_EQ(WsClient::connect(options) != nullptr, allowed);
        options.target = "/getRecordCount";
        HttpResult res = http_request(options, "POST", "{}");
        EXPECT_EQ(res.status, allowed ? 200 : 403);
        EXPECT_TRUE(res.headers["content-security-policy"].ends_with(" http://intranet:8080"))
            << res.headers["content-security-policy"];
    }
}

// Every route of the HTTP API, reads and file downloads too.
constexpr const char* kApiTargets[] = {
    "/addRecord", "/getRecord", "/playaudiofile?filename=a.wav", "/deleteRecord", "/getRecordCount",
    "/SetBaseConfigParam", "/SetVoltageConfigParam", "/SetDialConfigParam", "/GetConfigParam", "/getLog",
    "/x/downloadwav?filename=a.wav", "/downloadlogfile?filename=a.log",
};

// A page of another site that the user merely visits must not drive the
// service nor read from it: its browser names the page's origin, and only
// local pages and the listed sites pass. "null" is what a sandboxed iframe
// on any site sends: refused unless listed.
TEST_F(WebService, RefusesPagesOfOtherSitesUnlessListed)
{
    start("allowed_origins=https://crm.example.com, http://intranet:8080/\n");
    writeFile(app_dir_ + "/webroot/a.txt", "hello");
    // A page server of the user's own on both loopback addresses, one on
    // 127.0.0.1 alone, and a port nobody listens on.
    const BothLoopbacks own_page;
    const BusyPort own_v4_page;
    const std::string nobodys_port = std::to_string(free_loopback_port());
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"null", false},
        {"NULL", false},
        {"http://localhost:" + std::to_string(own_page.port()), true},
        {"https://127.0.0.1:" + std::to_string(own_page.port()), true},
        {"http://[::1]:" + std::to_string(own_page.port()), true},
        {"http://[::1]:" + std::to_string(port_), true},
        {"http://localhost:" + nobodys_port, false},
        {"http://127.0.0.1:" + std::to_string(own_v4_page.port()), true},
        // [::1] is free: a page of "localhost" may have come from another
        // account that listened there.
        {"http://localhost:" + std::to_string(own_v4_page.port()), false},
        {"http://[::1]:" + std::to_string(own_v4_page.port()), false},
        {"HTTPS://CRM.example.com", true},
        {"http://intranet:8080", true},
        {"https://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://localhost:8054@evil.example", false},
        {"http://127.0.0.1.evil.example:" + std::to_string(port_), false},
        {"https://crm.example.com.evil.example", false},
        {"http://crm.example.com", false},
        {"http://intranet:8081", false},
        {"file://", false},
    };
    for (const auto& [origin, allowed] : cases) {
        SCOPED_TRACE(origin);
        ClientOptions options = client_options();
        options.origin = origin;
        for (int attempt = 0; attempt < 2; ++attempt) {
            int ws_status = 0;
            std::string error;
            auto client = WsClient::connect(options, &error, &ws_status);
            EXPECT_EQ(client != nullptr, allowed) << error;
            if (!client) {
                EXPECT_EQ(ws_status, 403);
            }
        }
        options.target = "/deleteRecord";
        const HttpResult changed = http_request(options, "POST", "[]");
        EXPECT_EQ(changed.status, allowed ? 200 : 403);
        EXPECT_EQ(changed.body.find("success") != std::string::npos, allowed);
        for (const char* target : kApiTargets) {
            SCOPED_TRACE(target);
            options.target = target;
            const HttpResult read = http_request(options, "POST", "{}");
            EXPECT_EQ(read.status == 403, !allowed) << read.status << " " << read.error;
        }
        // The pages themselves are left to the browser's own same-origin rule.
        options.target = "/a.txt";
        EXPECT_EQ(http_request(options).status, 200);
    }
    const std::string log = log_text();
    const std::string refused = " refused a page of origin (https://evil.example): not local and not in allowed_origins";
    const std::size_t first = log.find(refused);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(refused, first + 1), std::string::npos) << "one line per origin";
    EXPECT_NE(log.find(" allowed origins:https://crm.example.com, http://intranet:8080/"), std::string::npos);
}

// Pages opened from local files send "null": the user lets them in by
// listing it.
TEST_F(WebService, NullOriginPassesWhenListed)
{
    for (const std::string listed : {"null", "https://crm.example.com NULL"}) {
        SCOPED_TRACE(listed);
        start("allowed_origins=" + listed + "\n");
        ClientOptions options = client_options();
        options.origin = "null";
        std::string error;
        auto client = WsClient::connect(options, &error);
        ASSERT_TRUE(client) << error;
        EXPECT_EQ(client->read(), "{\"event\":\"joined\",\"OS\":\"linux\",\"path\":\"" + app_dir_ + "/\"}");
        for (const char* target : kApiTargets) {
            SCOPED_TRACE(target);
            options.target = target;
            EXPECT_NE(http_request(options, "POST", "{}").status, 403);
        }
        options.origin = "https://evil.example";
        options.target = "/getRecord";
        EXPECT_EQ(http_request(options, "POST", "{}").status, 403);
        client.reset();
        uWebMgr.close_uWeb();
    }
}

// Idle connections fill the cap, not the descriptor table: the next ones
// are refused at once, the browser already connected is served, and a
// connection that ends makes room again.
TEST_F(WebService, ConnectionsBeyondTheCapAreRefusedWhileClientsAreServed)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 4 * web::kMaxConnections)
        GTEST_SKIP() << "the hard descriptor limit (" << limit.rlim_max << ") is too low for this test";
    const rlimit lowered{256, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    start();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max) << "the start takes the hard limit";

    writeFile(app_dir_ + "/webroot/a.txt", "hello");
    auto client = connect();
    ASSERT_TRUE(client);
    IdleConnections idle;
    for (std::size_t i = 1; i < web::kMaxConnections; ++i)
        ASSERT_TRUE(idle.open(port_)) << i;
    ClientOptions options = client_options();
    options.target = "/a.txt";
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(http_request(options).status, 0) << "refused at once";
    EXPECT_NE(getinfo(*client).find("\"event\":\"getinfo\""), std::string::npos);

    for (int i = 0; i < 10; ++i)
        idle.close_one();
    EXPECT_TRUE(eventually([&] { return http_request(options).status == 200; }));
    const std::string log = log_text();
    const std::string full = " 512 connections open: new ones are refused";
    EXPECT_NE(log.find(full), std::string::npos);
    EXPECT_EQ(log.find(full, log.find(full) + 1), std::string::npos) << "one line while full";
    EXPECT_NE(log.find(" descriptor limit raised from 256 to "), std::string::npos);
}

TEST_F(WebService, ListensOnLoopbackOnly)
{
    start();
    EXPECT_TRUE(tcp_connects("127.0.0.1", port_));
    const std::string other = first_non_loopback_ipv4();
    if (other.empty())
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    EXPECT_FALSE(tcp_connects(other, port_)) << other;
}

// Browsers try [::1] first for "localhost": the service holds its port
// there too, plain and TLS, so no other program can answer for it.
TEST_F(WebService, ServesOnBothLoopbackAddresses)
{
    if (!have_ipv6_loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    writeFile(app_dir_ + "/webroot/a.txt", "hello");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        if (tls) {
            uWebMgr.close_uWeb();
            ASSERT_NO_FATAL_FAILURE(start_tls());
            if (IsSkipped())
                return;
        } else {
            start();
        }
        for (const char* address : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(address);
            ClientOptions options = client_options();
            options.address = address;
            options.tls = tls;
            options.ca_file = app_dir_ + "/tls.pem";
            std::string error;
            auto client = WsClient::connect(options, &error);
            ASSERT_TRUE(client) << error;
            EXPECT_NE(client->read()->find("\"event\":\"joined\""), std::string::npos);
            options.target = "/a.txt";
            EXPECT_EQ(http_request(options).body, "hello");
        }
        EXPECT_THROW(BusyPort(true, port_), std::runtime_error) << "another program took [::1]:" << port_;
    }
}

// Another program on [::1] of the configured port fails the start as a
// taken port does: it would answer the user's browser for "localhost".
TEST_F(WebService, APortTakenOnTheIpv6LoopbackFailsTheStart)
{
    if (!have_ipv6_loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    const unsigned short port = free_loopback_port();
    const BusyPort taken(true, port);
    writeFile(app_dir_ + "/config.ini", "[CONFIG]\nHttpPort=" + std::to_string(port) + "\n");
    EXPECT_EQ(uWebMgr.init_uWeb(options_), 1);
    EXPECT_FALSE(uWebMgr.is_running());
    EXPECT_FALSE(tcp_connects("127.0.0.1", port)) << "the IPv4 half is left open";
    ASSERT_EQ(tray_.message_boxes().size(), 1u);
    EXPECT_NE(tray_.message_boxes()[0].find(std::to_string(port)), std::string::npos);
    EXPECT_NE(log_text().find(" [::1]:" + std::to_string(port) + ": Address already in use"), std::string::npos)
        << log_text();
}

TEST_F(WebService, ServesStaticFilesAndListsDirectories)
{
    const std::string root = app_dir_ + "/webroot";
    writeFile(root + "/a.txt", "hello");
    writeFile(root + "/x&y <b>.txt", "odd name");
    std::filesystem::create_directories(root + "/sub");
    std::filesystem::create_directories(root + "/doc");
    writeFile(root + "/doc/index.html", "<p>help</p>");
    writeFile(app_dir_ + "/config.ini.secret", "not for browsers");
    start();

    struct Case {
        std::string target;
        int status;
        std::string body_part;  // found in the body
        std::string content_type;
    };
    const Case cases[] = {
        {"/a.txt", 200, "hello", "text/plain; charset=utf-8"},
        {"/a.txt?x=1", 200, "hello", "text/plain; charset=utf-8"},
        {"/x%26y%20%3Cb%3E.txt", 200, "odd name", "text/plain; charset=utf-8"},
        {"/doc/", 200, "<p>help</p>", "text/html; charset=utf-8"},
        {"/doc/index.html", 200, "<p>help</p>", "text/html; charset=utf-8"},
        {"/", 200, "<a href=\"a.txt\">a.txt</a>", "text/html; charset=utf-8"},
        {"/", 200, "<a href=\"x%26y%20%3Cb%3E.txt\">x&amp;y &lt;b&gt;.txt</a>", ""},
        {"/", 200, "<a href=\"sub/\">sub/</a>", ""},
        {"/sub/", 200, "<a href=\"../\">../</a>", "text/html; charset=utf-8"},
        {"/missing.txt", 404, "", ""},
        {"/../config.ini", 400, "", ""},
        {"/%2e%2e/config.ini", 400, "", ""},
        {"/sub/../../config.ini", 400, "", ""},
        {"/a%00.txt", 400, "", ""},
    };
    for (const Case& c : cases) {
        ClientOptions options = client_options();
        options.target = c.target;
        HttpResult result = http_request(options);
        EXPECT_EQ(result.status, c.status) << c.target << " " << result.error;
        EXPECT_NE(result.body.find(c.body_part), std::string::npos) << c.target << "\n" << result.body;
        if (!c.content_type.empty()) {
            EXPECT_EQ(result.headers["content-type"], c.content_type) << c.target;
        }
    }

    ClientOptions options = client_options();
    options.target = "/sub";
    HttpResult moved = http_request(options);
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.headers["location"], "/sub/");

    options.target = "/a.txt";
    HttpResult head = http_request(options, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "5");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(http_request(options, "POST").status, 405);
}

// A folder's redirect names a path of this site: "//doc/" would send the
// browser to http://doc/.
TEST_F(WebService, FolderRedirectsAreNeverNetworkPathReferences)
{
    const std::string root = app_dir_ + "/webroot";
    std::filesystem::create_directories(root + "/doc/sub");
    std::filesystem::create_directories(root + "/\\doc");
    std::filesystem::create_directories(root + "/a b");
    start();
    const std::pair<std::string, std::string> cases[] = {
        {"/doc", "/doc/"},
        {"//doc", "/doc/"},
        {"///doc?x=//evil", "/doc/"},
        {"/%2Fdoc", "/doc/"},
        {"/%2F%2Fdoc", "/doc/"},
        {"//doc//sub", "/doc/sub/"},
        {"/%5Cdoc", "/%5Cdoc/"},
        {"/\\doc", "/%5Cdoc/"},
        {"/a%20b", "/a%20b/"},
    };
    for (const auto& [target, location] : cases) {
        SCOPED_TRACE(target);
        ClientOptions options = client_options();
        options.target = target;
        HttpResult moved = http_request(options);
        EXPECT_EQ(moved.status, 301) << moved.error;
        EXPECT_EQ(moved.headers["location"], location);
    }
}

// Links in the web root are served only when they lead to files inside it;
// a link to elsewhere is neither served nor listed.
TEST_F(WebService, StaticFilesAreServedFromInsideTheWebRootOnly)
{
    const std::string root = app_dir_ + "/webroot";
    const std::string elsewhere = temp_.file("elsewhere");
    std::filesystem::create_directories(elsewhere + "/deep");
    writeFile(elsewhere + "/secret.txt", "not for browsers");
    writeFile(elsewhere + "/deep/index.html", "<p>not for browsers</p>");
    writeFile(root + "/a.txt", "hello");
    std::filesystem::create_directories(root + "/sub");
    std::filesystem::create_symlink(elsewhere, root + "/out");
    std::filesystem::create_symlink(elsewhere + "/secret.txt", root + "/outfile.txt");
    std::filesystem::create_symlink(elsewhere + "/deep", root + "/sub/deep");
    std::filesystem::create_symlink("../a.txt", root + "/sub/inlink.txt");
    std::filesystem::create_symlink("..", root + "/sub/up");
    // A name that starts as the root's does is not inside it.
    std::filesystem::create_directories(root + "2");
    writeFile(root + "2/b.txt", "next door");
    std::filesystem::create_symlink("../webroot2", root + "/next");
    start();

    struct Case {
        std::string target;
        int status;
        std::string body_part;
    };
    const Case cases[] = {
        {"/out/", 404, ""},
        {"/out", 404, ""},
        {"/out/secret.txt", 404, ""},
        {"/outfile.txt", 404, ""},
        {"/sub/deep/", 404, ""},
        {"/sub/deep/index.html", 404, ""},
        {"/next/b.txt", 404, ""},
        {"/sub/inlink.txt", 200, "hello"},
        {"/sub/up/a.txt", 200, "hello"},
        {"/sub/up/sub/inlink.txt", 200, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ClientOptions options = client_options();
        options.target = c.target;
        const HttpResult result = http_request(options);
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_NE(result.body.find(c.body_part), std::string::npos) << result.body;
        EXPECT_EQ(result.body.find("browsers"), std::string::npos) << result.body;
    }
    const std::pair<std::string, std::vector<std::string>> listings[] = {
        {"/", {"a.txt", "sub/"}},
        {"/sub/", {"../", "inlink.txt", "up/"}},
    };
    for (const auto& [target, names] : listings) {
        SCOPED_TRACE(target);
        ClientOptions options = client_options();
        options.target = target;
        const HttpResult listed = http_request(options);
        ASSERT_EQ(listed.status, 200);
        std::vector<std::string> shown;
        for (std::size_t at = 0; (at = listed.body.find("<a href=\"", at)) != std::string::npos;) {
            at += 9;
            shown.push_back(listed.body.substr(at, listed.body.find('"', at) - at));
        }
        EXPECT_EQ(shown, names) << listed.body;
    }
    EXPECT_TRUE(wait_for_log("   refused file (" + root + "/outfile.txt): its real path lies outside the web root"));
}

TEST_F(WebService, TlsServesWebSocketAndHttpWithItsCertificate)
{
    writeFile(app_dir_ + "/webroot/a.txt", "over tls");
    ASSERT_NO_FATAL_FAILURE(start_tls());
    if (IsSkipped())
        return;

    ClientOptions options = tls_client_options();
    std::string error;
    auto client = WsClient::connect(options, &error);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(client->read(), "{\"event\":\"joined\",\"OS\":\"linux\",\"path\":\"" + app_dir_ + "/\"}");
    raise(257, 1);
    EXPECT_EQ(client->read(), "{\"event\":\"plugin\",\"handle\":257}");

    options.target = "/a.txt";
    const HttpResult result = http_request(options);
    EXPECT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(result.body, "over tls");

    // A client that does not speak TLS gets no greeting.
    EXPECT_FALSE(WsClient::connect(client_options(), &error));
}

TEST_F(WebService, TlsWithoutItsFilesFailsToStart)
{
    writeFile(app_dir_ + "/config.ini", "[CONFIG]\nHttpPort=0\nssl=1\n");
    EXPECT_EQ(uWebMgr.init_uWeb(options_), 1);
    EXPECT_FALSE(uWebMgr.is_running());
    EXPECT_EQ(tray_.message_boxes().size(), 1u);
    EXPECT_NE(log_text().find("Failed to create listener: certificate " + app_dir_ + "/server.pem"),
              std::string::npos);
}

TEST_F(WebService, SystemSleepClearsTheAlarmsOfBoundLines)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    raise(257, 1);
    raise(257, 3, 2, 1);
    raise(257, 3, 3, 9);
    ASSERT_EQ(client->read(), "{\"event\":\"plugin\",\"handle\":257}");
    ASSERT_TRUE(client->read());
    ASSERT_TRUE(client->read());
    const std::string alarmed =
        "{\"event\":\"getinfo\",\"workpath\":\"" + app_dir_ +
        "/\",\"channels\":[{\"handle\":257,\"deviceError\":0,\"simNo\":-1,\"simReg\":-1,"
        "\"simState\":-1,\"deviceAlarm\":2,\"devicePlayAlarm\":3,\"devicePlayAlarmParam\":9}]}";
    const std::string cleared =
        "{\"event\":\"getinfo\",\"workpath\":\"" + app_dir_ +
        "/\",\"channels\":[{\"handle\":257,\"deviceError\":0,\"simNo\":-1,\"simReg\":-1,"
        "\"simState\":-1,\"deviceAlarm\":0,\"devicePlayAlarm\":0,\"devicePlayAlarmParam\":0}]}";
    EXPECT_EQ(getinfo(*client), alarmed);

    uWebMgr.check_system_sleep();  // the count has not moved
    EXPECT_EQ(getinfo(*client), alarmed);

    writeFile(options_.wakeup_count_path, "8\n");
    uWebMgr.check_system_sleep();
    EXPECT_EQ(getinfo(*client), cleared);
    EXPECT_NE(log_text().find(" dect cpu sleep last wakecount(7)-> current wake count(8) "),
              std::string::npos);

    // The web thread makes the same check by itself, every 201 polls.
    raise(257, 3, 2, 1);
    ASSERT_TRUE(client->read());
    writeFile(options_.wakeup_count_path, "9\n");
    std::string info;
    EXPECT_TRUE(eventually([&] { return (info = getinfo(*client)) == cleared; })) << info;
}

TEST_F(WebService, UnreadableWakeUpCountCountsAsAValue)
{
    start();
    EXPECT_EQ(uWebMgr.uWebReadSystemWakeUpCount(), 7u);
    std::filesystem::remove(options_.wakeup_count_path);
    EXPECT_EQ(uWebMgr.uWebReadSystemWakeUpCount(), static_cast<unsigned int>(-1));
}

}  // namespace
}  // namespace olva_test
