// What a terminal can be sent beyond plain glyphs, cursor moves and 8 colours: a set of named
// features, each gating the escapes that need it. The names are those QLM_TERM_FEATURES takes
// ("-rep,+bce"). Pure.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qlm {

enum class Feature : uint8_t {
    Bce,        // erasing paints the current background (ED, EL, ECH in colour)
    Rep,        // REP repeats the glyph before it
    Ech,        // ECH erases characters
    El1,        // EL 1 erases to the start of the line
    Bg16,       // 16 background colours (SGR 100-107)
    Rgb,        // 24-bit colour (SGR 38;2 / 48;2)
    Sync,       // synchronized output (mode 2026); a terminal without it ignores the marks
    Cursor,     // cursor styles (DECSCUSR)
    Cp437Ctl,   // a raw code page 437 byte in the control range shows its glyph (BBS terminals)
    WideBlock,  // block glyphs take two columns: they are drawn as coloured blanks instead
    Scroll,     // a scroll region (DECSTBM) and lines deleted and inserted in it (DL, IL)
    // A glyph may be drawn a pixel past its cell (xterm with many TrueType fonts), over the
    // cell after it when both go out in one run of text: a block glyph's run is broken there
    // with a NUL, which the terminal ignores, so the next cell is painted on its own.
    Overhang,
};

struct FeatureName {
    Feature feature;
    std::string_view name;
};
inline constexpr std::array<FeatureName, 12> kFeatureNames = {{
    {Feature::Bce, "bce"},
    {Feature::Rep, "rep"},
    {Feature::Ech, "ech"},
    {Feature::El1, "el1"},
    {Feature::Bg16, "bg16"},
    {Feature::Rgb, "rgb"},
    {Feature::Sync, "sync"},
    {Feature::Cursor, "cursor"},
    {Feature::Cp437Ctl, "cp437ctl"},
    {Feature::WideBlock, "wideblock"},
    {Feature::Scroll, "scroll"},
    {Feature::Overhang, "overhang"},
}};

class Features {
public:
    constexpr Features() = default;
    constexpr Features(std::initializer_list<Feature> fs) {
        for (Feature f : fs) set(f);
    }
    constexpr bool has(Feature f) const { return (bits_ >> unsigned(f)) & 1U; }
    constexpr Features& set(Feature f, bool on = true) {
        const uint32_t bit = 1U << unsigned(f);
        bits_ = on ? (bits_ | bit) : (bits_ & ~bit);
        return *this;
    }
    constexpr bool operator==(const Features&) const = default;

private:
    uint32_t bits_ = 0;
};

// An ANSI.SYS terminal (a BBS caller's): erasing in colour, ECH and EL 1 (which BBS terminals
// take), control-range bytes as glyphs; 8 backgrounds, nothing else.
inline constexpr Features kAnsiSysFeatures = {Feature::Bce, Feature::Ech, Feature::El1,
                                              Feature::Cp437Ctl};
// A terminal that speaks xterm's language, as far as nothing says more: erasing in colour, ECH,
// EL 1, 16 backgrounds, the synchronized-output marks (ignored where unknown), a scroll region.
inline constexpr Features kXtermBaseFeatures = {Feature::Bce,  Feature::Ech,  Feature::El1,
                                                Feature::Bg16, Feature::Sync, Feature::Scroll};

// The feature of a name (case-insensitive); false when none has it.
bool feature_named(std::string_view name, Feature& out);

// Applies an override list, comma-separated names each with + (or nothing) to add and - to
// take away, in order: "-rep,+bce". Names not known are passed over; returns the set.
Features apply_feature_overrides(Features set, std::string_view overrides);

}  // namespace qlm
