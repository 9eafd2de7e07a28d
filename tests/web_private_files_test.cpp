// What the service keeps (its folder in the user's home, the log folder,
// the record database, the log files and the upload queue) is the user's
// alone after every start, also when an earlier version, or a desktop's
// umask, left it readable by every account. Nothing else is changed.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/logger.h"
#include "support/sqlite_file.h"
#include "support/web_fixture.h"

namespace olva_test {
namespace {

using PrivateFiles = WebServiceTest;

struct UpgradeCase {
    const char* name;
    const char* exe_dir;  // below the test's directory
    bool installed;       // the work directory is the user's uWebWorkDir
};

TEST_F(PrivateFiles, StartMakesWhatTheServiceKeepsPrivateAndNothingElse)
{
    const ScopedUmask desktop(022);
    const UpgradeCase cases[] = {
        {"installed: the folder in the user's home", "usr/share/olva", true},
        {"run beside the program: its directory stays as it is", "build/bin", false},
    };
    for (const UpgradeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string exe_dir = temp_.file(c.exe_dir);
        const std::string home = temp_.file(std::string("home-of-") + (c.installed ? "installed" : "build"));
        std::filesystem::create_directories(exe_dir + "/webroot");
        std::filesystem::create_directories(home);
        app_dir_ = exe_dir;
        options_.exe_dir = exe_dir;
        options_.home_dir = home;
        paths_.setApplicationDirectory(exe_dir);
        const std::string work = c.installed ? home + "/uWebWorkDir" : exe_dir;

        // As an earlier version left it.
        std::filesystem::create_directories(work + "/olva-log");
        SqliteFile(work + "/olva.db").exec("CREATE TABLE kept(x INTEGER)");
        writeFile(work + "/uploadfile.json", "[]");
        writeFile(work + "/notes.txt", "someone's own file");
        for (const auto& [path, mode] : {std::pair<std::string, mode_t>{work, 0755},
                                         {work + "/olva-log", 0755},
                                         {work + "/olva.db", 0644},
                                         {work + "/uploadfile.json", 0644},
                                         {work + "/notes.txt", 0644}})
            setMode(path, mode);

        start();
        EXPECT_EQ(uWebMgr.work_path(), work + "/");
        EXPECT_EQ(modeOf(work), c.installed ? 0700 : 0755);
        EXPECT_EQ(modeOf(work + "/olva-log"), 0700);
        EXPECT_EQ(modeOf(work + "/olva.db"), 0600);
        EXPECT_EQ(modeOf(work + "/uploadfile.json"), 0600);
        EXPECT_EQ(modeOf(work + "/notes.txt"), 0644);
        int log_files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(work + "/olva-log")) {
            ++log_files;
            EXPECT_EQ(modeOf(entry.path().string()), 0600) << entry.path();
        }
        EXPECT_GE(log_files, 1);
        EXPECT_EQ(log_text().find("not made private"), std::string::npos) << log_text();
        uWebMgr.close_uWeb();
    }
}

}  // namespace
}  // namespace olva_test
