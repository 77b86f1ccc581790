// The upload settings: the built-in defaults, where the settings file is looked for, and what a
// file may hold; a file that cannot be used is refused with its name, the line and the reason,
// and changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "qlmapp_flow.h"
#include "settings.h"

namespace {

using qlmtest::TempCwd;

std::array<std::string, 4> values() {
    return {hq_name, hq_phone, upload_handle, upload_password};
}

// The defaults are what a fresh install shows: a board name in capitals, a dotted 555 number,
// the handle "QLM" and a password of three capitals.
TEST(QlmappSettings, BuiltInDefaults) {
    settings_defaults();
    const std::string name = hq_name, phone = hq_phone, pw = upload_password;
    EXPECT_FALSE(name.empty());
    for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == ' ') << name;
    ASSERT_EQ(phone.size(), 12u);
    EXPECT_EQ(phone.substr(3, 5), ".555.") << phone;
    EXPECT_EQ(std::string(upload_handle), "QLM");
    ASSERT_EQ(pw.size(), 3u);
    for (char c : pw) EXPECT_TRUE(c >= 'A' && c <= 'Z') << pw;
}

TEST(QlmappSettings, FileOverridesAndRefusals) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> error;   // after "PATH:"; nullopt: loads
        std::array<std::string, 4> want{};  // the values after a load; empty: the default
    };
    const std::string L = "hq_name = HOLLOWMERE\nhq_phone = 212.555.0100\n";
    const Case cases[] = {
        {"empty file", "", std::nullopt},
        {"comments and blank lines only", "# nothing\n\n   # indented\n\t\n", std::nullopt},
        {"all four",
         "hq_name = HOLLOWMERE\nhq_phone=212.555.0100\n  upload_handle\t= QLMUP  \n"
         "upload_password = XYZ\n",
         std::nullopt,
         {"HOLLOWMERE", "212.555.0100", "QLMUP", "XYZ"}},
        {"some, the rest stay", L, std::nullopt, {"HOLLOWMERE", "212.555.0100", "", ""}},
        {"CR LF line ends",
         "hq_name = HOLLOWMERE\r\nupload_password = ABC\r\n",
         std::nullopt,
         {"HOLLOWMERE", "", "", "ABC"}},
        {"no line end at the end", "upload_handle = Q", std::nullopt, {"", "", "Q", ""}},
        {"a byte order mark before the first key",
         "\xef\xbb\xbfhq_name = HOLLOWMERE\n",
         std::nullopt,
         {"HOLLOWMERE", "", "", ""}},
        {"a byte order mark anywhere else is text", "hq_name = A\n\xef\xbb\xbfhq_phone = 1\n",
         ":2: unknown key \"\xef\xbb\xbfhq_phone\" (known: hq_name, hq_phone, upload_handle, "
         "upload_password)"},
        {"inner blanks, '=' and '#' kept",
         "hq_name = THE # ONE = 1\n",
         std::nullopt,
         {"THE # ONE = 1", "", "", ""}},
        {"UTF-8 becomes code page 437",
         "hq_name = CAFÉ Ñ\n",
         std::nullopt,
         {"CAF\x90 \xa5", "", "", ""}},
        {"40 characters",
         "hq_name = " + std::string(40, 'N') + "\n",
         std::nullopt,
         {std::string(40, 'N'), "", "", ""}},
        {"no equals sign", "# settings\nhq_name HOLLOWMERE\n", ":2: expected \"key = value\""},
        {"no key", "= HOLLOWMERE\n", ":1: expected \"key = value\", found no key"},
        {"unknown key", L + "hq_fax = 1\n",
         ":3: unknown key \"hq_fax\" (known: hq_name, hq_phone, upload_handle, upload_password)"},
        {"key in another case", "HQ_NAME = X\n",
         ":1: unknown key \"HQ_NAME\" (known: hq_name, hq_phone, upload_handle, upload_password)"},
        {"twice", L + "\nhq_name = AGAIN\n", ":4: hq_name is set twice (first on line 1)"},
        {"empty value", "upload_password =   \n", ":1: upload_password has no value"},
        {"41 characters", "hq_name = " + std::string(41, 'N') + "\n",
         ":1: hq_name is longer than 40 characters"},
        {"an escape byte", "hq_name = A\x1b[31mB\n", ":1: hq_name contains a control character"},
        {"a tab inside", "hq_name = A\tB\n", ":1: hq_name contains a control character"},
        {"not UTF-8", "hq_phone = 555\xff\n", ":1: hq_phone is not valid UTF-8"},
        {"an overlong form", "hq_phone = \xc0\xae\n", ":1: hq_phone is not valid UTF-8"},
        {"cut short", "hq_phone = \xe2\x82\n", ":1: hq_phone is not valid UTF-8"},
        {"outside code page 437", "upload_handle = Q€\n",
         ":1: upload_handle contains U+20AC, which code page 437 does not have"},
        {"a control byte's glyph", "hq_name = A•B\n",
         ":1: hq_name contains U+2022, which is the control byte 0x07"},
        {"the house glyph of 0x7F", "upload_password = ⌂\n",
         ":1: upload_password contains U+2302, which is the control byte 0x7F"},
    };
    TempCwd dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_defaults();
        const auto defaults = values();
        {
            std::ofstream out("qlmapp.conf", std::ios::binary);
            out << c.file;
        }
        const std::string path = (dir.path() / "qlmapp.conf").string();
        std::string error;
        const bool ok = settings_load(path, true, error);
        EXPECT_EQ(ok, !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(error, path + *c.error);
            EXPECT_EQ(values(), defaults) << "a refused file changes nothing";
        } else {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(values()[i], c.want[i].empty() ? defaults[i] : c.want[i]) << i;
        }
    }
    settings_defaults();
}

// A file that is missing is fine where it is only looked for, an error where it was named; a
// file that cannot be read is an error either way. A path through a plain file (a ~/.config
// that is not a directory) is missing too. Only a regular file is read, or a link to one: a
// pipe with no writer, a device, a socket or a directory is refused at once, named or looked
// for. A file far larger than any settings file is refused without being read whole.
TEST(QlmappSettings, MissingAndUnreadableFiles) {
    TempCwd dir;
    std::filesystem::create_directory("adir");
    std::ofstream("plain") << "not a directory\n";
    std::ofstream("good.conf") << "hq_name = LINKED\n";
    {
        std::ofstream big("big.conf", std::ios::binary);
        big << "hq_name = BIG\n" << std::string(70000, '#') << "\n";
    }
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("fifo", "to-fifo"), 0);
    ASSERT_EQ(symlink("good.conf", "to-good"), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string sock_path = (dir.path() / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof sa.sun_path);
    std::strcpy(sa.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string missing = at("none.conf"), adir = at("adir"), big = at("big.conf");
    const std::string through = (dir.path() / "plain" / "qlm" / "qlmapp.conf").string();
    const std::string not_regular = ": not a regular file";
    struct Case {
        std::string path;
        bool must_exist;
        bool ok;
        std::string error;
        std::string hq_name;  // after a load; empty: the default
    };
    const Case cases[] = {
        {missing, false, true, ""},
        {missing, true, false, missing + ": No such file or directory"},
        {through, false, true, ""},
        {through, true, false, through + ": Not a directory"},
        {at("to-good"), true, true, "", "LINKED"},
        {adir, false, false, adir + not_regular},
        {adir, true, false, adir + not_regular},
        {at("fifo"), false, false, at("fifo") + not_regular},
        {at("fifo"), true, false, at("fifo") + not_regular},
        {at("to-fifo"), true, false, at("to-fifo") + not_regular},
        {sock_path, true, false, sock_path + not_regular},
        {"/dev/null", true, false, "/dev/null" + not_regular},
        {"/dev/zero", true, false, "/dev/zero" + not_regular},
        {big, false, false, big + ": larger than 65536 bytes, too large for a settings file"},
    };
    // A read that waited on the pipe would hang here for ever: the alarm ends the test instead.
    alarm(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.must_exist ? " (named)" : ""));
        settings_defaults();
        const auto defaults = values();
        std::string error;
        EXPECT_EQ(settings_load(c.path, c.must_exist, error), c.ok);
        EXPECT_EQ(error, c.error);
        auto want = defaults;
        if (!c.hq_name.empty()) want[0] = c.hq_name;
        EXPECT_EQ(values(), want) << "nothing but a good file's values was taken";
    }
    alarm(0);
    close(sock);
    settings_defaults();
}

// Where the file is looked for, by the environment.
TEST(QlmappSettings, SearchOrder) {
    struct Env {
        const char* name;
        const char* value;  // nullptr: unset
    };
    struct Case {
        const char* name;
        std::array<Env, 3> env;
        std::string path;
        bool named;
    };
    const Case cases[] = {
        {"named",
         {{{"QLMAPP_CONFIG", "/etc/x.conf"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}},
         "/etc/x.conf",
         true},
        {"named but empty",
         {{{"QLMAPP_CONFIG", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}},
         "/x/qlm/qlmapp.conf",
         false},
        {"XDG",
         {{{"QLMAPP_CONFIG", nullptr}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}},
         "/x/qlm/qlmapp.conf",
         false},
        {"relative XDG is ignored",
         {{{"QLMAPP_CONFIG", nullptr}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}},
         "/h/.config/qlm/qlmapp.conf",
         false},
        {"HOME",
         {{{"QLMAPP_CONFIG", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", "/h"}}},
         "/h/.config/qlm/qlmapp.conf",
         false},
        {"nothing",
         {{{"QLMAPP_CONFIG", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}}},
         "",
         false},
    };
    const char* names[] = {"QLMAPP_CONFIG", "XDG_CONFIG_HOME", "HOME"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = getenv(names[i])) saved[i] = v;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Env& e : c.env) {
            if (e.value)
                setenv(e.name, e.value, 1);
            else
                unsetenv(e.name);
        }
        bool named = !c.named;
        EXPECT_EQ(settings_path(&named), c.path);
        EXPECT_EQ(named, c.named);
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
