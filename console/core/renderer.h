// Turns a Screen into the bytes that make a real terminal show it, sending only what changed
// since the last frame, by the cheapest means the terminal has. Pure: the real port writes the
// bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "colour.h"
#include "screen.h"
#include "term_features.h"

namespace qlm {

struct RenderOptions {
    bool utf8 = true;  // UTF-8 glyphs; otherwise raw CP437 bytes
    Colour colour = Colour::Ansi16;
    int cols = kCols;  // the terminal's size: what of the 80x25 screen fits is drawn
    int rows = kRows;
    // What the terminal takes beyond glyphs, moves and colours; AnsiSys colours keep only what
    // ANSI.SYS speaks (no REP, no synchronized output, 8 backgrounds).
    Features features = kXtermBaseFeatures;
    // How wide the search is: at each cell it keeps the states within search_margin bytes of
    // the cheapest (no later saving from a better cursor or colour is larger), and at most
    // search_states of them.
    uint32_t search_margin = 32;
    uint32_t search_states = 12;
};

// What a cell looks like on the terminal. Cells that look alike are one Look: a blank (space,
// 0x00, 0xFF) shows only its background, a full block only its foreground, and any glyph in
// its own background colour only that colour; each of these is one solid colour, sent as a
// blank in it so that no font leaves a seam. A bright full block is one only where the terminal
// has 16 backgrounds; elsewhere it is a glyph over the background the cell has.
struct Look {
    static constexpr uint8_t kAny = kAnyColour;  // this colour does not show
    uint8_t ch = 0;                // the byte whose glyph is sent; ' ' for a solid colour
    uint8_t fg = 0xFE, bg = 0xFE;  // 0xFE: unknown, equal to no cell's look
    uint8_t unused = 0;            // four bytes, compared and copied as one word
    bool operator==(const Look& o) const {
        uint32_t a, b;
        std::memcpy(&a, this, sizeof a);
        std::memcpy(&b, &o, sizeof b);
        return a == b;
    }
    bool solid() const { return ch == ' ' && fg == kAny; }  // a blank in background bg
};
static_assert(sizeof(Look) == sizeof(uint32_t));

class Renderer {
public:
    explicit Renderer(RenderOptions options);

    // The terminal's size changed or its contents are unknown: the next frame repaints whole.
    void resize(int cols, int rows);
    void invalidate();

    // Appends to out the bytes that bring the terminal from the last frame to this Screen,
    // cursor placed where the Screen has it (or parked at the nearest cell the terminal shows).
    // A frame that changes nothing seen, with the cursor in place, appends nothing at all. Any
    // other frame beyond a few bytes is wrapped in synchronized-output marks (not for ANSI.SYS
    // terminals, which have none), and the cursor is hidden while it jumps about to draw (a
    // frame that only writes on from the cursor, like an echo, does not hide it).
    void frame(const Screen& screen, std::string& out);

    const RenderOptions& options() const { return opt_; }

    // How a cell looks in this renderer's encoding (each frame asks it of every cell changed).
    Look look_of(const Cell& cell) const {
        const uint8_t ch = glyph_of_[cell.ch];
        const uint8_t fg = uint8_t(attr_fg(cell.attr)), bg = uint8_t(attr_bg(cell.attr));
        const Shape shape = shape_of_[cell.ch];
        if (shape == Shape::Blank || fg == bg) return Look{' ', Look::kAny, bg};
        // A colour as a blank's background: a bright one only where backgrounds can be bright.
        const bool bright_bg = has(Feature::Bg16);
        auto solid = [bright_bg](uint8_t c) {
            return Look{' ', Look::kAny, uint8_t(bright_bg ? c : c & 7)};
        };
        switch (shape) {
            case Shape::Ink:
                return solid(fg);
            case Shape::Paper:
                return solid(bg);
            case Shape::Full:
                return fg < 8 || bright_bg ? solid(fg) : Look{0xDB, fg, bg};
            default:
                return Look{ch, fg, bg};
        }
    }

private:
    using Row = std::array<Look, kCols>;
    using Looks = std::array<Row, kRows>;
    // What the terminal shows as a way to draw the frame starts, row by row: rows alike (those
    // of a cleared screen) are one row.
    using Shown = std::array<const Row*, kRows>;

    // One step of a way to draw the frame, and where it leaves the terminal.
    struct Node {
        enum class Act : uint8_t {
            Start,       // the terminal as the last frame left it
            Clear,       // ED 2 in background colour (Look::kAny: the terminal's own colours)
            Write,       // the glyph of cell (from, row)
            Repeat,      // the glyph of cell (from, row), then REP over the cells to `to`
            Text,        // the glyphs of cells from..to, each written where the last left off
            EraseChars,  // ECH over cells from..to in background colour
            EraseRight,  // EL 0 from cell `from` in background colour
            EraseLeft,   // EL 1 up to cell `to` in background colour
            // Rows from..to moved up (down) by at_row rows, the rows that come in blank in
            // background colour (Look::kAny: the terminal's)
            ScrollUp,
            ScrollDown,
        };
        uint32_t cost = 0;  // bytes from the start of the frame
        int32_t parent = -1;
        uint8_t col = 0, row = 0;  // the terminal's cursor after the step; col 0: unknown
        Pen pen;                   // the terminal's colours after the step
        Act act = Act::Start;
        uint8_t at_row = 0, from = 0, to = 0, colour = 0;
        // The colours to set where the step's cells do not show them (Look::kAny: keep any).
        uint8_t hint_fg = Look::kAny, hint_bg = Look::kAny;
    };
    // The ways found so far: every step taken, and the best states a row can end in.
    struct Plan {
        std::vector<Node> nodes;
        std::vector<int32_t> states;
        std::array<std::vector<int32_t>, kCols + 2> layers;  // states by the next cell to do
        std::vector<int32_t> remap;                          // keep_paths' renumbering
    };

    // Where each state filed in a row's sets stands, by the set and by how it leaves the
    // terminal (cursor and colours): a state alike is found in constant time.
    class Filing {
    public:
        void reset();  // a new row: nothing filed
        // The place of a state in set `id` that leaves the terminal as n does, or nullptr.
        int32_t* find(std::vector<int32_t>& set, int id, const Node& n,
                      const std::vector<Node>& nodes);
        // The state looked for last was added at the end of its set.
        void filed(const std::vector<int32_t>& set);

    private:
        static constexpr unsigned kSlotBits = 10;  // a row files a few hundred states
        static constexpr size_t kSlots = size_t(1) << kSlotBits;
        struct Slot {
            uint32_t key = 0;
            uint16_t stamp = 0;  // the row the slot was filed in
            uint16_t pos = 0;    // in its set
        };
        std::array<Slot, kSlots> slots_{};
        uint16_t stamp_ = 0;
        size_t used_ = 0;
        bool overflow_ = false;  // too full to hash: the rest of the row is looked for in turn
        uint32_t key_ = 0;
        size_t slot_ = 0;
    };

    // The bytes that bring the terminal from state `from` to where state `to` leaves it, or
    // more than any frame when they cannot.
    uint32_t conversion(const Node& from, const Node& to) const;

    // A floor under the bytes that bring the terminal from showing `shown`, its cursor at
    // (from_col, from_row) (col 0: not known), to this frame's looks, in the rows marked in
    // `rows` (nullptr: every row); counted no further than `enough`.
    // And when `suffixes` is given (and `enough` is not reached), for each row r a floor under
    // the bytes of rows r on, wherever the rows before left the cursor and colours.
    using Suffixes = std::array<uint32_t, kRows + 2>;
    size_t floor_bytes(const Shown& shown, const bool* rows, int from_col, int from_row,
                       size_t enough, Suffixes* suffixes = nullptr) const;
    // The fewest bytes a colour change spends on setting the foreground (or background) to c.
    size_t colour_param_bytes(bool background, uint8_t c) const;
    // A way to scroll: rows top..bottom moved up (or down) by n, saving `saved` rows.
    struct Scroll {
        bool up = true;
        int top = 0, bottom = 0, n = 0, saved = 0;
    };
    // The scroll that leaves most rows of this frame shown already; saved 0 when there is none
    // that leaves as many as a scroll is worth.
    Scroll find_scroll() const;
    // Rows (of looks, or of what a way starts from) moved as the scroll moves the terminal's
    // rows, `blank` in the rows that come in.
    template <typename Rows, typename Blank>
    static void scroll_rows(Rows& rows, const Node& scroll, const Blank& blank);
    // What the rows that come in with a scroll show, once it is done.
    Look scrolled_blank(const Node& scroll) const;

    // The colour change that meets (fg, bg) from pen `from`, into the sink; returns the pen it
    // leaves.
    template <typename Sink>
    Pen colours(Pen from, uint8_t fg, uint8_t bg, Sink& out) const;

    int visible_cols() const;
    int visible_rows() const;
    bool drawable(int col, int row) const;
    bool can_clear_screen() const;
    bool can_erase_right() const;
    bool has(Feature f) const { return opt_.features.has(f); }
    // A cell that erasing can show, where no glyph may go.
    bool erasable(const Look& l) const { return l.solid() && has(Feature::Bce); }

    // The ways from the terminal showing `shown`, in the state `start`, to the target; returns
    // the node of the cheapest, its cursor parked where the Screen has it.
    // Only the rows marked in `rows` are looked at (nullptr: every row).
    // Given up (-1) once no way on can cost less than `cap`, by the floors under the rows left.
    int32_t plan(const Shown& shown, const bool* rows, const Node& start, int end_col, int end_row,
                 Plan& p, size_t cap = size_t(-1), const Suffixes* suffixes = nullptr);
    // One row's search; near_lo..near_hi: the columns the move after the row can go to.
    void plan_row(int row, const Shown& shown, Plan& p, int near_lo, int near_hi);
    // The columns the first step of a row's search can start in: its first cell to do, or an
    // erase from before it (0, 0: nothing to do); first_step_span those of a step for cell c.
    std::pair<int, int> first_step_cols(int row, const Shown& shown) const;
    std::pair<int, int> first_step_span(const std::array<Look, kCols>& want, int c) const;
    // The bytes of one step taken from the state `from`; sets where it leaves the cursor and pen.
    template <typename Sink>
    void act(const Node& from, Node& step, Sink& out) const;
    // The same for a step of kind A, known where the step is taken.
    template <Node::Act A, typename Sink>
    void act_as(const Node& from, Node& step, Sink& out) const;
    // Whether the glyph `l` that step writes must be cut off from the run of text before it
    // (Feature::Overhang): the cell before it holds a block glyph, just written.
    bool breaks_run(const Node& from, const Node& step, const Look& l) const;
    // Keeps of a set of states only the cheapest few the search goes on from.
    void prune(std::vector<int32_t>& set, const Plan& p) const;
    // Drops the steps a row's search took from step `base` on that lead to none of the states
    // it ended in: the search holds the ways through one row, not through the whole frame.
    static void keep_paths(Plan& p, size_t base);
    // Sends the steps that lead to `end`, from the terminal in the state `start`, and keeps the
    // shadow in step; true when the cursor jumped about.
    bool emit(const Plan& p, int32_t end, const Node& start);

    RenderOptions opt_;
    // How each byte of a cell is drawn: the byte whose glyph is sent, and what the glyph shows.
    enum class Shape : uint8_t { Glyph, Blank, Ink, Paper, Full };
    std::array<uint8_t, 256> glyph_of_{};
    std::array<Shape, 256> shape_of_{};
    Looks shadow_{};  // what the terminal shows
    Looks target_{};  // this frame's looks
    Row cleared_{};   // what each row of a cleared screen shows
    // The last frame's cells: a row whose cells did not change is not looked at again.
    std::array<std::array<Cell, kCols>, kRows> last_{};
    std::array<std::array<uint8_t, 16>, kRows> solid_{};  // each row's solid cells by colour
    bool valid_ = false;                                  // shadow_ matches the terminal
    int cur_col_ = 0, cur_row_ = 0;  // where the terminal's cursor is, 0 when unknown
    Pen pen_;                        // the terminal's colours
    uint8_t wire_ = 0;               // how glyphs go out: UTF-8, raw to a BBS terminal, raw
    std::string body_;               // one frame's changes, kept to reuse its buffer
    size_t body_colours_ = 0;        // the bytes of colour changes in it
    Plan plan_[2];                   // kept to reuse their buffers
    std::vector<int32_t> path_;      // the steps emit sends, kept likewise
    Filing filing_;
};

}  // namespace qlm
