// The DOOR32.SYS parser: good files with either line end, and each line missing or wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door32.h"

namespace qlm::net {
namespace {

// A drop file as an invented board writes it for a telnet caller on node 3.
const std::vector<std::string> kGood = {
    "2",                      // comm type: telnet
    "7",                      // socket handle
    "38400",                  // baud
    "Hollow Lantern BBS v2",  // board name and version
    "112",                    // user record
    "Rowan Tessaly",          // real name
    "Quillfox",               // handle
    "30",                     // security level
    "41",                     // minutes left
    "1",                      // emulation: ANSI
    "3",                      // node
};

// The end goes after every line, the last one included, so n lines give n line ends and an empty
// list gives an empty string. The short-file test relies on that for its first round, where the
// parser gets no text at all.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
}

// All rows must give the same eleven fields, so neither the kind of line end, nor a missing last
// one, nor trailing lines may change a value.
TEST(NetDoor32, GoodFilesWithEitherLineEnd) {
    // The third row cuts the last two characters, the final CR LF, so the text stops right after
    // the node's "3".
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"CR LF", join(kGood, "\r\n")},
        {"LF", join(kGood, "\n")},
        {"no line end after the last line",
         join(kGood, "\r\n").substr(0, join(kGood, "\r\n").size() - 2)},
        {"lines after the eleventh", join(kGood, "\r\n") + "extra\r\nmore\r\n"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        Door32Fault fault;
        const auto d = parse_door32(text, fault);
        // Fatal, because the checks below read through d, which holds nothing when the parse
        // failed.
        ASSERT_TRUE(d.has_value()) << fault.line << ": " << fault.reason;
        EXPECT_EQ(d->comm, Door32::Comm::Telnet);
        EXPECT_EQ(d->handle, 7);
        EXPECT_EQ(d->baud, 38400);
        EXPECT_EQ(d->bbs, "Hollow Lantern BBS v2");
        EXPECT_EQ(d->user_record, 112);
        EXPECT_EQ(d->real_name, "Rowan Tessaly");
        EXPECT_EQ(d->alias, "Quillfox");
        EXPECT_EQ(d->security, 30);
        EXPECT_EQ(d->minutes_left, 41);
        EXPECT_EQ(d->emulation, 1);
        EXPECT_EQ(d->node, 3);
    }
}

// Each row swaps one line of the good file for another legal value. The rows check acceptance
// alone; the value read is checked only for local comm, at the end.
TEST(NetDoor32, AcceptedVariants) {
    struct Row {
        const char* name;
        int line;
        std::string value;
    };
    // 2147483647 is the largest 32-bit int; one more is refused among the bad lines below. Texts
    // may be empty, numbers may not.
    const std::vector<Row> rows = {
        {"local comm", 1, "0"},
        {"blanks around a number", 9, " 41\t"},
        {"empty texts", 4, ""},
        {"empty handle", 7, ""},
        {"no minutes left", 9, "0"},
        {"Avatar", 10, "2"},
        {"RIP", 10, "3"},
        {"most", 10, "4"},
        {"largest handle", 2, "2147483647"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> lines = kGood;
        lines[size_t(r.line - 1)] = r.value;
        Door32Fault fault;
        const auto d = parse_door32(join(lines, "\r\n"), fault);
        EXPECT_TRUE(d.has_value()) << fault.line << ": " << fault.reason;
    }
    Door32Fault fault;
    std::vector<std::string> local = kGood;
    local[0] = "0";
    EXPECT_EQ(parse_door32(join(local, "\n"), fault)->comm, Door32::Comm::Local);
}

TEST(NetDoor32, AShortFileNamesTheFirstMissingLine) {
    for (size_t have = 0; have < kGood.size(); ++have) {
        SCOPED_TRACE(testing::Message() << have << " lines");
        const std::vector<std::string> lines(kGood.begin(), kGood.begin() + long(have));
        Door32Fault fault;
        EXPECT_FALSE(parse_door32(join(lines, "\r\n"), fault).has_value());
        EXPECT_EQ(fault.line, int(have) + 1);
        EXPECT_NE(fault.reason.find("missing"), std::string::npos) << fault.reason;
    }
    // A fault on a line that is there comes before the lines that are not.
    Door32Fault fault;
    EXPECT_FALSE(parse_door32("1\r\n7\r\n", fault).has_value());
    EXPECT_EQ(fault.line, 1);
    EXPECT_NE(fault.reason.find("serial"), std::string::npos) << fault.reason;
}

// Only one line differs from the good file, so the fault's line must be that row's line and
// nothing else can explain the refusal.
TEST(NetDoor32, EachBadLineIsNamed) {
    struct Row {
        const char* name;
        int line;
        std::string value;
        std::string reason;  // a part of the reason given
    };
    // The 23-digit minutes value overflows even 64 bits, so it must be refused rather than wrapped
    // into range. In the last row the escape byte must appear as "?" in the reason.
    const std::vector<Row> rows = {
        {"serial comm", 1, "1", "serial"},
        {"unknown comm", 1, "3", "comm type must be"},
        {"comm not a number", 1, "telnet", "\"telnet\""},
        {"comm empty", 1, "", "comm type must be"},
        {"negative handle", 2, "-1", "handle"},
        {"handle past an int", 2, "2147483648", "handle"},
        {"handle with junk", 2, "7x", "\"7x\""},
        {"baud not a number", 3, "fast", "baud"},
        {"user record empty", 5, "", "user record"},
        {"security with a sign", 8, "+30", "security"},
        {"minutes negative", 9, "-5", "minutes"},
        {"minutes past the bound", 9, "1000001", "minutes"},
        {"minutes huge", 9, "99999999999999999999999", "minutes"},
        {"ASCII emulation", 10, "0", "ANSI"},
        {"unknown emulation", 10, "5", "emulation must be"},
        {"node not a number", 11, "three", "node"},
        {"control bytes shown safely", 11, "\x1b[2J", "\"?[2J\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> lines = kGood;
        lines[size_t(r.line - 1)] = r.value;
        // Reasons such as "7x" are matched with their closing quote, so a CR left on the value
        // under CR LF would make the match fail.
        for (const char* end : {"\r\n", "\n"}) {
            // A new fault each round, so that a line or reason left by the round before cannot
            // pass the checks.
            Door32Fault fault;
            EXPECT_FALSE(parse_door32(join(lines, end), fault).has_value());
            EXPECT_EQ(fault.line, r.line);
            EXPECT_NE(fault.reason.find(r.reason), std::string::npos) << fault.reason;
        }
    }
}

}  // namespace
}  // namespace qlm::net
