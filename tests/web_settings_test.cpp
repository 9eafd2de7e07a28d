// The settings routes over real HTTP requests: the service's switches in
// "config.ini", the voltage thresholds in "olva.ini" (real INI files in the
// test's directory) and the DTMF sending settings handed to the library.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base_ini.h"
#include "cavrel_olva.h"
#include "support/web_fixture.h"
#include "utaskbar/local_pages.h"

namespace olva_test {
namespace {


// The set routes answer HTTP code 200 whether or not the change took, so only data.status tells
// the cases apart; whole bodies are compared against these two texts.
const std::string kSuccess = formatted_json(R"({"code":200,"data":{"status":"success"}})");
const std::string kFailed = formatted_json(R"({"code":200,"data":{"status":"failed"}})");

// The three form texts are spliced in raw, so each must already be a JSON object text, and they
// appear in the order baseForm, VolForm, dialForm, which the first test's whole-body comparison
// depends on.
std::string config_reply(const std::string& base, const std::string& voltage, const std::string& dial)
{
    return formatted_json(R"({"code":200,"data":{"baseForm":)" + base + R"(,"VolForm":)" + voltage +
                     R"(,"dialForm":)" + dial + "}}");
}

// The "data" member of a /GetConfigParam reply, one of its forms.
std::string form_of(const std::string& reply, const char* form)
{
    // The unique_ptr frees the parsed tree on every return path; a body that is not JSON parses to
    // null, and the nested lookups then yield null as well.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(reply.c_str()), &cJSON_Delete);
    const cJSON* item =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(json.get(), "data"), form);
    // A form that cannot be found becomes the text "(missing)", so a bad reply shows up as a
    // readable mismatch in EXPECT_EQ instead of a crash; compact printing matches the space-free
    // literals used in the tests.
    char* printed = item ? cJSON_PrintUnformatted(item) : nullptr;
    std::string text = printed ? printed : "(missing)";
    cJSON_free(printed);
    return text;
}

// Both INI paths lie under app_dir_, the directory the service reads, so a test can change a file
// behind the service's back and then ask a route to read it again.
class HttpSettings : public WebServiceTest {
protected:
    std::string config() const { return app_dir_ + "/config.ini"; }
    std::string olva_ini() const { return app_dir_ + "/olva.ini"; }

    // A key absent from the file reads as -1, and the first test relies on this to show that
    // defaults in a reply are not written back.
    int config_int(const char* key) const { return readIntValue("CONFIG", key, config().c_str()); }
    int device_int(const char* key) const { return readIntValue("device", key, olva_ini().c_str()); }
    // Each call makes a fresh request, so the form reflects the files and library state at that
    // moment and never a cached reply.
    std::string form(const char* name) { return form_of(request("/GetConfigParam").body, name); }

    // The calls of the library's DTMF setter since the call count was n.
    static std::vector<std::string> dtmf_sets_since(std::size_t n)
    {
        // Take the call count n before a request; only calls from index n on are looked at, so
        // setter calls made by earlier cases are not counted again.
        std::vector<std::string> found;
        const auto calls = olva_fake::calls();
        for (std::size_t i = n; i < calls.size(); ++i) {
            // A prefix match is used because each recorded text carries the arguments, as in
            // "olva_set_send_dtmf_param(513,90,...)".
            if (calls[i].text.starts_with("olva_set_send_dtmf_param"))
                found.push_back(calls[i].text);
        }
        return found;
    }
};

TEST_F(HttpSettings, ReportsTheSettingsOfBothFilesAndOfTheLibrary)
{
    // config.ini is then overwritten with Autorun alone, so HttpPort and the other switches are
    // missing from the file when the request comes; the reply still shows those switches as true.
    start("Autorun=0\nenable_ring_buzzer=1\n");
    // HttpPort is read again, and written back when it has gone.
    writeFile(config(), "[CONFIG]\r\nAutorun=0\r\n");
    // The route also answers an explicit GET; the defaults for the missing thresholds are 3, 18,
    // 25 and 3 and the DTMF defaults are 100, 80, 220, "2" and 10.
    EXPECT_EQ(request("/GetConfigParam", "", "GET").body,
              config_reply(R"({"autorun":false,"enable_ring_buzzer":true,"pop_state_tip":true,"keep_only_conncet":true})",
                           R"({"hang_voltage":3,"hook_off_voltage":18,"ring_vol_thresh":25,"ring_vol_alt_thresh":3})",
                           R"({"dtmftonetime":100,"dtmfsilencetime":80,"dtmfscale":220,"dtmfcof":"2","dtmfspeakvol":10})"));
    EXPECT_EQ(config_int("HttpPort"), 8054);
    EXPECT_TRUE(wait_for_log("   get  config param"));
    // The thresholds shown for missing keys are not written.
    for (const char* key : {"hang_voltage", "hook_off_voltage", "ring_vol_thresh", "ring_vol_alt_thresh"})
        EXPECT_EQ(device_int(key), -1) << key;

    // The file's key names differ from the JSON names: tone_time, silence_time, dtmf_scale,
    // speaker_volume and dtmf_cof appear as dtmftonetime, dtmfsilencetime, dtmfscale, dtmfspeakvol
    // and dtmfcof.
    writeFile(olva_ini(), "[device]\r\nhang_voltage=5\r\nhook_off_voltage=20\r\nring_vol_thresh=16\r\n"
                          "ring_vol_alt_thresh=4\r\ntone_time=120\r\nsilence_time=60\r\ndtmf_scale=200\r\n"
                          "speaker_volume=12\r\ndtmf_cof=1\r\n");
    // A single reply is fetched and read twice, so both forms come from the same read of olva.ini.
    const std::string reply = request("/GetConfigParam").body;
    EXPECT_EQ(form_of(reply, "VolForm"),
              R"({"hang_voltage":5,"hook_off_voltage":20,"ring_vol_thresh":16,"ring_vol_alt_thresh":4})");
    EXPECT_EQ(form_of(reply, "dialForm"),
              R"({"dtmftonetime":120,"dtmfsilencetime":60,"dtmfscale":200,"dtmfcof":"1","dtmfspeakvol":12})");

    // The coefficient shows as "1" within 0.001 of 1.0, else as "2".
    const std::pair<const char*, const char*> coefficients[] = {
        {"1", "\"1\""}, {"1.0005", "\"1\""}, {"0.9995", "\"1\""}, {"1.002", "\"2\""}, {"1.26", "\"2\""}, {"1.5", "\"2\""},
    };
    // Example: 1.0005 and 0.9995 are each 0.0005 from 1.0 and show "1"; 1.002 is 0.002 away and
    // shows "2", as do 1.26 and 1.5.
    for (const auto& [stored, shown] : coefficients) {
        SCOPED_TRACE(stored);
        // ASSERT ends the loop if the INI write fails, because later rows would otherwise check a
        // stale value.
        ASSERT_EQ(writeStringVlaue("device", "dtmf_cof", stored, olva_ini().c_str()), 0);
        // Only the dtmfcof member is searched for, so the other dial values, which do not change
        // here, do not matter.
        EXPECT_NE(form("dialForm").find(std::string("\"dtmfcof\":") + shown), std::string::npos);
    }
}

// The tray opens its pages at the port "/GetConfigParam" has read again,
// which the web thread writes while the GUI thread reads it.
TEST_F(HttpSettings, TrayOpensPagesAtThePortReadAgain)
{
    start();
    // The port is changed in the file after start, so the service's current port (8054) and the
    // file differ until /GetConfigParam reads the file again.
    ASSERT_EQ(writeIntValue("CONFIG", "HttpPort", 8123, config().c_str()), 0);
    const std::string page = "http://127.0.0.1:8123/doc/index.html";
    std::string opened;  // the GUI thread's until it is joined
    // The opener records each URL instead of launching a browser; it is called on the gui thread.
    set_browser_opener([&opened](const std::string& url) {
        opened = url;
        return true;
    });
    // The GUI thread opens the help page until the new port shows.
    std::thread gui([&] {
        // The loop is bounded by kWait, so a port that never changes fails the EXPECT below
        // instead of hanging the test.
        const auto give_up = std::chrono::steady_clock::now() + kWait;
        while (opened != page && std::chrono::steady_clock::now() < give_up)
            open_local_page("/doc/index.html");
    });
    // This request is what rereads HttpPort while the gui thread keeps opening pages concurrently.
    EXPECT_EQ(request("/GetConfigParam").status, 200);
    gui.join();
    // The lambda holds a reference to the local opened, so it is cleared before the test returns
    // and later calls cannot reach a dead variable.
    set_browser_opener({});
    EXPECT_EQ(opened, page);
    EXPECT_EQ(uWebMgr.configured_port(), 8123);
}

TEST_F(HttpSettings, BaseSettingsAreWrittenToConfigIni)
{
    start();
    struct Case {
        const char* body;
        const char* reply;
        int autorun, buzzer, keep_only, pop_tip;  // in the file afterwards
    };
    // The rows build on each other: every row's expected file values are the previous row's values
    // with that row's changes applied.
    const Case cases[] = {
        {R"({"autorun":0})", "success", 0, 0, 1, 1},
        {R"({"ENABLE_RING_BUZZER":1,"pop_state_tip":0})", "success", 0, 1, 1, 0},
        {R"({"keep_only_conncet":0,"autorun":true})", "success", 1, 1, 0, 0},
        {R"({"autorun":"0","pop_state_tip":null})", "success", 1, 1, 0, 0},
        {"{}", "success", 1, 1, 0, 0},
        {"not json", "failed", 1, 1, 0, 0},
        {R"([{"autorun":0}])", "failed", 1, 1, 0, 0},
    };
    // Row by row: 1 sets Autorun 0; 2 shows that an upper-case key is matched; 3 takes JSON true
    // as 1; 4 ignores the string "0" and the null, so Autorun stays 1 and pop_state_tip stays 0; 5
    // changes nothing; 6 and 7 (not JSON, an array) fail and leave the file as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(request("/SetBaseConfigParam", c.body).body, std::string(c.reply) == "success" ? kSuccess : kFailed);
        EXPECT_EQ(config_int("Autorun"), c.autorun);
        EXPECT_EQ(config_int("enable_ring_buzzer"), c.buzzer);
        EXPECT_EQ(config_int("keep_only_conncet"), c.keep_only);
        EXPECT_EQ(config_int("pop_state_tip"), c.pop_tip);
        auto flag = [](int v) { return v ? "true" : "false"; };
        // baseForm lists its members in a different order from the Case fields: autorun,
        // enable_ring_buzzer, pop_state_tip, keep_only_conncet.
        EXPECT_EQ(form("baseForm"), std::string(R"({"autorun":)") + flag(c.autorun) + R"(,"enable_ring_buzzer":)" +
                                        flag(c.buzzer) + R"(,"pop_state_tip":)" + flag(c.pop_tip) +
                                        R"(,"keep_only_conncet":)" + flag(c.keep_only) + "}");
    }
    // The log is read once, after every case has run; each expected line is searched for anywhere
    // in it.
    const std::string log = log_text();
    for (const char* line : {"   set auto run:0", "   set enable_ring_buzzer:1", "   set pop state tip:0",
                             "   set keep_only_connceted:0", "   set auto run:1", "   set dial config param:-1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // keep_only_conncet 0 takes effect at once: a second client leaves the
    // first one connected.
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->send("{\"event\":\"getinfo\"}"));
    EXPECT_TRUE(first->read().has_value());
    EXPECT_FALSE(first->got_close_frame());

    // A setting that cannot be written is reported as failed.
    std::filesystem::remove(config());
    // A directory at config.ini's path makes the write fail; the reply says failed and the log
    // names both the key and the path.
    std::filesystem::create_directory(config());
    EXPECT_EQ(request("/SetBaseConfigParam", R"({"autorun":0})").body, kFailed);
    EXPECT_TRUE(wait_for_log("   write Autorun to " + config() + " failed"));
}

TEST_F(HttpSettings, VoltageThresholdsAreWrittenToOlvaIni)
{
    start();
    struct Case {
        const char* body;
        const char* reply;
        const char* shown;  // VolForm afterwards
    };
    // As with the base settings, the rows build on each other: row 2 shows an upper-case key is
    // matched; row 3 ignores the string "7" and the object yet still answers success; row 4 is not
    // JSON and fails.
    const Case cases[] = {
        {R"({"hang_voltage":5})", "success",
         R"({"hang_voltage":5,"hook_off_voltage":18,"ring_vol_thresh":25,"ring_vol_alt_thresh":3})"},
        {R"({"HOOK_OFF_VOLTAGE":20,"ring_vol_thresh":16,"ring_vol_alt_thresh":4})", "success",
         R"({"hang_voltage":5,"hook_off_voltage":20,"ring_vol_thresh":16,"ring_vol_alt_thresh":4})"},
        {R"({"hang_voltage":"7","ring_vol_thresh":{}})", "success",
         R"({"hang_voltage":5,"hook_off_voltage":20,"ring_vol_thresh":16,"ring_vol_alt_thresh":4})"},
        {"not json", "failed",
         R"({"hang_voltage":5,"hook_off_voltage":20,"ring_vol_thresh":16,"ring_vol_alt_thresh":4})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(request("/SetVoltageConfigParam", c.body).body, std::string(c.reply) == "success" ? kSuccess : kFailed);
        EXPECT_EQ(form("VolForm"), c.shown);
    }
    // The file ends with the values of the last row that changed anything (5, 20, 16 and 4).
    EXPECT_EQ(device_int("hang_voltage"), 5);
    EXPECT_EQ(device_int("hook_off_voltage"), 20);
    EXPECT_EQ(device_int("ring_vol_thresh"), 16);
    EXPECT_EQ(device_int("ring_vol_alt_thresh"), 4);
    const std::string log = log_text();
    for (const char* line : {"   set hang voltarge threshold:5", "   set hookoff voltarge threshold:20",
                             "   set ring vol threshold:16", "   set ring vol count threshold:4"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    std::filesystem::remove(olva_ini());
    // As with config.ini, a directory in the file's place makes the write fail.
    std::filesystem::create_directory(olva_ini());
    EXPECT_EQ(request("/SetVoltageConfigParam", R"({"hang_voltage":6})").body, kFailed);
}

TEST_F(HttpSettings, DialSettingsGoToTheLibraryForTheFirstLineInUse)
{
    start();
    // No line in use: nothing is handed to the library.
    std::size_t n = olva_fake::calls().size();
    EXPECT_EQ(request("/SetDialConfigParam", R"({"dtmftonetime":90})").body, kFailed);
    EXPECT_EQ(dtmf_sets_since(n), std::vector<std::string>{});
    EXPECT_TRUE(wait_for_log("   set dial config param:-1"));

    // 513 is plugged in before 257, and the setter is called with 513 even though 257 is the lower
    // handle.
    raise(513, OLVA_EVENT_PLUG_IN);
    raise(257, OLVA_EVENT_PLUG_IN);
    struct Case {
        const char* body;
        int result;        // of the library's setter
        const char* call;  // the one call expected, or null for none
        const char* reply;
    };
    // The call's arguments are handle, tone time, silence time, coefficient, scale and volume. Row
    // 2 turns "2" into 1.26 and keeps the earlier values. Row 3 ignores the number 1 and the
    // string "230", so the call is unchanged. Row 4 turns "x" into 1. Row 5 makes the call, but
    // the setter returns -1, so the reply is failed.
    const Case cases[] = {
        {R"({"dtmftonetime":90,"dtmfsilencetime":60,"dtmfscale":200,"dtmfspeakvol":12,"dtmfcof":"1"})", 0,
         "olva_set_send_dtmf_param(513,90,60,1,200,12)", "success"},
        {R"({"DTMFCOF":"2"})", 0, "olva_set_send_dtmf_param(513,90,60,1.26,200,12)", "success"},
        {R"({"dtmfcof":1,"dtmfscale":"230"})", 0, "olva_set_send_dtmf_param(513,90,60,1.26,200,12)", "success"},
        {R"({"dtmfcof":"x"})", 0, "olva_set_send_dtmf_param(513,90,60,1,200,12)", "success"},
        {R"({"dtmftonetime":200})", -1, "olva_set_send_dtmf_param(513,200,60,1,200,12)", "failed"},
        {"not json", 0, nullptr, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The fake's result is set before each request, so every row decides what the setter
        // returns for that row alone.
        olva_fake::set_result("olva_set_send_dtmf_param", c.result);
        n = olva_fake::calls().size();
        EXPECT_EQ(request("/SetDialConfigParam", c.body).body, std::string(c.reply) == "success" ? kSuccess : kFailed);
        EXPECT_EQ(dtmf_sets_since(n), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // What the library stored is what the settings show.
    EXPECT_EQ(form("dialForm"),
              R"({"dtmftonetime":90,"dtmfsilencetime":60,"dtmfscale":200,"dtmfcof":"1","dtmfspeakvol":12})");
    EXPECT_EQ(device_int("tone_time"), 90);

    // The result is reset to 0 first, otherwise the -1 left over from row 5 would make the next
    // call fail.
    olva_fake::set_result("olva_set_send_dtmf_param", 0);
    // Once 513 is unplugged, 257 is the line in use; "{}" hands it the stored values unchanged and
    // answers success.
    raise(513, OLVA_EVENT_PLUG_OUT);
    n = olva_fake::calls().size();
    EXPECT_EQ(request("/SetDialConfigParam", "{}").body, kSuccess);
    EXPECT_EQ(dtmf_sets_since(n), std::vector<std::string>{"olva_set_send_dtmf_param(257,90,60,1,200,12)"});
    EXPECT_TRUE(wait_for_log("   set dial config param:0"));
}

}  // namespace
}  // namespace olva_test
