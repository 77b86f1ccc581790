// Fuzzes the telnet codec with arbitrary bytes from the peer in arbitrary pieces: it must never
// crash, never hold more than one bounded subnegotiation, never make data out of nothing, and
// give the same data and answers however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnet.h"

// Input layout: one byte of flags (bit 0: the connection is inherited, bit 1: the opening is
// sent first), then the peer's bytes; each byte's low 3 bits also say where the split run cuts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using qlm::net::TelnetCodec;
    const auto start = (data[0] & 1) ? TelnetCodec::Start::Inherited : TelnetCodec::Start::Offer;
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    TelnetCodec whole(start), split(start);
    if (data[0] & 2) {
        whole.opening();
        split.opening();
    }
    std::string data_whole, replies_whole, data_split, replies_split;
    whole.receive(in, data_whole, replies_whole);
    size_t from = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if ((uint8_t(in[i]) & 7) != 0 && i + 1 < in.size()) continue;
        split.receive(in.substr(from, i + 1 - from), data_split, replies_split);
        from = i + 1;
        if (split.held() > TelnetCodec::kMaxSubnegotiation) abort();
    }
    if (whole.held() > TelnetCodec::kMaxSubnegotiation) abort();
    if (data_whole != data_split || replies_whole != replies_split) abort();
    if (whole.settled() != split.settled() || whole.terminal_type() != split.terminal_type())
        abort();
    // Data never grows (IAC IAC is one byte; only Interrupt and Erase become a key, from two).
    if (data_whole.size() > in.size()) abort();
    // Each request gets at most one answer of three bytes, and the type is asked for once.
    if (replies_whole.size() > in.size() + 6) abort();

    std::string wire;
    whole.encode(in, wire);
    if (wire.size() > 2 * in.size()) abort();
    return 0;
}
