// The telnet codec: option negotiation that never answers an answer, IAC sequences and
// subnegotiations taken out of the data at any split, and the escapes going out.
#include "telnet.h"

namespace qlm::net {

using namespace telnet;

namespace {

std::string command3(uint8_t verb, uint8_t option) {
    return {char(kIAC), char(verb), char(option)};
}

}  // namespace

TelnetCodec::TelnetCodec(Start start) : start_(start) {
    if (start_ == Start::Inherited) {
        // What a board agrees with its callers before it starts a door.
        us_[kEcho] = us_[kSGA] = us_[kBinary] = State::Yes;
        him_[kBinary] = State::Yes;
    }
}

std::string TelnetCodec::opening() {
    if (start_ != Start::Offer) return {};
    std::string out;
    for (uint8_t option : {kEcho, kSGA, kBinary}) {
        if (us_[option] != State::No) continue;
        us_[option] = State::WantYes;
        out += command3(kWILL, option);
    }
    for (uint8_t option : {kBinary, kTType}) {
        if (him_[option] != State::No) continue;
        him_[option] = State::WantYes;
        out += command3(kDO, option);
    }
    return out;
}

bool TelnetCodec::we_do(uint8_t option) {
    return option == kEcho || option == kSGA || option == kBinary;
}

bool TelnetCodec::peer_may(uint8_t option) const {
    return option == kBinary || (option == kTType && start_ == Start::Offer);
}

bool TelnetCodec::settled() const {
    for (uint8_t option : {kEcho, kSGA, kBinary}) {
        if (us_[option] == State::WantYes) return false;
    }
    for (uint8_t option : {kBinary, kTType}) {
        if (him_[option] == State::WantYes) return false;
    }
    return !ttype_asked_ || ttype_answered_;
}

// RFC 1143's rules, for the options we take and the ones we refuse. An answer to our own
// request changes the state and is not answered; a request is answered once; a request for what
// is already so is not answered at all. So no two peers that follow the rules can loop.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, std::string& replies) {
    switch (verb) {
        case kWILL: {
            State& s = him_[option];
            if (!peer_may(option)) {
                // Refused, once: a peer that keeps asking is not answered again, so one that
                // takes our refusal for a request of its own cannot make us loop with it.
                if (!refused_him_[option]) replies += command3(kDONT, option);
                refused_him_[option] = true;
                return;
            }
            if (s == State::Yes) return;
            if (s == State::No) replies += command3(kDO, option);
            s = State::Yes;
            if (option == kTType && !ttype_asked_) {
                ttype_asked_ = true;
                replies += std::string{char(kIAC),  char(kSB),  char(kTType),
                                       char(kSend), char(kIAC), char(kSE)};
            }
            return;
        }
        case kWONT: {
            State& s = him_[option];
            if (s == State::Yes) replies += command3(kDONT, option);
            s = State::No;
            return;
        }
        case kDO: {
            State& s = us_[option];
            if (!we_do(option)) {
                if (!refused_us_[option]) replies += command3(kWONT, option);
                refused_us_[option] = true;
                return;
            }
            if (s == State::Yes) return;
            if (s == State::No) replies += command3(kWILL, option);
            s = State::Yes;
            return;
        }
        case kDONT: {
            State& s = us_[option];
            if (s == State::Yes) replies += command3(kWONT, option);
            s = State::No;
            return;
        }
        default:
            return;
    }
}

// A whole subnegotiation. Only the terminal type's IS is of interest; the name must be printable
// ASCII to count. Other options' subnegotiations are dropped.
void TelnetCodec::subnegotiation() {
    if (sb_option_ != kTType || !ttype_asked_ || ttype_answered_) return;
    // Only IS answers; an overlong one probably did too, and cannot be used, but nothing more
    // is waited for after it.
    if (!sb_overlong_ && (sb_.empty() || uint8_t(sb_[0]) != kIs)) return;
    ttype_answered_ = true;
    if (sb_overlong_) return;
    const std::string_view name = std::string_view(sb_).substr(1);
    if (name.empty()) return;
    for (char c : name) {
        if (uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) return;
    }
    terminal_type_ = std::string(name);
}

// The commands a telnet client sends for keys: Interrupt Process is Ctrl-C and Erase Character
// is Backspace, the bytes a DOS keyboard gives for them. The rest carry nothing for us.
void TelnetCodec::command(uint8_t b, std::string& data) {
    if (b == kIP) data_byte(0x03, data);
    if (b == kEC) data_byte(0x08, data);
}

// One byte of data. Telnet's Enter is CR NUL or CR LF (RFC 854); the second byte is dropped here,
// whenever it comes, so the key decoder sees one CR whatever the split and the delay.
void TelnetCodec::data_byte(uint8_t b, std::string& data) {
    if (after_cr_ && (b == 0x00 || b == '\n')) {
        after_cr_ = false;
        return;
    }
    after_cr_ = b == '\r';
    data += char(b);
}

void TelnetCodec::receive(std::string_view in, std::string& data, std::string& replies) {
    for (char ch : in) {
        const auto b = uint8_t(ch);
        switch (parse_) {
            case Parse::Data:
                if (b == kIAC) {
                    parse_ = Parse::Iac;
                } else {
                    data_byte(b, data);
                }
                break;
            case Parse::Iac:
                parse_ = Parse::Data;
                if (b == kIAC) {
                    data_byte(0xFF, data);
                } else if (b >= kWILL && b <= kDONT) {
                    verb_ = b;
                    parse_ = Parse::Verb;
                } else if (b == kSB) {
                    parse_ = Parse::SbOption;
                } else {
                    command(b, data);
                }
                break;
            case Parse::Verb:
                negotiate(verb_, b, replies);
                parse_ = Parse::Data;
                break;
            case Parse::SbOption:
                sb_option_ = b;
                sb_.clear();
                sb_overlong_ = false;
                parse_ = Parse::Sb;
                break;
            case Parse::Sb:
                if (b == kIAC) {
                    parse_ = Parse::SbIac;
                } else if (sb_.size() < kMaxSubnegotiation) {
                    sb_ += char(b);
                } else {
                    sb_overlong_ = true;  // the rest is read and dropped
                }
                break;
            case Parse::SbIac:
                if (b == kIAC) {
                    // An escaped 0xFF inside the subnegotiation.
                    if (sb_.size() < kMaxSubnegotiation) {
                        sb_ += char(0xFF);
                    } else {
                        sb_overlong_ = true;
                    }
                    parse_ = Parse::Sb;
                } else if (b == kSE) {
                    subnegotiation();
                    sb_.clear();
                    parse_ = Parse::Data;
                } else {
                    // An IAC command inside a subnegotiation: the peer lost its end. The
                    // subnegotiation is dropped and the command read as one.
                    sb_.clear();
                    parse_ = Parse::Iac;
                    receive(std::string_view(&ch, 1), data, replies);
                }
                break;
        }
    }
}

void TelnetCodec::encode(std::string_view bytes, std::string& wire) const {
    const bool nvt = !binary_out();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = uint8_t(bytes[i]);
        if (b == '\r' && nvt && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
            // A lone CR would go out as CR NUL, which some clients take for the end of the
            // line's text: the cursor goes back to column 1 by a move of its own instead.
            wire += kColumnOne;
            continue;
        }
        wire += char(b);
        if (b == kIAC) wire += char(kIAC);
    }
}

}  // namespace qlm::net
