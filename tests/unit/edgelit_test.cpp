// Edge-lit text byte for byte: the colour codes by position, the opening white left out after
// another edge-lit line, short texts, and a buffer too small for the whole.
#include "edgelit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Edgelit, CodesStandBeforeTheCharactersTheyColour) {
    const struct {
        const char* text;
        bool opening;
        const char* want;
    } cases[] = {
        {"Quillmoor", true, "\e[1;37mQ\e[1;36mu\e[0;36millmo\e[1;36mo\e[1;37mr"},
        {"Quillmoor", false, "Q\e[1;36mu\e[0;36millmo\e[1;36mo\e[1;37mr"},
        {"abcd", true, "\e[1;37ma\e[1;36mbc\e[1;37md"},
        {"abc", true, "\e[1;37ma\e[1;36mb\e[1;37mc"},
        {"ab", true, "\e[1;37mab"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[128];
        const size_t n = edgelit(out, sizeof out, c.text, c.opening);
        EXPECT_EQ(std::string(out, n), c.want);
        EXPECT_EQ(out[n], '\0');
    }
}

TEST(Edgelit, TooSmallABufferIsCutAndStillTerminated) {
    char out[8];
    const size_t n = edgelit(out, sizeof out, "Quillmoor");
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(out), "\e[1;37m");
    EXPECT_EQ(edgelit(out, 0, "Quillmoor"), 0u);
}

}  // namespace
