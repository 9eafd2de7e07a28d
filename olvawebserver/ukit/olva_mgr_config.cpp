// "config.ini" section "CONFIG" in the settings directory. A key found
// missing, or holding -1, is written back with its default.
#include "ukit/olva_mgr.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "base/base_ini.h"
#include "base/logger.h"

namespace {

constexpr const char* kSection = "CONFIG";
constexpr const char* kUrlPlaceholder = "http://127.0.0.1/upload";

// Example: with no HttpPort key, read_int_key("HttpPort", 8054, path) returns 8054 and writes
// 8054, so the next start reads the number itself; the write's result is not checked, so the
// fallback is returned either way.
int read_int_key(const char* key, int fallback, const std::string& path)
{
    int value = readIntValue(kSection, key, path.c_str());
    if (value == -1) {
        value = fallback;
        writeIntValue(kSection, key, fallback, path.c_str());
    }
    return value;
}

// The key's whole text, or fallback (then written to the file) when it is
// missing. present tells which. Never cut: a cut file name names another
// file, and a cut list ends in an entry that was never listed.
std::string read_text_key(const char* key, const char* fallback, const std::string& path,
                          bool* present = nullptr)
{
    std::string value;
    // Only -1 from readStringValue counts as absent; on any other result the text read is returned
    // whole, with nothing cut.
    const bool found = readStringValue(kSection, key, value, path.c_str()) != -1;
    if (present)
        *present = found;
    if (!found) {
        // Storing the fallback puts the key into the file where it can be edited; later reads then
        // find it present.
        writeStringVlaue(kSection, key, fallback, path.c_str());
        return fallback;
    }
    return value;
}

constexpr const char* kSettingsFiles[] = {"config.ini", "olva.ini"};

}  // namespace

void COlvaMgr::seed_settings() const
{
    // Settings kept in the application directory need no copy.
    if (settings_dir_ == app_dir_)
        return;
    logger(-1, "userver", "", " settings path:%s", settings_dir_.c_str());
    for (const char* name : kSettingsFiles) {
        const std::filesystem::path installed = app_dir_ + name;
        const std::filesystem::path kept = settings_dir_ + name;
        std::error_code ec;
        // A kept file is never overwritten; an installed file that is missing, not a regular file
        // or cannot be checked is skipped, since the error_code overloads give false on error.
        if (std::filesystem::exists(kept, ec) || !std::filesystem::is_regular_file(installed, ec))
            continue;
        if (std::filesystem::copy_file(installed, kept, ec))
            logger(-1, "userver", "", " %s seeded from %s", kept.c_str(), installed.c_str());
        else
            logger(1, "userver", "", " seed %s from %s failed: %s", kept.c_str(), installed.c_str(),
                   ec.message().c_str());
    }
}

int COlvaMgr::read_config_int(const char* key, int fallback) const
{
    return read_int_key(key, fallback, config_path());
}

int COlvaMgr::write_config_int(const char* key, int value) const
{
    return writeIntValue(kSection, key, value, config_path().c_str());
}

void COlvaMgr::read_config()
{
    const std::string path = config_path();
    HttpPort = read_int_key("HttpPort", 8054, path);
    enable_ring_buzzer = read_int_key("enable_ring_buzzer", 0, path);
    keep_only_conncet = read_int_key("keep_only_conncet", 1, path);
    Autorun = read_int_key("Autorun", 1, path);
    pop_state_tip = read_int_key("pop_state_tip", 1, path);
    ssl = read_int_key("ssl", 0, path);
    logger(-1, "userver", "", " ssl enable:%d", ssl);
    enable_open_url = read_int_key("enable_open_url", 0, path);

    bool url_present = false;
    // A missing url gets the placeholder written to the file but stays empty for this run; on the
    // next start the placeholder is read back as present and used.
    url = read_text_key("url", kUrlPlaceholder, path, &url_present);
    if (!url_present)
        url.clear();
    logger(-1, "userver", "", "enable open url:%d, url:%s", enable_open_url, url.c_str());

    const std::string allowed_origins = read_text_key("allowed_origins", "", path);
    // The scheme given to the policy follows ssl: https when it is nonzero, else http.
    origins_ = web::OriginPolicy(allowed_origins, ssl ? "https" : "http");
    logger(-1, "userver", "", " allowed origins:%s", allowed_origins.c_str());

    // Relative names are resolved beside the application directory by start_listener.
    ssl_cert_filename = read_text_key("ssl_cert_filename", "server.pem", path);
    ssl_key_filename = read_text_key("ssl_key_filename", "server.key", path);
    logger(-1, "userver", "", " ssl cert filename:%s, key filename:%s", ssl_cert_filename.c_str(),
           ssl_key_filename.c_str());
}

void COlvaMgr::count_run()
{
    const std::string path = config_path();
    // A missing counter reads -1: this run reports 0 and stores 1. Stored 5 gives 6 for both;
    // stored INT_MAX stays INT_MAX.
    const int stored = readIntValue(kSection, "system_run_count", path.c_str());
    // The count stops at the largest int rather than wrapping round to a
    // negative one.
    const int next = stored == std::numeric_limits<int>::max() ? stored : stored + 1;
    system_run_count_ = stored == -1 ? 0 : next;
    writeIntValue(kSection, "system_run_count", stored == -1 ? 1 : next, path.c_str());
}
