// The shared frames hold to what their names promise: a scrolled frame is the one before moved
// by a row inside its region, a seed gives the same random frames every time, and every hard
// frame changes what the terminal shows.
#include "unit/frames.h"

#include <gtest/gtest.h>

namespace {

using qlm::Cell;
using qlm::kCols;
using qlm::kRows;
using qlm::Screen;

TEST(Frames, ScrolledFramesAreTheOneBeforeMovedByARow) {
    const std::vector<qlm::test::FrameCase> v = qlm::test::scrolled_frames();
    ASSERT_EQ(v.size(), 2u);
    for (size_t k = 0; k < v.size(); ++k) {
        SCOPED_TRACE(v[k].name);
        const int by = k == 0 ? 1 : -1;  // up: row r shows what row r + 1 showed
        int moved = 0;
        for (int c = 1; c <= kCols; ++c) {
            EXPECT_EQ(v[k].after.at(c, 1), v[k].before.at(c, 1));
            EXPECT_EQ(v[k].after.at(c, kRows), v[k].before.at(c, kRows));
            for (int r = 2; r <= kRows - 1; ++r) {
                const int from = r + by;
                if (from < 2 || from > kRows - 1) continue;  // the row that comes in
                EXPECT_EQ(v[k].after.at(c, r), v[k].before.at(c, from)) << c << "," << r;
                moved += !(v[k].after.at(c, r) == v[k].before.at(c, r));
            }
        }
        EXPECT_GT(moved, 1000) << "most cells change when the page moves";
    }
}

TEST(Frames, ASeedGivesTheSameFramesAndAnotherSeedOthers) {
    const std::vector<Screen> a = qlm::test::random_frames(7, 40),
                              b = qlm::test::random_frames(7, 40);
    const std::vector<Screen> c = qlm::test::random_frames(8, 40);
    ASSERT_EQ(a.size(), 40u);
    int changed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i], b[i]);
        EXPECT_EQ(a[i].col(), b[i].col());
        EXPECT_EQ(a[i].row(), b[i].row());
        changed += i > 0 && !(a[i] == a[i - 1]);
    }
    EXPECT_GT(changed, 30) << "each frame is made from the one before with changes";
    EXPECT_FALSE(a.back() == c.back());
}

TEST(Frames, EveryHardFrameChangesTheScreen) {
    for (const qlm::test::FrameCase& f : qlm::test::adversarial_frames()) {
        SCOPED_TRACE(f.name);
        int changed = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) changed += !(f.after.at(c, r) == f.before.at(c, r));
        EXPECT_GT(changed, kCols * kRows / 3);
    }
}

}  // namespace
