// Edge-lit text: character 1 white, 2 bright cyan, 3 to n-2 cyan, n-1 bright cyan, n white.
#include "edgelit.h"

#include <cstring>
#include <string>

size_t edgelit(char* out, size_t cap, std::string_view text, bool opening_white) {
    static constexpr std::string_view white = "\e[1;37m", bright = "\e[1;36m", cyan = "\e[0;36m";
    std::string s;
    const size_t n = text.size();
    if (opening_white) s += white;
    if (n < 3) {
        s += text;
    } else {
        s += text[0];
        s += bright;
        s += text[1];
        if (n > 4) {
            s += cyan;
            s += text.substr(2, n - 4);
            s += bright;
        }
        if (n > 3) s += text[n - 2];  // with no middle, still bright cyan from the second
        s += white;
        s += text[n - 1];
    }
    if (cap == 0) return 0;
    const size_t len = std::min(s.size(), cap - 1);
    std::memcpy(out, s.data(), len);
    out[len] = '\0';
    return len;
}
