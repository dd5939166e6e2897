// The notice of a window too small for the program, at sizes down to a few
// cells: it fits the window, short of the last column, and names the size.
#include <gtest/gtest.h>

#include <string>

#include "screen/screen.h"

namespace vux {
namespace {

TEST(TooSmallNotice, FitsTheWindowAndNamesItsSize) {
    struct Case {
        int rows;
        int columns;
    };
    for (const Case& c : {Case{23, 200}, Case{24, 74}, Case{10, 40}, Case{5, 20}, Case{2, 20}, Case{1, 12},
                          Case{3, 9}}) {
        const std::string size = std::to_string(c.rows) + "x" + std::to_string(c.columns);
        SCOPED_TRACE(size);
        const std::vector<std::string> notice = too_small_notice(c.rows, c.columns);
        ASSERT_FALSE(notice.empty());
        EXPECT_LE(notice.size(), std::size_t(c.rows));
        bool named = false;
        for (const std::string& line : notice) {
            EXPECT_LT(line.size(), std::size_t(c.columns)) << line;
            EXPECT_FALSE(line.starts_with(' ') || line.ends_with(' ')) << '"' << line << '"';
            named = named || line.find(size) != std::string::npos;
        }
        EXPECT_TRUE(named);
    }
}

}  // namespace
}  // namespace vux
