// The upload settings as the Windows build finds and reads them (this test is built for Windows
// only, and runs under wine): the file in %APPDATA%\qlm\ unless QLMAPP_CONFIG names one, read
// whole in binary mode (CR LF line ends as on Linux), and a folder in its place refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qlmapp_flow.h"
#include "settings.h"

namespace {

using qlmtest::TempCwd;

TEST(QlmappWindows, SettingsFileInAppData) {
    TempCwd dir;
    const std::string appdata = dir.path().string();
    ASSERT_EQ(_putenv_s("QLMAPP_CONFIG", ""), 0);
    ASSERT_EQ(_putenv_s("APPDATA", appdata.c_str()), 0);
    bool named = true;
    const std::string path = settings_path(&named);
    EXPECT_EQ(path, appdata + "\\qlm\\qlmapp.conf");
    EXPECT_FALSE(named);

    // Missing there: the built-in values.
    settings_defaults();
    const std::string built_in = hq_name;
    std::string error;
    EXPECT_TRUE(settings_load(path, false, error)) << error;
    EXPECT_EQ(std::string(hq_name), built_in);

    std::filesystem::create_directory(dir.path() / "qlm");
    std::ofstream(path, std::ios::binary) << "# the board\r\nhq_name = HOLLOWMERE\r\n"
                                             "upload_password = ABC\r\n";
    EXPECT_TRUE(settings_load(path, false, error)) << error;
    EXPECT_EQ(std::string(hq_name), "HOLLOWMERE");
    EXPECT_EQ(std::string(upload_password), "ABC");

    // QLMAPP_CONFIG wins, and must name a file that is there.
    ASSERT_EQ(_putenv_s("QLMAPP_CONFIG", "elsewhere.conf"), 0);
    EXPECT_EQ(settings_path(&named), "elsewhere.conf");
    EXPECT_TRUE(named);
    EXPECT_FALSE(settings_load("elsewhere.conf", true, error));
    EXPECT_EQ(error, "elsewhere.conf: No such file or directory");

    // A folder at the name is no settings file.
    EXPECT_FALSE(settings_load(dir.path().string() + "\\qlm", false, error));
    EXPECT_EQ(error, dir.path().string() + "\\qlm: not a regular file");
    _putenv_s("QLMAPP_CONFIG", "");
    settings_defaults();
}

}  // namespace
