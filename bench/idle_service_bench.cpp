// The web service idle over the device library with no box on the
// (simulated) bus, as it sits on a desktop: its private memory (RssAnon)
// and thread count alone, then with 50 browsers connected. The service runs
// in a child process, so that the clients' memory is not counted.
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/web_client.h"
#include "service_process.h"

namespace {

constexpr int kBrowsers = 50;
constexpr long kTargetRssAnonKb = 25 * 1024;

struct Usage {
    long rss_anon_kb = -1;
    long threads = -1;
};

Usage usage_of(pid_t pid)
{
    Usage usage;
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!file)
        return usage;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        std::sscanf(line, "RssAnon: %ld", &usage.rss_anon_kb);
        std::sscanf(line, "Threads: %ld", &usage.threads);
    }
    std::fclose(file);
    return usage;
}

void print(const char* what, const Usage& usage)
{
    std::printf("%-24s RssAnon %6.1f MB (target under %.0f MB), threads %ld\n", what,
                usage.rss_anon_kb / 1024.0, kTargetRssAnonKb / 1024.0, usage.threads);
}

}  // namespace

int main()
{
    const olva_test::TempDir app_dir;
    olva_bench::ServiceProcess service(app_dir);
    if (!service.running()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const pid_t child = service.pid();
    const unsigned short port = service.port();

    const Usage idle = usage_of(child);
    olva_test::ClientOptions options;
    options.port = port;
    std::vector<std::unique_ptr<olva_test::WsClient>> browsers;
    for (int i = 0; i < kBrowsers; ++i) {
        std::string error;
        browsers.push_back(olva_test::WsClient::connect(options, &error));
        // Greeted: the service holds the connection.
        if (!browsers.back() || !browsers.back()->read()) {
            std::fprintf(stderr, "browser %d: %s\n", i, error.c_str());
            return 1;
        }
    }
    const Usage connected = usage_of(child);
    browsers.clear();

    print("idle, no browser:", idle);
    print("50 browsers connected:", connected);
    const bool ok = connected.rss_anon_kb < kTargetRssAnonKb && connected.threads == idle.threads;
    std::printf("%s\n", ok ? "within target" : "over target");
    return 0;
}
