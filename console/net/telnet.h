// The telnet protocol of a caller's connection (RFC 854, with binary transmission, RFC 856,
// suppress-go-ahead, RFC 858, and the terminal type, RFC 1091), as a pure codec: bytes from the
// peer in, key data and the answers to send out; screen bytes in, wire bytes out. No I/O, no
// clock: the transport decides how long to wait for the opening to be answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlm::net {

namespace telnet {
// Commands.
inline constexpr uint8_t kSE = 240, kNOP = 241, kDM = 242, kBRK = 243, kIP = 244, kAO = 245,
                         kAYT = 246, kEC = 247, kEL = 248, kGA = 249, kSB = 250, kWILL = 251,
                         kWONT = 252, kDO = 253, kDONT = 254, kIAC = 255;
// Options.
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSGA = 3, kTType = 24;
// Terminal type subnegotiation codes.
inline constexpr uint8_t kIs = 0, kSend = 1;
}  // namespace telnet

class TelnetCodec {
public:
    // Offer: the program speaks first, offering echo, suppress-go-ahead, binary both ways and
    // asking for the terminal type (--telnet on an inetd-style socket).
    // Inherited: a BBS negotiated already and handed the connection over (a DOOR32.SYS door):
    // nothing is offered, echo, suppress-go-ahead and binary are taken as agreed, and the
    // terminal type is not asked for, since the encoding was settled by the board.
    enum class Start { Offer, Inherited };

    // The longest subnegotiation kept; a longer one is read to its end and dropped. A terminal
    // type is at most 40 characters (RFC 1091), with room to spare.
    static constexpr size_t kMaxSubnegotiation = 64;

    explicit TelnetCodec(Start start);

    // What to send before anything else: the offers (empty for Start::Inherited).
    std::string opening();

    // Bytes from the peer, in whatever pieces the reads gave them. Data for the key decoder is
    // appended to data (IAC sequences and subnegotiations removed, IAC IAC as one 0xFF, the NUL
    // or LF of a CR NUL or CR LF dropped); answers the peer is owed are appended to replies.
    void receive(std::string_view in, std::string& data, std::string& replies);

    // What a lone CR becomes while the peer takes no binary: the cursor 255 columns left, which
    // stops at column 1 as a CR would.
    static constexpr std::string_view kColumnOne = "\x1b[255D";

    // Screen bytes as they go on the wire: 0xFF doubled; while the peer has not agreed to take
    // binary, a CR not followed by LF is sent as kColumnOne, never as a CR on its own or as
    // CR NUL (a CR at the end of bytes included: what comes next is not known).
    void encode(std::string_view bytes, std::string& wire) const;

    // Every offer has its answer, and the terminal type has come if the peer agreed to send it.
    bool settled() const;

    // The peer's terminal type, as it sent it; none when it refused, has not answered, or sent
    // something that is not a name.
    const std::optional<std::string>& terminal_type() const { return terminal_type_; }

    // Bytes of an unfinished subnegotiation held back: never more than kMaxSubnegotiation.
    size_t held() const { return sb_.size(); }

    // Whether the peer takes binary from us (WILL BINARY agreed).
    bool binary_out() const { return us_[telnet::kBinary] == State::Yes; }
    // Whether the peer sends binary to us (DO BINARY agreed).
    bool binary_in() const { return him_[telnet::kBinary] == State::Yes; }

private:
    // One side of one option (RFC 1143 without the disabling half: we never ask to turn an
    // option off, so there is no "want no").
    enum class State : uint8_t { No, WantYes, Yes };
    enum class Parse : uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };

    void command(uint8_t b, std::string& data);
    void negotiate(uint8_t verb, uint8_t option, std::string& replies);
    void subnegotiation();
    void data_byte(uint8_t b, std::string& data);

    // What we do (echo, suppress-go-ahead, binary) and what the peer does for us (binary,
    // terminal type).
    static bool we_do(uint8_t option);
    bool peer_may(uint8_t option) const;

    Start start_;
    std::array<State, 256> us_{};          // options on our side
    std::array<State, 256> him_{};         // options on the peer's side
    std::array<bool, 256> refused_us_{};   // a DO we have answered with WONT
    std::array<bool, 256> refused_him_{};  // a WILL we have answered with DONT
    Parse parse_ = Parse::Data;
    uint8_t verb_ = 0;       // the WILL, WONT, DO or DONT whose option is awaited
    uint8_t sb_option_ = 0;  // the option of the subnegotiation being read
    std::string sb_;         // its bytes, at most kMaxSubnegotiation
    bool sb_overlong_ = false;
    bool after_cr_ = false;  // the last data byte was a CR: a NUL or LF right after is its pair
    bool ttype_asked_ = false;
    bool ttype_answered_ = false;
    std::optional<std::string> terminal_type_;
};

}  // namespace qlm::net
