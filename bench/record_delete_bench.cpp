// "/deleteRecord" with 1000 ids of a file of 10 000 records, asked of the
// running web service over HTTP, beside the sqlite3 shell deleting the same
// ids from the same file in one DELETE statement. The deleted records are
// put back between runs, so every run deletes the same rows.
//
// The machine may be shared: each runs kTrials times and the best counts.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <unistd.h>

#include "sim/sim_backend.h"
#include "support/fake_paths.h"
#include "support/temp_dir.h"
#include "bench_web_service.h"
#include "support/web_client.h"
#include "ukit/olva_mgr.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kDeleted = 1000;
constexpr int kTrials = 5;
constexpr double kTargetRatio = 3.0;

// Every tenth record, spread over the file as a page's choice would be.
int deleted_id(int i)
{
    return 1 + i * (kRecords / kDeleted);
}

std::string request_body()
{
    std::string body = "[";
    for (int i = 0; i < kDeleted; ++i)
        body += (i ? ",{\"ID\":" : "{\"ID\":") + std::to_string(deleted_id(i)) + "}";
    return body + "]";
}

std::string id_list()
{
    std::string ids;
    for (int i = 0; i < kDeleted; ++i)
        ids += (i ? "," : "") + std::to_string(deleted_id(i));
    return ids;
}

bool exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), message ? message : "?");
    sqlite3_free(message);
    return ok;
}

// A connection of the bench's own that fills the file and keeps a copy of
// the rows the runs delete, to put them back.
class Filler {
public:
    explicit Filler(const std::string& file)
    {
        ok_ = sqlite3_open(file.c_str(), &db_) == SQLITE_OK && exec(db_, "ATTACH ':memory:' AS kept");
        std::string fill = "BEGIN;";
        for (int i = 1; i <= kRecords; ++i)
            fill += "INSERT INTO recordinfo VALUES (null, 1, 1, 1, '13800" + std::to_string(i) + "', '', '', " +
                    std::to_string(1765000000 + 60 * i) + ", " + std::to_string(1765000030 + 60 * i) +
                    ", '/home/olva/record/" + std::to_string(i) + ".wav', 48000, '');";
        fill += "COMMIT;";
        ok_ = ok_ && exec(db_, fill) &&
              exec(db_, "CREATE TABLE kept.rows AS SELECT * FROM recordinfo WHERE recordid IN (" + id_list() + ")");
    }
    ~Filler() { sqlite3_close(db_); }

    bool ok() const { return ok_; }
    bool put_back() { return exec(db_, "INSERT INTO recordinfo SELECT * FROM kept.rows"); }
    long long count()
    {
        sqlite3_stmt* stmt = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM recordinfo", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

// The best wall time of the shell's DELETE of the ids, in milliseconds (the
// shell gives whole ones), the rows put back after each; nullopt without a
// shell.
std::optional<double> shell_ms(const std::string& file)
{
    std::string script = "sqlite3 '" + file + "' 2>/dev/null <<'END'\nATTACH ':memory:' AS kept;\n" +
                         "CREATE TABLE kept.rows AS SELECT * FROM recordinfo WHERE recordid IN (" + id_list() +
                         ");\n";
    for (int i = 0; i < kTrials; ++i)
        script += ".timer on\nDELETE FROM recordinfo WHERE recordid IN (" + id_list() +
                  ");\n.timer off\nINSERT INTO recordinfo SELECT * FROM kept.rows;\n";
    script += "END\n";
    FILE* shell = popen(script.c_str(), "r");
    if (!shell)
        return std::nullopt;
    double best = 1e9;
    int runs = 0;
    char line[256];
    while (std::fgets(line, sizeof line, shell)) {
        double real = 0, user = 0, sys = 0;
        if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) {
            best = std::min(best, real * 1e3);
            ++runs;
        }
    }
    if (pclose(shell) != 0 || runs != kTrials)
        return std::nullopt;
    return best;
}

}  // namespace

int main()
{
    // The service logs every record it deletes to its files and to standard
    // output; the bench's figures go to the output as it was.
    std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !std::freopen("/dev/null", "w", stdout))
        return 1;
    olva_test::TempDir app_dir;
    olva_test::FakePaths paths;
    paths.setApplicationDirectory(app_dir.path());
    olva_sim::SimBackend sim;
    if (!olva_bench::start_web_service(app_dir)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const std::string file = uWebMgr.work_path() + "olva.db";
    Filler filler(file);
    if (!filler.ok())
        return 1;

    olva_test::ClientOptions options;
    options.port = uWebMgr.http_port();
    options.target = "/deleteRecord";
    const auto timed = [&](const std::string& body, olva_test::HttpResult& res) {
        const auto start = std::chrono::steady_clock::now();
        res = olva_test::http_request(options, "POST", body);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // What any request costs the service (the connection, its checks): an
    // empty list.
    double empty = 1e9;
    for (int i = 0; i < kTrials; ++i) {
        olva_test::HttpResult res;
        empty = std::min(empty, timed("[]", res));
        if (res.status != 200)
            return 1;
    }
    const std::string body = request_body();
    double best = 1e9;
    for (int i = 0; i < kTrials; ++i) {
        olva_test::HttpResult res;
        const double took = timed(body, res);
        const long long left = filler.count();
        if (res.status != 200 || res.body.find("success") == std::string::npos || left != kRecords - kDeleted) {
            std::fprintf(stderr, "run %d: status %d, %lld records left, %s\n", i, res.status, left,
                         res.error.empty() ? res.body.c_str() : res.error.c_str());
            return 1;
        }
        best = std::min(best, took);
        if (!filler.put_back())
            return 1;
    }
    uWebMgr.close_uWeb();

    std::fprintf(out, "%d of %d records, best of %d runs\n", kDeleted, kRecords, kTrials);
    std::fprintf(out, "/deleteRecord %8.1f ms wall, %8.1f ms past an empty one's %.1f ms", best, best - empty, empty);
    if (const std::optional<double> shell = shell_ms(file))
        std::fprintf(out, " | shell's one DELETE %5.0f ms wall, %5.1fx (%.1fx past the empty request)", *shell,
                     best / std::max(*shell, 1.0), (best - empty) / std::max(*shell, 1.0));
    else
        std::fprintf(out, " | no sqlite3 shell");
    std::fprintf(out, "   (target %.0fx the shell)\n", kTargetRatio);
    std::fclose(out);
    return 0;
}
