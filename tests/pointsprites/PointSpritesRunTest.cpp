// The real program under Xvfb: its titled window draws a moving picture and a window-manager
// close ends it with exit code 0.
#include "ChildProcess.h"
#include "SanitizedChildren.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace std::chrono_literals;
using testing_x::ChildProcess;
using testing_x::Eventually;
using testing_x::XSession;

namespace {
constexpr const char* Title = "PointSprites: Using particle effects";
}

TEST(PointSpritesProgram, DrawsMovingSpritesInItsTitledWindowAndEndsWithZeroOnClose)
{
    testing_x::KeepGlDriverLoadedInChildren();
    XSession x;
    ChildProcess child(std::filesystem::path(GVK_DIST_DIR) / "pointsprites",
                       std::filesystem::temp_directory_path());
    ASSERT_TRUE(Eventually([&] { return x.FindWindow(Title).has_value(); }, 60s));
    const testing_x::Window window = *x.FindWindow(Title);

    std::vector<unsigned long> first;
    ASSERT_TRUE(Eventually([&] {
        first = x.SamplePixels(window);
        return std::set(first.begin(), first.end()).size() > 8;
    }, 60s)) << "the window never showed more than a plain background";
    EXPECT_TRUE(Eventually([&] { return x.SamplePixels(window) != first; }, 60s))
        << "the picture does not move: frames are not drawn one after the other";

    x.SendDeleteWindow(window);
    EXPECT_EQ(child.WaitExit(60s), std::optional<int>(0));
    EXPECT_FALSE(x.FindWindow(Title).has_value());
}
