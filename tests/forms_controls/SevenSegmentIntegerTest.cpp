#include "platform/forms/SevenSegmentInteger.h"

#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using platform::TiSevenSegmentInteger;

const QColor Aqua(0, 255, 255);
const QColor Black(0, 0, 0);

TEST(SevenSegmentInteger, ValueChangeFiresOnlyWhenTheValueChanges)
{
    TiSevenSegmentInteger display;
    std::vector<std::int32_t> seen;
    QObject::connect(&display, &TiSevenSegmentInteger::ValueChange, [&] { seen.push_back(display.Value()); });
    display.SetValue(400);
    display.SetValue(400);
    display.SetValue(401);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{400, 401}));
}

TEST(SevenSegmentInteger, DigitsAreRightAlignedWithoutSignOrLeadingZeros)
{
    struct Case { std::int32_t Value; std::array<int, 4> Digits; };
    const Case cases[] = {
        {0, {-1, -1, -1, 0}},
        {437, {-1, 4, 3, 7}},
        {1000, {1, 0, 0, 0}},
        {-25, {-1, -1, 2, 5}},      // no sign is shown
        {12345, {2, 3, 4, 5}},      // more digits than cells: the lowest ones
        {INT32_MIN, {3, 6, 4, 8}},  // 2147483648
    };
    TiSevenSegmentInteger display;
    for (const Case& c : cases) {
        display.SetValue(c.Value);
        for (int position = 0; position < 4; ++position)
            EXPECT_EQ(display.DigitAt(position), c.Digits[position]) << c.Value << " cell " << position;
    }
}

// What is on screen: each segment's centre pixel in the grabbed display is aqua when the digit
// lights it and black otherwise; blank cells stay black.
void ExpectShown(TiSevenSegmentInteger& display, const std::array<int, 4>& digits)
{
    const QImage shot = display.grab().toImage();
    for (int position = 0; position < 4; ++position) {
        const std::array<bool, 7> lit = TiSevenSegmentInteger::SegmentsOf(digits[position]);
        for (int s = 0; s < 7; ++s) {
            const QPoint centre = display.SegmentRect(position, TiSevenSegmentInteger::Segment(s)).center();
            EXPECT_EQ(shot.pixelColor(centre), lit[s] ? Aqua : Black)
                << "cell " << position << " segment " << char('a' + s) << " of digit " << digits[position];
        }
    }
    EXPECT_EQ(shot.pixelColor(0, 0), Black);
}

TEST(SevenSegmentInteger, DrawsAquaSegmentsOnBlack)
{
    TiSevenSegmentInteger display;
    display.resize(63, 23);
    display.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
    display.SetValue(437);
    ExpectShown(display, {-1, 4, 3, 7});
    display.SetValue(1890);
    ExpectShown(display, {1, 8, 9, 0});
    display.SetValue(-562);
    ExpectShown(display, {-1, 5, 6, 2});
}

TEST(SevenSegmentInteger, SegmentsOfEveryDigitDifferAndNoneOverlap)
{
    TiSevenSegmentInteger display;
    display.resize(63, 25);
    std::vector<std::array<bool, 7>> patterns;
    for (int digit = 0; digit <= 9; ++digit) {
        const auto pattern = TiSevenSegmentInteger::SegmentsOf(digit);
        for (const auto& other : patterns)
            EXPECT_NE(pattern, other) << digit;
        patterns.push_back(pattern);
    }
    for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b)
            EXPECT_FALSE(display.SegmentRect(0, TiSevenSegmentInteger::Segment(a))
                             .intersects(display.SegmentRect(0, TiSevenSegmentInteger::Segment(b))))
                << a << " " << b;
}

}  // namespace
