// Edge-lit text: character 1 white, 2 bright cyan, 3 to n-2 cyan, n-1 bright cyan, n white.
// Written straight into the caller's buffer: the programs allocate nothing at run time.
#include "edgelit.h"

#include <cstring>

namespace {

// Appends to a bounded buffer, cutting what does not fit; len counts what was kept.
struct Out {
    char* p;
    size_t cap;
    size_t len = 0;
    void add(std::string_view s) {
        const size_t room = cap - 1 - len;  // cap is at least 1: one byte for the terminator
        const size_t n = s.size() < room ? s.size() : room;
        std::memcpy(p + len, s.data(), n);
        len += n;
    }
    void add(char c) { add(std::string_view(&c, 1)); }
};

}  // namespace

size_t edgelit(char* out, size_t cap, std::string_view text, bool opening_white) {
    static constexpr std::string_view white = "\e[1;37m", bright = "\e[1;36m", cyan = "\e[0;36m";
    if (cap == 0) return 0;
    Out o{out, cap};
    const size_t n = text.size();
    if (opening_white) o.add(white);
    if (n < 3) {
        o.add(text);
    } else {
        o.add(text[0]);
        o.add(bright);
        o.add(text[1]);
        if (n > 4) {
            o.add(cyan);
            o.add(text.substr(2, n - 4));
            o.add(bright);
        }
        if (n > 3) o.add(text[n - 2]);  // with no middle, still bright cyan from the second
        o.add(white);
        o.add(text[n - 1]);
    }
    out[o.len] = '\0';
    return o.len;
}
