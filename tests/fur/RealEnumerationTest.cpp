/*
 * Runs the device enumerator and both setup pickers against the platform's real Direct3D on this
 * machine rather than the fake. It then prints one line describing the adapter and the chosen
 * windowed setup. The GUI application is ensured before the Direct3D object is created. The
 * enumerator's adapter records are cleared before the final Release, so the returned count of zero
 * is checked after they are gone.
 */
#include "fur/DeviceEnumerator.h"
#include "fur/DeviceText.h"
#include "fur/SetupPicks.h"

#include "platform/render/GlDirect3D.h"

#include "support/GuiApp.h"

#include <gtest/gtest.h>

using namespace fur;

namespace {

TEST(RealEnumeration, ThisMachineHasAnAdapterWithAWindowedHalSetup)
{
    doubles::EnsureGuiApplication();
    Direct3D* d3d = platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    DeviceEnumerator enumerator;
    enumerator.D3D = d3d;
    // With a depth buffer requested, the picked windowed setup must carry a real depth-stencil
    // format, which is checked below.
    enumerator.AppUsesDepthBuffer = true;
    ASSERT_EQ(enumerator.Enumerate(), S_OK);
    ASSERT_GE(enumerator.AdapterRecordList.size(), 1u);
    const AdapterRecord& adapter = *enumerator.AdapterRecordList[0];
    EXPECT_FALSE(adapter.AdapterIdentifier.Description.empty());
    EXPECT_FALSE(adapter.DisplayModeList.empty());

    DeviceSettings settings;
    ASSERT_TRUE(PickWindowedSetup(enumerator, settings, true, false));
    const DeviceSetup& windowed = settings.Windowed;
    EXPECT_EQ(windowed.DeviceInfo->DevType, D3DDEVTYPE_HAL);
    EXPECT_TRUE(windowed.ComboInfo->IsWindowed);
    EXPECT_NE(windowed.DepthStencilFormat, D3DFMT_UNKNOWN);
    std::cout << "adapter: " << adapter.AdapterIdentifier.Description << ", "
              << adapter.DisplayModeList.size() << " modes, desktop " << windowed.DisplayMode.Width
              << "x" << windowed.DisplayMode.Height << " " << windowed.DisplayMode.RefreshRate
              << " Hz " << FormatText(windowed.DisplayMode.Format, false) << ", back buffer "
              << FormatText(windowed.ComboInfo->BackBufferFormat, false) << ", depth "
              << FormatText(windowed.DepthStencilFormat, false) << ", "
              << windowed.ComboInfo->MultiSampleTypeList.size() << " multisample types, "
              << VertexProcessingTypeText(windowed.VertexProcessingType) << ", "
              << PresentIntervalText(windowed.PresentInterval) << "\n";
    EXPECT_TRUE(PickFullscreenSetup(enumerator, settings, true, false));
    // The records are dropped first, so the zero count below is measured with only this test's
    // reference left to release.
    enumerator.AdapterRecordList.clear();
    EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace
