// Fuzzes the key decoder with arbitrary bytes arriving at arbitrary times: it must never crash,
// never hold back more than one unfinished sequence, and never make more than two key bytes of
// one input byte; after the end of input nothing is left waiting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys.h"

// Input layout: one byte of flags (UTF-8 or not), then chunks. Each chunk is a header byte, the
// low 5 bits a length and the top 3 bits the kind of pause before it, followed by its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qlm::KeyDecoder d((data[0] & 1) != 0);
    static constexpr long kPauses[8] = {0, 1, 10, 49, 50, 51, 1000, -30};  // -30: clock steps back
    long now = 0;
    size_t fed = 0, keys = 0;
    size_t i = 1;
    while (i < size) {
        const uint8_t head = data[i++];
        const size_t len = std::min<size_t>(head & 31, size - i);
        now += kPauses[head >> 5];
        if ((head >> 5) == 7 && len == 0) {
            d.tick(now);
        } else {
            d.feed(std::string_view(reinterpret_cast<const char*>(data + i), len), now);
        }
        fed += len;
        i += len;
        if (d.pending_size() > qlm::KeyDecoder::kMaxPending) abort();
        if (d.deadline().has_value() != (d.pending_size() > 0)) abort();
        while (d.has_key()) {
            d.pop();
            ++keys;
        }
        if (keys > 2 * fed) abort();
    }
    d.flush_pending();
    if (d.pending_size() != 0 || d.deadline()) abort();
    while (d.has_key()) {
        d.pop();
        ++keys;
    }
    if (keys > 2 * fed) abort();
    return 0;
}
