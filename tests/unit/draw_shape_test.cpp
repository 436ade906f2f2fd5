// Lines and ellipses, read back from an 8-bit frame buffer of the test's own.
//
// The output is memory only, so the order of the writes cannot be seen; the tests pin the
// exact set of points instead, listed in the order the outline is traced.
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "vesa.h"
#include "vesa_draw.h"

namespace {

typedef std::pair<int, int> Point;
typedef std::set<Point> Points;

class DrawShape : public GuardedScreenTest {
protected:
    void SetUp() override
    {
        GuardedScreenTest::SetUp();
        screen(32, 24);
    }
    Points drawn() const
    {
        Points points;
        for (int y = 0; y < vesa_mode_state.height; y++) {
            for (int x = 0; x < vesa_mode_state.width; x++) {
                if (vesa_mode_state.frame_buffer[y * vesa_mode_state.width + x] != 0)
                    points.insert(Point(x, y));
            }
        }
        return points;
    }
    // The points of `points` shifted by (dx, dy) that fall on the screen.
    Points visible(const std::vector<Point> &points, int dx, int dy) const
    {
        Points out;
        for (const Point &p : points) {
            const int x = p.first + dx, y = p.second + dy;
            if (x >= 0 && y >= 0 && x < vesa_mode_state.width && y < vesa_mode_state.height)
                out.insert(Point(x, y));
        }
        return out;
    }
};

struct LineCase {
    int x1, y1, x2, y2;
    std::vector<Point> points;
};

TEST_F(DrawShape, LinePointsOfTheWorkedCases)
{
    const LineCase cases[] = {
        {3, 3, 3, 3, {{3, 3}}},
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {5, 2, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {2, 5, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {0, 0, 5, -2, {{0, 0}, {1, 0}, {2, -1}, {3, -1}, {4, -2}, {5, -2}}},
        {0, 0, 0, -3, {{0, -3}, {0, -2}, {0, -1}, {0, 0}}},
        {0, 0, 4, -4, {{0, 0}, {1, -1}, {2, -2}, {3, -3}, {4, -4}}},
        {0, 0, -4, -4, {{-4, -4}, {-3, -3}, {-2, -2}, {-1, -1}, {0, 0}}},
        {0, 0, 3, -7, {{3, -7}, {3, -6}, {2, -5}, {2, -4}, {1, -3}, {1, -2}, {0, -1}, {0, 0}}},
        {0, 0, 7, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
        // The error term starts at 0: the minor coordinate steps at once.
        {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        {0, 0, 4, -2, {{0, 0}, {1, -1}, {2, -1}, {3, -2}, {4, -2}}},
        {0, 0, 1, 2, {{0, 0}, {1, 1}, {1, 2}}},
        {0, 0, -1, -2, {{-1, -2}, {0, -1}, {0, 0}}},
    };
    // Drawn about (10, 10) so that the negative offsets are on the screen too.
    for (const LineCase &c : cases) {
        screen(32, 24);
        vesa_line(c.x1 + 10, c.y1 + 10, c.x2 + 10, c.y2 + 10, 0x00FFFFFF);
        EXPECT_EQ(drawn(), visible(c.points, 10, 10))
            << "(" << c.x1 << ", " << c.y1 << ") to (" << c.x2 << ", " << c.y2 << ")";
    }
}

// Clipping is per point: the visible part of a long line is that line's own points,
// not those of a line cut to the screen edges.
TEST_F(DrawShape, LineAcrossAndBeyondTheScreenShowsItsOwnPoints)
{
    const int lines[][4] = {{-37, -5, 50, 20}, {40, -9, -3, 30}, {-100, 11, 100, 12}, {5, -50, 20, 70}};
    const int margin = 200;
    for (const auto &l : lines) {
        // The same line on a screen large enough to hold it whole, shifted by the margin.
        screen(2 * margin + 32, 2 * margin + 24);
        vesa_line(l[0] + margin, l[1] + margin, l[2] + margin, l[3] + margin, 0x00FFFFFF);
        std::vector<Point> whole;
        for (const Point &p : drawn())
            whole.push_back(Point(p.first - margin, p.second - margin));

        screen(32, 24);
        vesa_line(l[0], l[1], l[2], l[3], 0x00FFFFFF);
        const Points expected = visible(whole, 0, 0);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(drawn(), expected) << l[0] << ", " << l[1] << " to " << l[2] << ", " << l[3];
    }
}

TEST_F(DrawShape, LineWhollyOffTheScreenWritesNothing)
{
    const int lines[][4] = {
        {-10, -1, 40, -1}, {-10, 24, 40, 30}, {-1, -5, -1, 40}, {32, 0, 60, 23}, {-20, 5, -2, 30},
        {INT_MAX - 2, 1, INT_MAX, 1}, {INT_MIN, 1, INT_MIN + 2, 3}, {1, INT_MAX, 1, INT_MAX - 3},
        {INT_MIN, INT_MIN, INT_MIN + 3, INT_MIN + 3},
    };
    for (const auto &l : lines) {
        screen(32, 24);
        vesa_line(l[0], l[1], l[2], l[3], 0x00FFFFFF);
        EXPECT_TRUE(drawn().empty()) << l[0] << ", " << l[1] << " to " << l[2] << ", " << l[3];
    }
}

// First-quadrant points, each standing for its four mirror images about the centre.
std::vector<Point> mirrored(const std::vector<Point> &quadrant)
{
    std::vector<Point> all;
    for (const Point &p : quadrant) {
        all.push_back(Point(p.first, p.second));
        all.push_back(Point(-p.first, p.second));
        all.push_back(Point(p.first, -p.second));
        all.push_back(Point(-p.first, -p.second));
    }
    return all;
}

struct EllipseCase {
    int rx, ry;
    std::vector<Point> quadrant;
};

TEST_F(DrawShape, EllipseOutlines)
{
    const EllipseCase cases[] = {
        {3, 2, {{0, 2}, {1, 2}, {2, 1}, {3, 0}}},
        {2, 3, {{0, 3}, {1, 3}, {2, 2}, {2, 1}, {2, 0}}},
        {5, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {5, 1}, {5, 0}}},
        {8, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 2}, {6, 2}, {7, 1}, {8, 0}}},
        {-3, 2, {{0, 2}, {1, 2}, {2, 1}, {3, 0}}}, // a negative rx is its absolute value
        {-8, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 2}, {6, 2}, {7, 1}, {8, 0}}},
        // Ties: region 2 steps x at p = 0; its divisions truncate towards zero; a2 / 4 drops the rest.
        {6, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 4}, {4, 4}, {5, 3}, {6, 2}, {6, 1}, {6, 0}}},
        {12, 17, {{0, 17}, {1, 17}, {2, 17}, {3, 16}, {4, 16}, {5, 15}, {6, 15}, {7, 14}, {8, 13}, {8, 12},
                  {9, 11}, {10, 10}, {10, 9}, {11, 8}, {11, 7}, {11, 6}, {11, 5}, {12, 4}, {12, 3}, {12, 2},
                  {12, 1}, {12, 0}}},
        {7, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 0}}},
        {0, 4, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}}, // a vertical segment
        {7, 0, {{0, 0}}},                                 // only the centre
        {0, 0, {{0, 0}}},
        {INT_MIN, 0, {{0, 0}}},
        {3, -1, {}}, // a negative ry plots nothing
        {0, -5, {}},
        {5, INT_MIN, {}},
        // Flat ellipses stop short of their horizontal radius.
        {20, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
                 {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 0}}},
    };
    for (const EllipseCase &c : cases) {
        screen(64, 40);
        vesa_ellipse(30, 19, c.rx, c.ry, 0x00FFFFFF);
        EXPECT_EQ(drawn(), visible(mirrored(c.quadrant), 30, 19)) << "rx " << c.rx << " ry " << c.ry;
    }
}

TEST_F(DrawShape, EllipseOnACornerShowsOnlyTheQuarterInside)
{
    const std::vector<Point> quadrant = {{0, 5}, {1, 5}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {5, 1}, {5, 0}};
    const int corners[][2] = {{0, 0}, {31, 0}, {0, 23}, {31, 23}};
    for (const auto &corner : corners) {
        screen(32, 24);
        vesa_ellipse(corner[0], corner[1], 5, 5, 0x00FFFFFF);
        const Points expected = visible(mirrored(quadrant), corner[0], corner[1]);
        EXPECT_EQ(expected.size(), quadrant.size()); // one mirror image of each point is inside
        EXPECT_EQ(drawn(), expected) << "corner " << corner[0] << ", " << corner[1];
    }
}

// Beyond the radii at which 32-bit terms suffice, the outline still follows the ellipse:
// every point has the curve b2 x^2 + a2 y^2 = a2 b2 passing through its 3 x 3 neighbourhood,
// and every row of the quarter is reached.
TEST_F(DrawShape, LargeEllipsesStayOnTheCurve)
{
    const int radii[][2] = {{912, 912}, {1500, 1500}, {2000, 700}, {600, 1800}};
    for (const auto &r : radii) {
        const int64_t a2 = int64_t(r[0]) * r[0], b2 = int64_t(r[1]) * r[1];
        auto f = [&](int64_t x, int64_t y) { return b2 * x * x + a2 * y * y - a2 * b2; };
        screen(uint16_t(r[0] + 1), uint16_t(r[1] + 1));
        vesa_ellipse(0, 0, r[0], r[1], 0x00FFFFFF); // the lower right quarter is on the screen
        const Points points = drawn();
        std::set<int> rows;
        bool on_curve = true;
        for (const Point &p : points) {
            bool inside = false, outside = false;
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    const int64_t v = f(p.first + dx, p.second + dy);
                    inside = inside || v <= 0;
                    outside = outside || v >= 0;
                }
            }
            on_curve = on_curve && inside && outside;
            rows.insert(p.second);
        }
        EXPECT_TRUE(on_curve) << "rx " << r[0] << " ry " << r[1];
        EXPECT_EQ(rows.size(), size_t(r[1] + 1)) << "rx " << r[0] << " ry " << r[1];
        EXPECT_EQ(points.count(Point(0, r[1])), 1u);
        EXPECT_EQ(points.count(Point(r[0], 0)), 1u);
    }
}

// Radii far beyond 32-bit terms: the rightmost arc of a circle of radius 2^20 is, within
// 16 rows of its axis, the column at x = r (the true circle leaves it by 1/10000 of a pixel).
TEST_F(DrawShape, HugeRadiiKeepTheirShape)
{
    const int r = 1 << 20;
    screen(16, 16);
    vesa_ellipse(-r, 0, r, r, 0x00FFFFFF);
    Points column;
    for (int y = 0; y < 16; y++)
        column.insert(Point(0, y));
    EXPECT_EQ(drawn(), column);

    // The tall extreme: its bottom tip at (8, 8), the rest mirrored about column 8 within rx.
    screen(16, 16);
    vesa_ellipse(8, -r + 8, 3, r, 0x00FFFFFF);
    const Points tall = drawn();
    EXPECT_EQ(tall.count(Point(8, 8)), 1u);
    for (const Point &p : tall) {
        EXPECT_LE(p.second, 8);
        EXPECT_LE(p.first >= 8 ? p.first - 8 : 8 - p.first, 3);
        EXPECT_EQ(tall.count(Point(16 - p.first, p.second)), 1u) << p.first << ", " << p.second;
    }
}

// Beyond a radius of 2^20 even 64-bit terms could overflow: such ellipses draw nothing.
TEST_F(DrawShape, RadiiBeyondTheLimitDrawNothing)
{
    const int limits[][2] = {{(1 << 20) + 1, 5}, {5, (1 << 20) + 1}, {INT_MAX, INT_MAX}, {-INT_MAX, 3}};
    for (const auto &radii : limits) {
        screen(16, 16);
        vesa_ellipse(8, 8, radii[0], radii[1], 0x00FFFFFF);
        EXPECT_TRUE(drawn().empty()) << radii[0] << ", " << radii[1];
    }
}

} // namespace
