// The command line: the modes, the idle limit and its defaults, and every fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace qlm::net {
namespace {

using Mode = Options::Mode;
using Action = Options::Action;

// The arguments are views onto string literals, which live as long as the program, so the rows own
// no text for them.
struct GoodRow {
    std::vector<std::string_view> args;
    Action action;
    Mode mode;
    std::string path;
    // The effective limit, defaults included, rather than the option as typed: without --idle it
    // is 5 for telnet and door32 and 0 for local.
    int idle;  // idle_limit_minutes
};

TEST(NetOptions, GoodCommandLines) {
    // Options may come in either order, and a repeated --door32 keeps the last path. The --version
    // row expects Local and no path although --telnet and --door32 stand before it, so what was
    // read on the way must not show in the result.
    const std::vector<GoodRow> rows = {
        {{}, Action::Run, Mode::Local, "", 0},
        {{"--telnet"}, Action::Run, Mode::Telnet, "", 5},
        {{"--telnet", "--telnet"}, Action::Run, Mode::Telnet, "", 5},
        {{"--door32", "/bbs/node3/door32.sys"},
         Action::Run,
         Mode::Door32,
         "/bbs/node3/door32.sys",
         5},
        {{"--door32=DOOR32.SYS"}, Action::Run, Mode::Door32, "DOOR32.SYS", 5},
        {{"--door32", "a", "--door32", "b"}, Action::Run, Mode::Door32, "b", 5},
        {{"--door32", "--telnet"}, Action::Run, Mode::Door32, "--telnet", 5},  // a file name
        {{"--telnet", "--idle", "0"}, Action::Run, Mode::Telnet, "", 0},
        {{"--idle=12", "--telnet"}, Action::Run, Mode::Telnet, "", 12},
        {{"--idle", "3"}, Action::Run, Mode::Local, "", 3},
        {{"--idle", "1440"}, Action::Run, Mode::Local, "", 1440},
        {{"--telnet", "--"}, Action::Run, Mode::Telnet, "", 5},
        {{"--help"}, Action::Help, Mode::Local, "", 0},
        {{"--version"}, Action::Version, Mode::Local, "", 0},
        // --help and --version win over what is around them, faults included.
        {{"--bogus", "--help"}, Action::Help, Mode::Local, "", 0},
        {{"--telnet", "--door32", "x", "--version"}, Action::Version, Mode::Local, "", 0},
    };
    for (const GoodRow& r : rows) {
        std::string joined;
        for (auto a : r.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        // A new Options each round, since the expected defaults hold only if nothing is left from
        // the row before.
        Options o;
        std::string fault;
        ASSERT_TRUE(parse_options(r.args, o, fault)) << fault;
        EXPECT_EQ(o.action, r.action);
        EXPECT_EQ(o.mode, r.mode);
        EXPECT_EQ(o.door32_path, r.path);
        EXPECT_EQ(idle_limit_minutes(o), r.idle);
    }
}

// The write limit: as given, else 60 seconds, or the idle limit when that is shorter.
TEST(NetOptions, WriteLimit) {
    // The telnet default of 5 idle minutes is 300 seconds, so 60 stands. An idle limit of 0 also
    // gives 60: it counts as no limit, not as the shortest one. In the last row the given 600
    // stays although the idle limit is only 60 seconds, so an explicit value is not capped.
    const std::vector<std::pair<std::vector<std::string_view>, int>> rows = {
        {{"--telnet"}, 60},
        {{"--telnet", "--idle", "0"}, 60},
        {{"--telnet", "--write-limit", "5"}, 5},
        {{"--door32=x", "--write-limit=600", "--idle", "1"}, 600},
    };
    for (const auto& [args, seconds] : rows) {
        Options o;
        std::string fault;
        ASSERT_TRUE(parse_options(args, o, fault)) << fault;
        EXPECT_EQ(write_limit_seconds(o), seconds) << args.size();
    }
}

// The wanted text is searched for within the fault, so wording around it may change, but the
// option's name and the kind of fault may not.
TEST(NetOptions, FaultsAreNamed) {
    // Bounds are tried one step outside: 1441 minutes where 1440 is accepted above, and 0 and
    // 86401 seconds around 1 to 86400. A missing value and an empty one are different faults:
    // "--idle" alone needs a value, while "--idle" with "" is told what it takes. Both orders of
    // the two modes are refused, unlike "--door32 --telnet", where the second word is the path.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> rows = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--Telnet"}, "unknown option '--Telnet'"},
        {{"--tel"}, "unknown option '--tel'"},
        {{"-h"}, "unexpected argument '-h'"},
        {{"file"}, "unexpected argument 'file'"},
        {{"--telnet", "--", "x"}, "unexpected argument 'x'"},
        {{"--door32"}, "'--door32' needs a value"},
        {{"--door32="}, "'--door32' needs a file name"},
        {{"--idle"}, "'--idle' needs a value"},
        {{"--idle", "x"}, "'--idle' takes whole minutes"},
        {{"--idle", ""}, "'--idle' takes whole minutes"},
        {{"--idle", "-1"}, "'--idle' takes whole minutes"},
        {{"--idle", "+5"}, "'--idle' takes whole minutes"},
        {{"--idle", "1441"}, "'--idle' takes whole minutes"},
        {{"--idle", "99999999999999999999"}, "'--idle' takes whole minutes"},
        {{"--idle", "5m"}, "'--idle' takes whole minutes"},
        {{"--write-limit", "0"}, "'--write-limit' takes whole seconds from 1 to 86400"},
        {{"--write-limit", "86401"}, "'--write-limit' takes whole seconds"},
        {{"--write-limit"}, "'--write-limit' needs a value"},
        {{"--telnet=yes"}, "'--telnet' takes no value"},
        {{"--telnet", "--door32", "x"}, "cannot be used together"},
        {{"--door32", "x", "--telnet"}, "cannot be used together"},
        // The first fault is the one reported.
        {{"--bogus", "--idle", "x"}, "unknown option '--bogus'"},
    };
    for (const auto& [args, want] : rows) {
        std::string joined;
        for (auto a : args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        Options o;
        std::string fault;
        // What o holds after a fault is not checked, so code that calls the parser should not
        // count on it.
        EXPECT_FALSE(parse_options(args, o, fault));
        EXPECT_NE(fault.find(want), std::string::npos) << fault;
    }
}

}  // namespace
}  // namespace qlm::net
