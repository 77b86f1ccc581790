// Fuzzes the DOOR32.SYS parser: any text either gives fields within the bounds the door relies
// on, or a fault on one of the eleven lines with a reason.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qlm::net::Door32;
    qlm::net::Door32Fault fault;
    const auto d =
        qlm::net::parse_door32(std::string_view(reinterpret_cast<const char*>(data), size), fault);
    if (!d) {
        if (fault.line < 1 || fault.line > 11 || fault.reason.empty()) abort();
        return 0;
    }
    if (d->comm != Door32::Comm::Local && d->comm != Door32::Comm::Telnet) abort();
    if (d->handle < 0 || d->handle > INT_MAX) abort();
    if (d->minutes_left < 0 || d->minutes_left > 1000000) abort();
    if (d->emulation < 1 || d->emulation > 4) abort();
    return 0;
}
