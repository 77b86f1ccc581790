// The caller's side of a telnet connection, for the tests and the load tool: the server's bytes
// taken apart into screen data and negotiation, the negotiation answered as a BBS terminal
// does (echo, suppress-go-ahead and binary accepted, the terminal type given or refused), and
// keys put on the wire as a telnet client sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::test {

class TelnetPeer {
public:
    static constexpr uint8_t kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251,
                             kSB = 250, kSE = 240;
    static constexpr uint8_t kBinary = 0, kEcho = 1, kSGA = 3, kTType = 24;

    // terminal_type: what to answer when asked; none refuses to say.
    explicit TelnetPeer(std::optional<std::string> terminal_type)
        : ttype_(std::move(terminal_type)) {}

    // Server bytes in any pieces: screen data appended to data, answers owed to replies.
    void feed(std::string_view in, std::string& data, std::string& replies) {
        for (char ch : in) {
            const auto b = uint8_t(ch);
            switch (st_) {
                case St::Data:
                    if (b == kIAC) {
                        st_ = St::Iac;
                    } else {
                        data += ch;
                    }
                    break;
                case St::Iac:
                    if (b == kIAC) {
                        data += ch;
                        st_ = St::Data;
                    } else if (b >= kWILL && b <= kDONT) {
                        verb_ = b;
                        st_ = St::Verb;
                    } else if (b == kSB) {
                        sb_.clear();
                        st_ = St::Sb;
                    } else {
                        st_ = St::Data;
                    }
                    break;
                case St::Verb:
                    negotiated.push_back({verb_, b});
                    answer(verb_, b, replies);
                    st_ = St::Data;
                    break;
                case St::Sb:
                    if (b == kIAC) {
                        st_ = St::SbIac;
                    } else {
                        sb_ += ch;
                    }
                    break;
                case St::SbIac:
                    if (b == kSE) {
                        subnegotiation(replies);
                        st_ = St::Data;
                    } else {
                        sb_ += ch;
                        st_ = St::Sb;
                    }
                    break;
            }
        }
    }

    // Typed keys as they go on the wire: 0xFF doubled, Enter as CR NUL.
    static std::string wire(std::string_view keys) {
        std::string out;
        for (char c : keys) {
            out += c;
            if (uint8_t(c) == kIAC) out += c;
            if (c == '\r') out += '\0';
        }
        return out;
    }

    // Every WILL, WONT, DO and DONT the server sent, in order.
    std::vector<std::pair<uint8_t, uint8_t>> negotiated;
    // Whether the server asked for the terminal type.
    bool asked_type = false;

private:
    enum class St { Data, Iac, Verb, Sb, SbIac };

    // Answers a request; what is already agreed is not answered again.
    void answer(uint8_t verb, uint8_t option, std::string& replies) {
        auto send = [&replies](uint8_t v, uint8_t o) {
            replies += std::string{char(kIAC), char(v), char(o)};
        };
        if (verb == kWILL) {
            const bool want = option == kEcho || option == kSGA || option == kBinary;
            if (want && him_[option]) return;
            him_[option] = want;
            send(want ? kDO : kDONT, option);
        } else if (verb == kDO) {
            const bool want = option == kBinary || (option == kTType && ttype_);
            if (want && us_[option]) return;
            us_[option] = want;
            send(want ? kWILL : kWONT, option);
        } else if (verb == kWONT && him_[option]) {
            him_[option] = false;
            send(kDONT, option);
        } else if (verb == kDONT && us_[option]) {
            us_[option] = false;
            send(kWONT, option);
        }
    }

    void subnegotiation(std::string& replies) {
        if (sb_.size() == 2 && uint8_t(sb_[0]) == kTType && sb_[1] == 1 && ttype_) {
            asked_type = true;
            replies += std::string{char(kIAC), char(kSB), char(kTType), '\0'} + *ttype_ +
                       std::string{char(kIAC), char(kSE)};
        }
    }

    std::optional<std::string> ttype_;
    St st_ = St::Data;
    uint8_t verb_ = 0;
    std::string sb_;
    bool us_[256] = {};
    bool him_[256] = {};
};

}  // namespace qlm::test
