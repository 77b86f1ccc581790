// Applying for a role on the scripted port: the questionnaires and their badges, the
// application file byte for byte, the confirmation, and every way the file can fail.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "qlmapp_flow.h"
#include "settings.h"

namespace {

using namespace qlmtest;
using namespace std::string_literals;
namespace fs = std::filesystem;

// An 80-character answer, the longest a field holds.
const std::string kM80 =
    "14400 bps V.32bis external, error correction and compression on, tone dial 01234";

// The general answers every application below gives, in the order asked.
const std::vector<std::string> kGeneral = {
    "Gl%sm%d 100%",                // Handle: printf conversions must come out literally
    "Caf\x82 Ren\x82",             // Real Name: code page 437 bytes
    "",                            // Age: empty
    "XY",                          // abbreviation
    kM80,                          // Modem: 80 characters
    "617.555.0199",                // Voice Phone #
    "Lowfield/ZZ/Nowhere",         // City/State/Country
    "  leading and trailing  ",    // affiliations: kept as typed
    "The Lamp Room/555-0123/Yes",  // Board
};

const std::string kGeneralFile =
    "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Gl%sm%d 100%\r\nReal Name: Caf\x82 "
    "Ren\x82\r\n"
    "Age: \r\nModem: " +
    kM80 +
    "\r\nVoice #: 617.555.0199\r\nResidence: Lowfield/ZZ/Nowhere\r\n"
    "Affiliations:   leading and trailing  \r\nBoard: The Lamp Room/555-0123/Yes\r\n";

struct Role {
    const char* name;
    std::string menu_keys;  // from the bar on "Dist Site" to the role, then Enter
    int row;                // the role's menu row
    const char* title;      // the badge of its own questions
    std::vector<std::string> answers;
    std::string file;  // the role section as it must stand in the file
};

const std::vector<Role>& roles() {
    static const std::vector<Role> r = {
        {"distribution site",
         "\r",
         4,
         "Distribution Site Information",
         {"All of it", "2.1 GB", "LocalNet", "None", "Two co-sysops", "Yes", "No", "Yes 50%", "120",
          ""},
         "\x1b[0;37m\r\n\r\n---DIST SITE---\r\n\r\nSoftware: All of it\r\nStorage: 2.1 GB\r\n"
         "Networks: LocalNet\r\nAffiliations: None\r\nStaff: Two co-sysops\r\nNPDS: Yes\r\n"
         "HPACVTS: No\r\nCS: Yes 50%\r\nUsers: 120\r\nLD Users: \r\n"},
        {"courier",
         "\0P\r"s,
         5,
         "Courier Information",
         {"Yes", "Every night", "50% of them"},
         "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\nCall LD: Yes\r\nCan Call Out: Every night\r\n"
         "Pays Bill: 50% of them\r\n"},
        {"documentation writer",
         "\0P\0P\r"s,
         6,
         "Documentation Writer Information",
         {"Three docs", "", "Yes", "Most", "Yes, 100%"},
         "\x1b[0;37m\r\n\r\n---WRITER---\r\n\r\nExperience: Three docs\r\nRelated Involvement: \r\n"
         "Good English: Yes\r\nPass Games Easily: Most\r\nEasy Access To 0 Day Games: Yes, "
         "100%\r\n"},
    };
    return r;
}

// Queues one application: the menu keys, every answer typed, and a key for the pause after.
void apply(Flow& f, const std::string& menu_keys, const std::vector<std::string>& general,
           const std::vector<std::string>& own) {
    f.port.keys(menu_keys);
    for (const std::string& a : general) f.port.line(a);
    for (const std::string& a : own) f.port.line(a);
    f.port.keys(" ");
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The last flushed screen for which pick holds.
const qlm::Screen* last_where(const Flow& f, const std::function<bool(const qlm::Screen&)>& pick) {
    const qlm::Screen* found = nullptr;
    for (const qlm::Screen& s : f.frames)
        if (pick(s)) found = &s;
    return found;
}

// Each role's file byte for byte, from answers with "%", an empty answer, an 80-character
// answer and code page 437 bytes; then the menu is back with the bar on the role's row.
TEST(QlmappApply, EachRoleWritesItsFileByteForByte) {
    ASSERT_EQ(kM80.size(), 80u);
    for (const Role& r : roles()) {
        SCOPED_TRACE(r.name);
        TempCwd dir;
        Flow f;
        f.port.keys(" ");
        apply(f, r.menu_keys, kGeneral, r.answers);
        f.run();
        ASSERT_TRUE(f.ended);
        EXPECT_TRUE(f.ended->as_break) << "back at the menu when the keys ran out";
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"XY-QLM.APP"});
        const std::string got = slurp("XY-QLM.APP");
        EXPECT_EQ(got, kGeneralFile + r.file);
        // Every line ends in CR LF, and there is no lone LF or CR anywhere.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], '\x1b');
        EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == '\n') {
                EXPECT_TRUE(i > 0 && got[i - 1] == '\r') << "byte " << i;
            }
            if (got[i] == '\r') {
                EXPECT_TRUE(i + 1 < got.size() && got[i + 1] == '\n') << "byte " << i;
            }
        }
        const qlm::Screen& s = f.screen();
        EXPECT_EQ(int(s.at(33, 2).ch), 0xDC) << "the menu screen is drawn again";
        EXPECT_EQ(int(s.at(38, r.row).attr), make_attr(kBrightCyan, 0));
        for (int row = 4; row <= 7; ++row) {
            if (row != r.row) {
                EXPECT_EQ(int(s.at(38, row).attr), kGrey) << "row " << row;
            }
        }
        EXPECT_EQ(justdid, r.row - 3);
    }
}

// The general screen while the last answer is typed: nine prompts from row 5, the 80-character
// answer wrapping past column 80 and pushing the following questions down one row.
TEST(QlmappApply, GeneralScreenAndWrappingAnswer) {
    TempCwd dir;
    Flow f;
    f.keep_frames = true;
    f.port.keys(" ");
    // The last answer's Enter after a pause, so the screen is shown with the answer whole.
    f.port.keys("\0P\r"s);
    for (size_t i = 0; i + 1 < kGeneral.size(); ++i) f.port.line(kGeneral[i]);
    f.port.keys(kGeneral.back());
    f.port.keys("\r", 60 * 1000);
    for (const std::string& a : roles()[1].answers) f.port.line(a);
    f.port.keys(" ");
    f.run();
    const qlm::Screen* s = last_where(
        f, [](const qlm::Screen& s) { return line(s, 2).find("General") != std::string::npos; });
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(line(*s, 5), "Handle: Gl%sm%d 100%");
    EXPECT_EQ(line(*s, 6), "Real Name: Caf\x82 Ren\x82");
    EXPECT_EQ(line(*s, 7), "Age:");
    EXPECT_EQ(line(*s, 8), "2-Char. Abbrev. Of Handle: XY");
    EXPECT_EQ(text(*s, 9) + line(*s, 10), "Modem Type/Speed: " + kM80);
    EXPECT_EQ(line(*s, 11), "Voice Phone #: 617.555.0199");
    EXPECT_EQ(line(*s, 12), "City/State/Country: Lowfield/ZZ/Nowhere");
    EXPECT_EQ(line(*s, 13), "Past/Present Group Affiliations:   leading and trailing");
    EXPECT_EQ(line(*s, 14), "Board (If Any) Name/#/NUP: The Lamp Room/555-0123/Yes");
}

// A prompt: the label light grey, ": " bright cyan, the typed answer light grey.
TEST(QlmappApply, PromptColours) {
    Flow f;
    f.port.line("ab");
    f.port.line("\x82");
    f.call(gi);
    const qlm::Screen& s = f.screen();
    const std::string p1 = "Handle: ab", p2 = "Real Name: \x82";
    EXPECT_EQ(text(s, 5, 1, int(p1.size())), p1);
    EXPECT_EQ(text(s, 6, 1, int(p2.size())), p2);
    struct Span {
        int row, from, to, attr;
    };
    const Span spans[] = {
        {5, 1, 6, kGrey}, {5, 7, 8, make_attr(kBrightCyan, 0)},   {5, 9, 10, kGrey},
        {6, 1, 9, kGrey}, {6, 10, 11, make_attr(kBrightCyan, 0)}, {6, 12, 12, kGrey},
    };
    for (const Span& sp : spans)
        for (int c = sp.from; c <= sp.to; ++c)
            EXPECT_EQ(int(s.at(c, sp.row).attr), sp.attr) << "(" << c << ", " << sp.row << ")";
}

// The cells a title badge of n characters must leave on rows 1 to 4, every column of them: the
// badge on rows 1 to 3, the blanks of the clear around it and on row 4.
struct BadgeCell {
    int col, row, ch, attr;  // attr -1: a blank of the clear, untouched
};
std::vector<BadgeCell> badge_cells(const std::string& t) {
    const int n = int(t.size());
    const int W = make_attr(kWhite, kGrey), DG = make_attr(kDarkGrey, kGrey),
              D = make_attr(kDarkGrey, 0), C = make_attr(kBrightCyan, 0);
    std::vector<BadgeCell> w = {{1, 1, 0xDF, W}, {2, 1, 0xDC, DG}, {3, 1, 0xDF, D},
                                {4, 1, 0xDF, D}, {5, 1, ' ', D},   {6, 1, 0xDF, D}};
    for (int c = 7; c <= n + 5; ++c) w.push_back({c, 1, ' ', -1});
    w.push_back({n + 6, 1, 0xDC, D});
    w.push_back({1, 2, 0xDF, D});
    w.push_back({2, 2, ' ', D});
    w.push_back({3, 2, ' ', D});
    for (int i = 0; i < n; ++i) w.push_back({4 + i, 2, uint8_t(t[i]), C});
    w.push_back({n + 4, 2, ' ', C});
    w.push_back({n + 5, 2, ' ', C});
    w.push_back({n + 6, 2, 0xDC, D});
    w.push_back({1, 3, 0xDF, D});
    for (int c = 2; c <= n; ++c) w.push_back({c, 3, ' ', -1});
    w.push_back({n + 1, 3, 0xDC, D});
    w.push_back({n + 2, 3, ' ', D});
    w.push_back({n + 3, 3, 0xDC, D});
    w.push_back({n + 4, 3, 0xDC, D});
    w.push_back({n + 5, 3, 0xDF, DG});
    w.push_back({n + 6, 3, 0xDC, W});
    for (int r = 1; r <= 3; ++r)
        for (int c = n + 7; c <= qlm::kCols; ++c) w.push_back({c, r, ' ', -1});
    for (int c = 1; c <= qlm::kCols; ++c) w.push_back({c, 4, ' ', -1});
    return w;
}

// The four badges, cell by cell over the whole of rows 1 to 4, with the first prompt at (1, 5).
// Each set starts on a cleared screen, even one in another console colour.
TEST(QlmappApply, TitleBadges) {
    struct Case {
        void (*set)();
        std::string title;
        const char* first;  // the set's first question
        int right;          // the badge's last column
    };
    const Case cases[] = {
        {gi, "General Information", "Handle", 25},
        {da, "Distribution Site Information", "Software", 35},
        {ca, "Courier Information", "Can You Call LD", 25},
        {wa, "Documentation Writer Information", "Documentation Writing Experience", 38},
    };
    const uint8_t console_attr = make_attr(kGrey, kBlue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Flow f(console_attr);
        console_screen().write("leftover text from an earlier screen");
        f.port.line("z");
        f.call(c.set);
        const qlm::Screen& s = f.screen();
        for (const BadgeCell& b : badge_cells(c.title)) {
            SCOPED_TRACE("cell (" + std::to_string(b.col) + ", " + std::to_string(b.row) + ")");
            EXPECT_EQ(int(s.at(b.col, b.row).ch), b.ch);
            EXPECT_EQ(int(s.at(b.col, b.row).attr), b.attr < 0 ? console_attr : b.attr);
        }
        EXPECT_EQ(int(s.at(c.right, 1).ch), 0xDC);
        EXPECT_EQ(int(s.at(c.right, 3).ch), 0xDC);
        EXPECT_EQ(line(s, 5), std::string(c.first) + ": z");
    }
}

// Applying twice with the same abbreviation: all general questions asked again, and the second
// file, shorter than the first, replaces it completely.
TEST(QlmappApply, SecondApplicationReplacesTheFirst) {
    TempCwd dir;
    Flow f;
    f.port.keys(" ");
    apply(f, "\r", kGeneral, roles()[0].answers);
    std::vector<std::string> second = {"Second",   "Other Name", "19", "XY", "2400",
                                       "555-0100", "Elsewhere",  "",   "-"};
    apply(f, "\0P\r"s, second, roles()[1].answers);
    f.run();
    ASSERT_TRUE(f.ended);
    const std::string want =
        "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Second\r\nReal Name: Other Name\r\n"
        "Age: 19\r\nModem: 2400\r\nVoice #: 555-0100\r\nResidence: Elsewhere\r\nAffiliations: \r\n"
        "Board: -\r\n" +
        roles()[1].file;
    EXPECT_EQ(slurp("XY-QLM.APP"), want);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"XY-QLM.APP"});
}

// The end of input before an answer: the field keeps what it held, every later question returns
// at once, and the run still saves and returns to the menu.
TEST(QlmappApply, EndOfInputKeepsFieldsAndStillSaves) {
    TempCwd dir;
    // Keys from the terminal, lines from a redirected standard input that ends early.
    {
        SCOPED_TRACE("redirected lines end after two answers");
        Flow f;
        f.port.redirect_lines({"Solo", "Real"});
        f.port.keys(" \0P\r "s);
        f.run();
        ASSERT_TRUE(f.ended);
        EXPECT_TRUE(f.ended->as_break);
        EXPECT_EQ(slurp("-QLM.APP"),
                  "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Solo\r\nReal Name: Real\r\n"
                  "Age: \r\nModem: \r\nVoice #: \r\nResidence: \r\nAffiliations: \r\nBoard: \r\n"
                  "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\nCall LD: \r\nCan Call Out: \r\n"
                  "Pays Bill: \r\n");
        EXPECT_EQ(int(f.screen().at(38, 5).attr), make_attr(kBrightCyan, 0));
        fs::remove("-QLM.APP");
    }
    {
        SCOPED_TRACE("Ctrl-Z in the middle of the second application");
        Flow f;
        f.port.keys(" ");
        apply(f, "\0P\r"s, kGeneral, roles()[1].answers);
        f.port.keys("\0H\r"s);  // back up to "Dist Site"
        f.port.line("New");
        f.port.keys("\x1a ");  // the end of input at the start of the second answer, then the pause
        f.run();
        ASSERT_TRUE(f.ended);
        std::string want = kGeneralFile;
        want.replace(want.find("Gl%sm%d 100%"), 12, "New");
        want +=
            "\x1b[0;37m\r\n\r\n---DIST SITE---\r\n\r\nSoftware: \r\nStorage: \r\nNetworks: \r\n"
            "Affiliations: \r\nStaff: \r\nNPDS: \r\nHPACVTS: \r\nCS: \r\nUsers: \r\n"
            "LD Users: \r\n";
        EXPECT_EQ(slurp("XY-QLM.APP"), want);
        EXPECT_EQ(int(f.screen().at(37, 4).attr), make_attr(kBrightCyan, 0));
    }
}

// A typed line stops at 80 characters: further keys are refused with a bell.
TEST(QlmappApply, AnswerStopsAtEightyCharacters) {
    TempCwd dir;
    Flow f;
    f.port.keys(" ");
    std::vector<std::string> g = kGeneral;
    g[0] = kM80 + "XXXXX";
    apply(f, "\0P\r"s, g, roles()[1].answers);
    f.run();
    EXPECT_NE(slurp("XY-QLM.APP").find("\r\nHandle: " + kM80 + "\r\n"), std::string::npos);
    EXPECT_EQ(f.port.bells, 1u) << "one bell for the burst of refused keys";
}

// The file's name from the abbreviation, and the confirmation naming it, with the upload
// settings on row 3, both edge-lit; the pause sign below.
TEST(QlmappApply, NameAndConfirmation) {
    struct Case {
        const char* name;
        std::string tca;
        std::string file;
        const char* hq;  // nullptr: the built-in settings
        const char* phone;
        const char* login;
        const char* password;
    };
    const Case cases[] = {
        {"XY", "XY", "XY-QLM.APP"},
        {"empty", "", "-QLM.APP"},
        {"code page 437", "\x82\x94", "\x82\x94-QLM.APP"},
        {"cut to 72", std::string(80, 'A'), std::string(72, 'A') + "-QLM.APP"},
        {"other settings", "ZZ", "ZZ-QLM.APP", "HOLLOWMERE", "212.555.0100", "QLMUP", "K\x82Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd dir;
        settings_defaults();
        if (c.hq) {
            snprintf(hq_name, sizeof hq_name, "%s", c.hq);
            snprintf(hq_phone, sizeof hq_phone, "%s", c.phone);
            snprintf(upload_handle, sizeof upload_handle, "%s", c.login);
            snprintf(upload_password, sizeof upload_password, "%s", c.password);
        }
        Flow f;
        snprintf(tca, sizeof tca, "%s", c.tca.c_str());
        justdid = COUR;
        qlm::Screen confirmation;
        bool seen = false;
        f.port.on_flush = [&](const qlm::Screen& s, long now) {
            if (!seen && now == 0) confirmation = s, seen = true;  // the first frame
        };
        f.port.keys(" ");
        f.call(save);
        settings_defaults();
        ASSERT_FALSE(f.ended);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{c.file});
        ASSERT_TRUE(seen);
        const std::string first = "Application saved as " + c.file;
        const std::string second = std::string("Upload this to the ") + hq_name + " (" + hq_phone +
                                   ") using handle " + upload_handle + " and password " +
                                   upload_password;
        const std::string upload = c.hq ? std::string("Upload this to the ") + c.hq + " (" +
                                              c.phone + ") using handle " + c.login +
                                              " and password " + c.password
                                        : second;
        // The first line may wrap onto row 2; the upload line follows two line feeds.
        const int rows1 = (int(first.size()) + 79) / 80;
        std::string shown;
        for (int r = 1; r <= rows1; ++r) shown += text(confirmation, r);
        EXPECT_EQ(shown.substr(0, first.size()), first);
        const int up_row = rows1 + 2;
        EXPECT_EQ(line(confirmation, up_row), upload);
        auto lit = [&](int col, int row) { return qlm::attr_fg(confirmation.at(col, row).attr); };
        auto at = [](int i) {  // the column and row of character i of a line from (1, 1)
            return std::pair<int, int>{i % 80 + 1, i / 80 + 1};
        };
        for (const auto& [t, row0] : {std::pair{first, 1}, std::pair{upload, up_row}}) {
            const int n = int(t.size());
            for (int i = 0; i < n; ++i) {
                const auto [col, row] = at(i);
                const int fg = (i == 0 || i == n - 1)   ? kWhite
                               : (i == 1 || i == n - 2) ? kBrightCyan
                                                        : kCyan;
                EXPECT_EQ(lit(col, row0 + row - 1), fg) << t << " character " << i + 1;
            }
        }
        EXPECT_EQ(text(confirmation, 25, 38, 45), "\xfepaused\xf9");
        // Once the pause is over, the menu screen.
        EXPECT_EQ(int(f.screen().at(33, 2).ch), 0xDC);
    }
}

// Whatever stops the file from being made ends the run with status 1 and the message on a
// cleared screen, with the system's reason; no confirmation, and nothing left behind. The
// read-only cases run as a plain user (root may write anywhere): a root test takes another
// user's identity for them and its own back after.
TEST(QlmappApply, FailuresEndTheRun) {
    struct Case {
        const char* name;
        std::string tca;
        std::function<bool()> setup;  // false: cannot be set up here, skip
        bool as_user;                 // run as a plain user
        std::string message;
        int err;
        std::function<void()> check;  // what the file system must show after
    };
    const std::string open_msg = "Error opening file. Abnormal program termination.";
    const Case cases[] = {
        {"a directory in the way", "XY", [] { return fs::create_directory("XY-QLM.APP"); }, false,
         open_msg, EISDIR, [] { EXPECT_TRUE(fs::is_directory("XY-QLM.APP")); }},
        {"a read-only directory", "XY", [&] { return chmod(".", 0555) == 0; }, true, open_msg,
         EACCES, [] { EXPECT_FALSE(fs::exists("XY-QLM.APP")); }},
        {"a read-only file in the way", "XY",
         [&] {
             std::ofstream("XY-QLM.APP") << "earlier";
             return chmod("XY-QLM.APP", 0444) == 0;
         },
         true, open_msg, EACCES, [] { EXPECT_EQ(slurp("XY-QLM.APP"), "earlier"); }},
        {"a slash in the abbreviation", "a/b", [] { return fs::create_directory("a"); }, false,
         open_msg, EINVAL, [] { EXPECT_TRUE(fs::is_empty("a")); }},
        {"a way out of the directory", "../XY", [] { return true; }, false, open_msg, EINVAL,
         [] { EXPECT_FALSE(fs::exists("../XY-QLM.APP")); }},
    };
    const uid_t nobody = 65534;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd dir;
        if (!c.setup()) {
            std::cout << "[ SKIPPED  ] " << c.name << " cannot be set up here\n";
            continue;
        }
        // Root takes a plain user's identity only for the save: the folder becomes that user's,
        // with the modes the case gave it.
        const bool switched = c.as_user && geteuid() == 0;
        if (switched) {
            ASSERT_EQ(chown(".", nobody, nobody), 0);
            ASSERT_EQ(seteuid(nobody), 0);
        }
        Flow f;
        snprintf(tca, sizeof tca, "%s", c.tca.c_str());
        justdid = DIST;
        f.port.keys(" ");
        f.call(save);
        if (switched) {
            ASSERT_EQ(seteuid(0), 0);
        }
        chmod(".", 0755);
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left " << e.path();
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.ended->status, 1);
        EXPECT_FALSE(f.ended->as_break);
        const qlm::Screen& s = f.screen();
        EXPECT_EQ(line(s, 1), c.message + ": " + strerror(c.err));
        EXPECT_EQ(int(s.at(1, 1).attr), kGrey);
        EXPECT_EQ(int(s.at(80, 25).attr), kGrey) << "the screen was cleared in black";
        for (int r = 2; r <= qlm::kRows; ++r) EXPECT_EQ(line(s, r), "") << "row " << r;
        EXPECT_EQ(s.col(), 1);
        EXPECT_EQ(s.row(), 2);
        c.check();
    }
}

}  // namespace
