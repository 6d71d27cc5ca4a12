#include "platform/forms/AnalogDisplay.h"
#include "platform/forms/EditUpDown.h"
#include "platform/forms/LedRound.h"
#include "platform/forms/Slider.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using platform::TiSlider;

TEST(TiSliderTest, PositionIsClampedAndOnlyARealChangeFires)
{
    TiSlider slider;
    slider.SetState(0, 52, 25);
    int changes = 0;
    QObject::connect(&slider, &TiSlider::PositionChange, [&] { ++changes; });
    struct Step {
        double Set;
        double Position;
        int Changes;
    };
    const Step steps[] = {{25, 25, 0}, {52, 52, 1}, {80, 52, 1}, {-3, 0, 2}, {0, 0, 2}, {10.5, 10.5, 3}};
    for (const Step& s : steps) {
        slider.SetPosition(s.Set);
        EXPECT_EQ(slider.Position(), s.Position) << s.Set;
        EXPECT_EQ(changes, s.Changes) << s.Set;
    }
}

TEST(TiSliderTest, NewEndsPullThePositionIn)
{
    TiSlider slider;
    slider.SetState(0, 100, 90);
    int changes = 0;
    QObject::connect(&slider, &TiSlider::PositionChange, [&] { ++changes; });
    slider.SetMax(600);  // 90 still fits
    EXPECT_EQ(changes, 0);
    slider.SetMin(400);
    EXPECT_EQ(slider.Position(), 400);
    EXPECT_EQ(changes, 1);
    slider.SetMax(300);  // below the minimum: both ends meet
    EXPECT_EQ(slider.Min(), 300);
    EXPECT_EQ(slider.Position(), 300);
}

TEST(TiSliderTest, ArrowAndPageKeysStepTheSlider)
{
    TiSlider slider;
    slider.resize(161, 49);
    slider.SetState(0, 52, 25);
    slider.setEnabled(true);
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.Position(), 26);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    EXPECT_EQ(slider.Position(), 36);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    EXPECT_EQ(slider.Position(), 52);
    QTest::keyClick(&slider, Qt::Key_Home);
    EXPECT_EQ(slider.Position(), 0);
}

TEST(TiSliderTest, DraggingFollowsTheMouseAndReportsTheRelease)
{
    TiSlider slider;
    slider.resize(161, 49);
    slider.SetState(0, 52, 25);
    bool released = false;
    QObject::connect(&slider, &TiSlider::MouseUp, [&] { released = true; });
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 24));
    EXPECT_EQ(slider.Position(), 52);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(150, 24));
    EXPECT_TRUE(released);
}

TEST(GaugeControlsTest, DisplayLedAndEdit)
{
    platform::TiAnalogDisplay display;
    display.SetValue(1.3806);
    EXPECT_EQ(display.text(), "1.381 V");

    platform::TiLedRound led;
    led.resize(17, 17);
    int clicks = 0;
    QObject::connect(&led, &platform::TiLedRound::Click, [&] { ++clicks; });
    QTest::mouseClick(&led, Qt::LeftButton);
    QTest::mouseClick(&led, Qt::RightButton);
    EXPECT_EQ(clicks, 1);

    platform::TiEditUpDown edit;
    edit.setValue(100);
    edit.stepUp();
    EXPECT_EQ(edit.value(), 100);  // no wrap past the top
    edit.stepDown();
    EXPECT_EQ(edit.value(), 99);
    EXPECT_TRUE(edit.findChild<QLineEdit*>()->isReadOnly());
}

}  // namespace
