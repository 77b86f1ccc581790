// The save's file operations, on the system the build is for (POSIX here, Windows under wine in
// the Windows build): the names refused, an exclusive create, bytes written exactly, a replace
// in one step over a longer file and over a link, and a read-only file kept.
#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// A fresh folder, the current one for the life of the object.
class Folder {
public:
    Folder() {
        static int n = 0;
        dir_ = fs::temp_directory_path() /
               ("qlm-files-" + std::to_string(fs_pid()) + "-" + std::to_string(n++));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    ~Folder() {
        fs::current_path(old_);
        std::error_code ec;
        fs::permissions(dir_ / "kept", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_, old_;
};

// Writes text to name through the save's calls: a hidden file made new, then the replace.
int save_as(const char* name, const std::string& text) {
    const char* t = ".saving";
    fs_file f;
    if (int err = fs_create(t, &f)) return err;
    int err = fs_write(f, text.data(), text.size());
    const int cerr = fs_close_synced(f);
    if (!err) err = cerr;
    if (!err) err = fs_replace(t, name);
    if (err) fs_remove(t);
    return err;
}

TEST(Files, PlainNames) {
    struct Case {
        const char* name;
        bool plain;
    };
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    const Case cases[] = {
        {"XY-QLM.APP", true},       {"-QLM.APP", true},         {"a/b-QLM.APP", false},
        {"../XY-QLM.APP", false},   {"a\\b-QLM.APP", !windows}, {"a:b-QLM.APP", !windows},
        {"C:XY-QLM.APP", !windows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs_plain_name(c.name), c.plain);
    }
}

// CR LF and every other byte stay as written; a shorter file replaces a longer one whole, and
// the hidden file is gone after the replace.
TEST(Files, ReplaceKeepsEveryByte) {
    Folder here;
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    const std::string first = "\x1b[0;37;40m\r\n\r\nline\r\n" + all + all;
    ASSERT_EQ(save_as("XY-QLM.APP", first), 0);
    EXPECT_EQ(slurp("XY-QLM.APP"), first);
    ASSERT_EQ(save_as("XY-QLM.APP", "short\r\n"), 0);
    EXPECT_EQ(slurp("XY-QLM.APP"), "short\r\n");
    EXPECT_FALSE(fs::exists(".saving"));
}

// The create is exclusive: a file already at the name, or a link, is not opened.
TEST(Files, CreateRefusesWhatStandsThere) {
    Folder here;
    std::ofstream("taken") << "earlier";
    fs_file f;
    EXPECT_EQ(fs_create("taken", &f), EEXIST);
    EXPECT_EQ(slurp("taken"), "earlier");
    std::error_code ec;
    fs::create_symlink("elsewhere", "link", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(fs_create("link", &f), EEXIST);
    EXPECT_FALSE(fs::exists("elsewhere"));
}

// A link at the name is replaced by the file, never written through.
TEST(Files, LinkAtTheNameIsReplaced) {
    Folder here;
    std::ofstream("target") << "untouched";
    std::error_code ec;
    fs::create_symlink("target", "XY-QLM.APP", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    ASSERT_EQ(fs_replaceable("XY-QLM.APP"), 0);
    ASSERT_EQ(save_as("XY-QLM.APP", "new\r\n"), 0);
    EXPECT_FALSE(fs::is_symlink("XY-QLM.APP"));
    EXPECT_EQ(slurp("XY-QLM.APP"), "new\r\n");
    EXPECT_EQ(slurp("target"), "untouched");
}

// A claim takes a name only where nothing stands: a file or a dangling link there is left as
// it was, and the claimed file keeps its bytes and loses its old name.
TEST(Files, ClaimTakesOnlyAFreeName) {
    Folder here;
    std::ofstream("taken") << "earlier";
    std::ofstream(".saving", std::ios::binary) << "mine\r\n";
    EXPECT_EQ(fs_claim(".saving", "taken"), EEXIST);
    EXPECT_EQ(slurp("taken"), "earlier");
    ASSERT_EQ(fs_claim(".saving", "free"), 0);
    EXPECT_EQ(slurp("free"), "mine\r\n");
    EXPECT_FALSE(fs::exists(".saving"));
    std::error_code ec;
    fs::create_symlink("nowhere", "dangling", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    std::ofstream(".saving") << "again";
    EXPECT_EQ(fs_claim(".saving", "dangling"), EEXIST);
    EXPECT_FALSE(fs::exists("nowhere"));
}

// A stamp tells the same file, unchanged, from a rewritten one and from another at the name.
TEST(Files, StampTellsTheSameFileUnchanged) {
    Folder here;
    fs_stamp a{}, b{}, c{};
    EXPECT_EQ(fs_stamp_of("absent", &a), ENOENT);
    std::ofstream("XY-QLM.APP") << "one";
    ASSERT_EQ(fs_stamp_of("XY-QLM.APP", &a), 0);
    ASSERT_EQ(fs_stamp_of("XY-QLM.APP", &b), 0);
    EXPECT_TRUE(a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns);
    EXPECT_EQ(a.size, 3u);
    // Another file moved to the name, the earlier one kept elsewhere so its number stays taken.
    fs::rename("XY-QLM.APP", "kept-aside");
    std::ofstream("XY-QLM.APP") << "two";
    ASSERT_EQ(fs_stamp_of("XY-QLM.APP", &c), 0);
    EXPECT_FALSE(c.dev == a.dev && c.ino == a.ino);
}

#ifdef _WIN32
// A read-only file at the name is kept, as DOS keeps one (root on POSIX may write anything, so
// the generator's own tests hold this there, as a plain user).
TEST(Files, ReadOnlyFileIsKept) {
    Folder here;
    std::ofstream("kept") << "earlier";
    fs::permissions("kept",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(fs_replaceable("kept"), EACCES);
    EXPECT_EQ(fs_replaceable("absent"), 0);
}
#endif

}  // namespace
