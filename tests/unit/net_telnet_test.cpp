// The telnet codec: the opening offers, every answer a peer can give, IAC sequences at every
// split, bounded subnegotiations, the escapes going out and Enter coming in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "telnet.h"

namespace qlm::net {
namespace {

using namespace telnet;
using namespace std::string_literals;

// The casts are needed: inside braces, a uint8_t variable does not convert to char implicitly.
std::string cmd(uint8_t verb, uint8_t option) {
    return {char(kIAC), char(verb), char(option)};
}
// The body goes in as given. A 0xFF meant as data must be doubled by the caller, or the codec
// would read it as the start of a command.
std::string sb(uint8_t option, const std::string& body) {
    return std::string{char(kIAC), char(kSB), char(option)} + body +
           std::string{char(kIAC), char(kSE)};
}
const std::string kTTypeSend = sb(kTType, "\x01");
// The s suffix keeps the leading zero byte, which marks the body as an answer; as a plain literal
// it would end at once and add nothing.
std::string ttype_is(const std::string& name) {
    return sb(kTType, "\x00"s + name);
}
// Two options the codec does not support, used wherever a test needs something it must refuse or
// skip.
constexpr uint8_t kNaws = 31, kLinemode = 34;

// Blanks and all bytes outside visible ASCII become hex, so a failed comparison can be read: CR
// and 0xFF show as <0D><FF>.
std::string printable(const std::string& s) {
    std::string r;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7F) {
            r.push_back(char(c));
        } else {
            // c is unsigned, so 0xFF prints as two digits and not as a sign-extended FFFFFFFF,
            // which would not fit in buf.
            snprintf(buf, sizeof buf, "<%02X>", c);
            r += buf;
        }
    }
    return r;
}

// Feeds bytes and returns the data; replies are appended to *replies.
std::string feed(TelnetCodec& t, const std::string& in, std::string* replies = nullptr) {
    // The data starts empty on each call, but the codec keeps its state, so successive calls are
    // one stream. Without a replies pointer the replies are dropped.
    std::string data, r;
    t.receive(in, data, r);
    if (replies) *replies += r;
    return data;
}

// The order of the five commands is fixed here too, as the whole string is compared. Nothing has
// been answered yet, so the codec is not settled.
TEST(NetTelnet, OpeningOffersEchoSgaBinaryAndAsksForTheTerminalType) {
    TelnetCodec t(TelnetCodec::Start::Offer);
    EXPECT_EQ(printable(t.opening()),
              printable(cmd(kWILL, kEcho) + cmd(kWILL, kSGA) + cmd(kWILL, kBinary) +
                        cmd(kDO, kBinary) + cmd(kDO, kTType)));
    EXPECT_FALSE(t.settled());
    // Offered once: asking again offers nothing.
    EXPECT_EQ(t.opening(), "");
}

// Binary counts as agreed both ways from the start, since whoever negotiated the connection before
// is taken to have done so.
TEST(NetTelnet, InheritedConnectionOffersNothingAndIsSettled) {
    TelnetCodec t(TelnetCodec::Start::Inherited);
    EXPECT_EQ(t.opening(), "");
    EXPECT_TRUE(t.settled());
    EXPECT_TRUE(t.binary_out());
    EXPECT_TRUE(t.binary_in());
}

// What the peer sends after the opening, and what the codec owes it.
struct AnswerRow {
    const char* name;
    TelnetCodec::Start start;
    std::string peer;
    // Only what the peer's bytes provoke; the opening itself is not included.
    std::string replies;
    // True once no offer is still waiting for its answer and, if the peer agreed to give its
    // terminal type, that type has come.
    bool settled;
    // Decided by the peer's DO or DONT for our sending side.
    bool binary_out;
    // Decided by the peer's WILL or WONT, independently of binary_out; the row "binary one way
    // only" has them differ.
    bool binary_in;
};

// Replies are owed only to a change of state. Acknowledging an answer as well would let two ends
// answer each other without end.
TEST(NetTelnet, EveryAnswerIsHandledAndNoAnswerIsAnswered) {
    const auto offer = TelnetCodec::Start::Offer;
    const auto inherited = TelnetCodec::Start::Inherited;
    // The mirror of the opening: DO answers our WILL, and WILL answers our DO. It promises a
    // terminal type without giving it, so on its own it does not settle the codec.
    const std::string accept_all = cmd(kDO, kEcho) + cmd(kDO, kSGA) + cmd(kDO, kBinary) +
                                   cmd(kWILL, kBinary) + cmd(kWILL, kTType);
    const std::string refuse_all = cmd(kDONT, kEcho) + cmd(kDONT, kSGA) + cmd(kDONT, kBinary) +
                                   cmd(kWONT, kBinary) + cmd(kWONT, kTType);
    // Each direction of an option stands alone: the peer's own offer to echo is refused although
    // we offered to echo ourselves. In "binary turned off again" the first DONT and the WONT are
    // each acknowledged, the second DONT gets nothing, and the codec stays unsettled because the
    // type never came.
    const std::vector<AnswerRow> rows = {
        // Everything accepted: the only thing said is the request for the terminal type, and
        // the wait lasts until it comes.
        {"all accepted", offer, accept_all, kTTypeSend, false, true, true},
        {"all accepted, type given", offer, accept_all + ttype_is("ANSI"), kTTypeSend, true, true,
         true},
        {"all refused", offer, refuse_all, "", true, false, false},
        {"terminal type refused", offer,
         cmd(kDO, kEcho) + cmd(kDO, kSGA) + cmd(kDO, kBinary) + cmd(kWILL, kBinary) +
             cmd(kWONT, kTType),
         "", true, true, true},
        {"binary one way only", offer,
         cmd(kDO, kEcho) + cmd(kDO, kSGA) + cmd(kDONT, kBinary) + cmd(kWILL, kBinary) +
             cmd(kWONT, kTType),
         "", true, false, true},
        {"half answered", offer, cmd(kDO, kEcho) + cmd(kDO, kSGA), "", false, false, false},
        // Answers repeated: what is already so is not acknowledged.
        {"answers twice", offer, accept_all + accept_all + ttype_is("ANSI"), kTTypeSend, true, true,
         true},
        // Options nobody offered are refused, each once, however often the peer asks.
        {"peer offers NAWS", offer, cmd(kWILL, kNaws), cmd(kDONT, kNaws), false, false, false},
        {"peer asks for LINEMODE", offer, cmd(kDO, kLinemode), cmd(kWONT, kLinemode), false, false,
         false},
        {"peer asks again and again", offer,
         cmd(kWILL, kNaws) + cmd(kWILL, kNaws) + cmd(kDO, kLinemode) + cmd(kDO, kLinemode) +
             cmd(kWILL, kNaws),
         cmd(kDONT, kNaws) + cmd(kWONT, kLinemode), false, false, false},
        {"peer offers to echo", offer, cmd(kWILL, kEcho), cmd(kDONT, kEcho), false, false, false},
        {"peer asks for our terminal type", offer, cmd(kDO, kTType), cmd(kWONT, kTType), false,
         false, false},
        {"peer stops refused options", offer, cmd(kWONT, kNaws) + cmd(kDONT, kLinemode), "", false,
         false, false},
        // An agreed option turned off later is acknowledged once.
        {"binary turned off again", offer,
         accept_all + cmd(kDONT, kBinary) + cmd(kWONT, kBinary) + cmd(kDONT, kBinary),
         kTTypeSend + cmd(kWONT, kBinary) + cmd(kDONT, kBinary), false, false, false},
        // A board negotiated already: requests for what is agreed are not answered, a change is.
        {"inherited, requests repeated", inherited,
         cmd(kDO, kEcho) + cmd(kDO, kSGA) + cmd(kDO, kBinary) + cmd(kWILL, kBinary), "", true, true,
         true},
        {"inherited, echo turned off", inherited, cmd(kDONT, kEcho), cmd(kWONT, kEcho), true, true,
         true},
        {"inherited, terminal type offered", inherited, cmd(kWILL, kTType), cmd(kDONT, kTType),
         true, true, true},
        {"inherited, binary turned off", inherited, cmd(kDONT, kBinary) + cmd(kWONT, kBinary),
         cmd(kWONT, kBinary) + cmd(kDONT, kBinary), true, false, false},
    };
    for (const AnswerRow& r : rows) {
        SCOPED_TRACE(r.name);
        TelnetCodec t(r.start);
        // Must come before the peer's bytes: otherwise its answers would count as first offers and
        // be replied to, as the next test shows.
        t.opening();
        std::string replies;
        EXPECT_EQ(feed(t, r.peer, &replies), "") << "negotiation is no data";
        EXPECT_EQ(printable(replies), printable(r.replies));
        EXPECT_EQ(t.settled(), r.settled);
        EXPECT_EQ(t.binary_out(), r.binary_out);
        EXPECT_EQ(t.binary_in(), r.binary_in);
    }
}

// The WILL is met with DO and the request for the type at once, and the DO with WILL. The later
// opening then shrinks from five commands to three; DO BINARY is still in it, because only the
// other direction of binary is agreed.
TEST(NetTelnet, PeerThatOffersFirstIsAcceptedAndAskedForItsType) {
    TelnetCodec t(TelnetCodec::Start::Offer);
    std::string replies;
    feed(t, cmd(kWILL, kTType) + cmd(kDO, kBinary), &replies);
    EXPECT_EQ(printable(replies), printable(cmd(kDO, kTType) + kTTypeSend + cmd(kWILL, kBinary)));
    // What the peer has agreed is not offered again.
    EXPECT_EQ(printable(t.opening()),
              printable(cmd(kWILL, kEcho) + cmd(kWILL, kSGA) + cmd(kDO, kBinary)));
}

// Two of our own codecs talking to each other: each refuses what only the other does, and the
// exchange must fall silent in a few rounds.
TEST(NetTelnet, TwoCodecsFallSilent) {
    TelnetCodec a(TelnetCodec::Start::Offer), b(TelnetCodec::Start::Offer);
    std::string to_b = a.opening(), to_a = b.opening();
    int rounds = 0;
    // The cap of 10 rounds ends the loop when the two never stop, so the test fails instead of
    // hanging.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        std::string next_a, next_b, data;
        // Both sides read the bytes of the round before, and replies are swapped in only
        // afterwards, as if the messages crossed on the wire.
        b.receive(to_b, data, next_a);
        a.receive(to_a, data, next_b);
        EXPECT_EQ(data, "");
        to_a = next_a;
        to_b = next_b;
        ++rounds;
    }
    EXPECT_LT(rounds, 10) << "still talking: " << printable(to_a) << " / " << printable(to_b);
    // Each side refuses to give a terminal type, so neither is left waiting for one. Binary is
    // offered and requested by both, so it ends up agreed both ways.
    EXPECT_TRUE(a.settled());
    EXPECT_TRUE(b.settled());
    EXPECT_TRUE(a.binary_out());
    EXPECT_TRUE(a.binary_in());
}

struct TypeRow {
    const char* name;
    std::string answer;  // what follows the accepted WILL TTYPE
    // Empty when no usable name came, which does not by itself mean the codec is still waiting.
    std::optional<std::string> type;
    bool settled;
};

// An answer that cannot be used still ends the wait, or a peer with a bad name would leave the
// codec unsettled for good. Bytes that are no answer at all leave it waiting.
TEST(NetTelnet, TerminalTypeAnswers) {
    // The longest name is one below kMaxSubnegotiation because the leading zero byte takes up one
    // of the bytes held. In the 0xFF row the doubled byte is one 0xFF after unescaping, and that
    // spoils the name.
    const std::vector<TypeRow> rows = {
        {"a name", ttype_is("XTERM-256COLOR"), "XTERM-256COLOR", true},
        {"lower case kept", ttype_is("syncterm"), "syncterm", true},
        {"empty name", ttype_is(""), std::nullopt, true},
        {"a blank in the name", ttype_is("AN SI"), std::nullopt, true},
        {"a control byte", ttype_is("ANSI\x1b"), std::nullopt, true},
        {"an escaped 0xFF", sb(kTType, "\x00"s + "AB\xff\xff"), std::nullopt, true},
        {"overlong", ttype_is(std::string(200, 'A')), std::nullopt, true},
        {"longest kept", ttype_is(std::string(TelnetCodec::kMaxSubnegotiation - 1, 'A')),
         std::string(TelnetCodec::kMaxSubnegotiation - 1, 'A'), true},
        // Not answers: the peer asking for ours, or another option's subnegotiation.
        {"SEND back", kTTypeSend, std::nullopt, false},
        {"window size", sb(kNaws, "\x00\x50\x00\x19"s), std::nullopt, false},
        // The first answer counts; another is not asked for and not taken.
        {"two answers", ttype_is("ANSI") + ttype_is("XTERM"), "ANSI", true},
    };
    for (const TypeRow& r : rows) {
        SCOPED_TRACE(r.name);
        TelnetCodec t(TelnetCodec::Start::Offer);
        t.opening();
        std::string replies;
        // All other offers are answered first, so whether the codec settles depends on the row's
        // answer alone.
        feed(t,
             cmd(kDO, kEcho) + cmd(kDO, kSGA) + cmd(kDO, kBinary) + cmd(kWILL, kBinary) +
                 cmd(kWILL, kTType) + r.answer,
             &replies);
        EXPECT_EQ(t.terminal_type(), r.type);
        EXPECT_EQ(t.settled(), r.settled);
        EXPECT_EQ(printable(replies), printable(kTTypeSend)) << "asked once, nothing else";
    }
    // An answer nobody asked for is not taken.
    TelnetCodec t(TelnetCodec::Start::Offer);
    t.opening();
    // The peer never said WILL, so the request for its type was never sent and this name must be
    // ignored.
    feed(t, ttype_is("ANSI"));
    EXPECT_EQ(t.terminal_type(), std::nullopt);
}

// ---------------------------------------------------------------- the data stream

struct StreamRow {
    const char* name;
    std::string in;
    std::string data;
    std::string replies;
};

// Runs a row whole, cut in two and in three at every pair of points, and a byte at a time.
void check_stream(const std::vector<StreamRow>& rows) {
    // The cuts are rising offsets into the input. Data and replies gather over all pieces and are
    // compared once at the end, so how the input was split must not matter.
    auto run = [](const StreamRow& r, const std::vector<size_t>& cuts) {
        TelnetCodec t(TelnetCodec::Start::Offer);
        t.opening();
        std::string data, replies;
        size_t from = 0;
        for (size_t cut : cuts) {
            // When two cuts are equal this piece is empty, so a call with no bytes is tried as
            // well.
            t.receive(std::string_view(r.in).substr(from, cut - from), data, replies);
            from = cut;
        }
        t.receive(std::string_view(r.in).substr(from), data, replies);
        EXPECT_EQ(printable(data), printable(r.data));
        EXPECT_EQ(printable(replies), printable(r.replies));
    };
    for (const StreamRow& r : rows) {
        SCOPED_TRACE(r.name);
        run(r, {});
        for (size_t i = 1; i < r.in.size(); ++i) {
            // Starting at j = i covers the single cuts too. Four bytes give six runs: 1-1, 1-2,
            // 1-3, 2-2, 2-3 and 3-3.
            for (size_t j = i; j < r.in.size(); ++j) {
                SCOPED_TRACE(testing::Message() << "cut at " << i << " and " << j);
                run(r, {i, j});
            }
        }
        std::vector<size_t> every;
        // Cuts at 1 to size - 1 make every piece one byte long. A one-byte input has no cuts and
        // simply runs whole again.
        for (size_t i = 1; i < r.in.size(); ++i) every.push_back(i);
        SCOPED_TRACE("a byte at a time");
        run(r, every);
    }
}

TEST(NetTelnet, IacSequencesLeaveTheDataAtAnySplit) {
    const std::string iac = "\xff";
    // Literals such as "a\xff" "b" are split because a hex escape takes every hex digit after it,
    // and the b would join it. In "subnegotiation cut by a command" the WILL ends the unfinished
    // block: x and y are lost, the command is answered and b is data again.
    check_stream({
        {"plain data", "hello", "hello", ""},
        {"IAC IAC is one 0xFF", "a" + iac + iac + "b",
         "a\xff"
         "b",
         ""},
        {"two 0xFF", iac + iac + iac + iac, "\xff\xff", ""},
        {"commands dropped", "a" + iac + "\xf1" + "b" + iac + "\xf9" + iac + "\xf2" + "c", "abc",
         ""},  // NOP, GA, DM
        {"interrupt and erase are keys", "a" + iac + "\xf4" + iac + "\xf7", "a\x03\x08", ""},
        {"negotiation amid data", "a" + cmd(kDO, kEcho) + "b" + cmd(kWILL, kNaws) + "c", "abc",
         cmd(kDONT, kNaws)},
        {"subnegotiation amid data", "a" + sb(kNaws, "\x00\x50\x00\x19"s) + "b", "ab", ""},
        {"subnegotiation with an escaped 0xFF",
         "a" + sb(kNaws, "\x00"s + iac + iac + "\x00\x19"s) + "b", "ab", ""},
        {"subnegotiation cut by a command",
         "a" + std::string{char(kIAC), char(kSB), char(kNaws), 'x', 'y'} + cmd(kWILL, kLinemode) +
             "b",
         "ab", cmd(kDONT, kLinemode)},
        {"all of it",
         "ab" + cmd(kDO, kEcho) + "c" + iac + iac + "d" + sb(kNaws, "\x00\x50\x00\x19"s) + "e" +
             iac + "\xf1" + "f" + cmd(kWILL, kNaws) + "g\r\0h\r\ni"s,
         "abc\xff"
         "defg\rh\ri",
         cmd(kDONT, kNaws)},
    });
}

TEST(NetTelnet, EnterAsCrNulOrCrLfIsOneCr) {
    // A CR is passed on without waiting for its partner, as "CR alone" shows; the codec then drops
    // one NUL or LF directly after it. That memory outlasts a split and a command in between, but
    // not a data byte: after CR 0xFF nothing more is dropped. The key made from an interrupt is no
    // CR, so the NUL after it stays.
    check_stream({
        {"CR NUL", "\r\0"s, "\r", ""},
        {"CR LF", "\r\n", "\r", ""},
        {"CR alone", "\r", "\r", ""},
        {"two Enters", "\r\0\r\n"s, "\r\r", ""},
        {"CR CR NUL", "\r\r\0"s, "\r\r", ""},
        {"only the first NUL", "\r\0\0"s, "\r\0"s, ""},
        {"only the first LF", "\r\n\n", "\r\n", ""},
        {"a lone LF stays", "a\nb", "a\nb", ""},
        {"a lone NUL stays", "a\0b"s, "a\0b"s, ""},
        {"typed after Enter", "ab\r\0cd\r\nef"s, "ab\rcd\ref", ""},
        {"a command between CR and NUL", "\r\xff\xf1\0"s, "\r", ""},
        {"0xFF after CR", "\r\xff\xff", "\r\xff", ""},
        {"NUL after a command's key", "\xff\xf4\0"s, "\x03\0"s, ""},
    });
}

// 256 chunks of 4096 bytes put 1 MiB into one block. The codec must stop storing at its limit yet
// keep looking for the end of the block.
TEST(NetTelnet, AnEndlessSubnegotiationIsDroppedNotBuffered) {
    TelnetCodec t(TelnetCodec::Start::Offer);
    t.opening();
    std::string data, replies;
    t.receive(std::string{char(kIAC), char(kSB), char(kNaws)}, data, replies);
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; ++i) {
        t.receive(chunk, data, replies);
        // Checked after each chunk and fatal, so growth shows at the first chunk over the limit.
        ASSERT_LE(t.held(), TelnetCodec::kMaxSubnegotiation);
    }
    // Bytes past the limit must be discarded, not handed on as typed input.
    EXPECT_EQ(data, "");
    // Its end, at last: what follows is data again.
    t.receive(std::string{char(kIAC), char(kSE)} + "ok", data, replies);
    EXPECT_EQ(data, "ok");
    // Once the block ends, nothing of it is kept.
    EXPECT_EQ(t.held(), 0u);
    EXPECT_EQ(replies, "");
}

struct EncodeRow {
    const char* name;
    std::string in;
    std::string binary;  // the wire once the peer takes binary
    std::string nvt;     // the wire when it refused
};

TEST(NetTelnet, OutgoingBytesAreEscaped) {
    // 0xFE and 0xFA are telnet codes only after an IAC, so they pass unchanged; 0xFF is doubled
    // even in binary. Without binary, a CR followed by LF stays, while any other CR becomes a move
    // left by 255 columns, which stops at column 1. A CR that ends the input counts as alone, so
    // "ab\r" is converted at once. A lone LF gets no CR added.
    const std::vector<EncodeRow> rows = {
        {"plain", "abc", "abc", "abc"},
        {"0xFF doubled", "\xff", "\xff\xff", "\xff\xff"},
        {"every 0xFF",
         "a\xff\xff"
         "b\xff",
         "a\xff\xff\xff\xff"
         "b\xff\xff",
         "a\xff\xff\xff\xff"
         "b\xff\xff"},
        {"other high bytes", "\xdb\xfe\xfa", "\xdb\xfe\xfa", "\xdb\xfe\xfa"},
        // Without binary a lone CR is a move to column 1: no CR NUL, which some clients cut at.
        {"CR alone", "\r\x1b[5C", "\r\x1b[5C", "\x1b[255D\x1b[5C"},
        {"CR at the end", "ab\r", "ab\r", "ab\x1b[255D"},
        {"CR LF", "a\r\nb", "a\r\nb", "a\r\nb"},
        {"NUL and LF", "\0\n"s, "\0\n"s, "\0\n"s},
    };
    for (const EncodeRow& r : rows) {
        SCOPED_TRACE(r.name);
        TelnetCodec bin(TelnetCodec::Start::Offer);
        bin.opening();
        // Only the binary offer is answered. Encoding follows that answer and does not wait for
        // the codec to settle.
        feed(bin, cmd(kDO, kBinary));
        std::string wire;
        bin.encode(r.in, wire);
        EXPECT_EQ(printable(wire), printable(r.binary));

        TelnetCodec nvt(TelnetCodec::Start::Offer);
        nvt.opening();
        feed(nvt, cmd(kDONT, kBinary));
        // Emptied so that the comparison below sees the second codec's bytes only.
        wire.clear();
        nvt.encode(r.in, wire);
        EXPECT_EQ(printable(wire), printable(r.nvt));
    }
}

}  // namespace
}  // namespace qlm::net
