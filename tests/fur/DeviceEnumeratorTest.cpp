#include "fur/DeviceEnumerator.h"
#include "fur/SetupPicks.h"

#include "fake/FakeDirect3D.h"

#include <gtest/gtest.h>

using namespace fur;
using doubles::FakeAdapter;
using doubles::FakeDirect3D;

namespace {

// The fur's own acceptance rule: hardware or mixed processing needs vertex shaders 1.1.
bool FurAccepts(const Caps& caps, VertexProcessingType type, Format, Format)
{
    DWORD flags = BehaviorFlagsFromVertexProcessing(type);
    bool hardware = flags & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    return !(hardware && caps.VertexShaderVersion < D3DVS_VERSION(1, 1));
}

class EnumerationTest : public testing::Test {
protected:
    EnumerationTest() { Enumerator.D3D = &D3D; }
    ~EnumerationTest() override { }

    HRESULT Enumerate() { return Enumerator.Enumerate(); }
    AdapterRecord& Adapter(std::size_t i = 0) { return *Enumerator.AdapterRecordList.at(i); }
    std::vector<const FormatCombo*> Combos(const DeviceRecord& device)
    {
        std::vector<const FormatCombo*> combos;
        for (auto& combo : device.FormatComboList)
            combos.push_back(combo.get());
        return combos;
    }

    FakeDirect3D& D3D = *new FakeDirect3D;  // released by the fixture's owner below
    std::unique_ptr<FakeDirect3D, void (*)(FakeDirect3D*)> Owner{&D3D, [](FakeDirect3D* d) { d->Release(); }};
    DeviceEnumerator Enumerator;
    DeviceSettings Settings;
};

TEST_F(EnumerationTest, WithoutADirect3DObjectEnumerationFails)
{
    DeviceEnumerator empty;
    EXPECT_EQ(empty.Enumerate(), E_FAIL);
}

TEST_F(EnumerationTest, ModesAreFilteredBySizeAndSortedByWidthHeightFormatAndRate)
{
    D3D.Adapters = {doubles::StandardAdapter()};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_EQ(Enumerator.AdapterRecordList.size(), 1u);
    std::vector<DisplayMode> expected = {
        {640, 480, 60, D3DFMT_X8R8G8B8},   {640, 480, 60, D3DFMT_R5G6B5},
        {800, 600, 60, D3DFMT_X8R8G8B8},   {1024, 768, 60, D3DFMT_X8R8G8B8},
        {1024, 768, 75, D3DFMT_X8R8G8B8},  {1024, 768, 60, D3DFMT_R5G6B5},
    };
    EXPECT_EQ(Adapter().DisplayModeList, expected);
    EXPECT_EQ(Adapter().AdapterIdentifier.Description, "Fake Adapter");
}

TEST_F(EnumerationTest, CombosFollowTheCandidateOrdersAndTheDesktopForWindowed)
{
    D3D.Adapters = {doubles::StandardAdapter()};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_EQ(Adapter().DeviceRecordList.size(), 1u);
    const DeviceRecord& hal = *Adapter().DeviceRecordList[0];
    EXPECT_EQ(hal.DevType, D3DDEVTYPE_HAL);
    struct Expected {
        Format AdapterFormat, BackBufferFormat;
        bool Windowed;
    };
    const Expected expected[] = {
        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true},
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false}, {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true},
        {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, false},   {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, false},
    };
    auto combos = Combos(hal);
    ASSERT_EQ(combos.size(), std::size(expected));
    for (std::size_t i = 0; i < combos.size(); ++i) {
        EXPECT_EQ(combos[i]->AdapterFormat, expected[i].AdapterFormat) << i;
        EXPECT_EQ(combos[i]->BackBufferFormat, expected[i].BackBufferFormat) << i;
        EXPECT_EQ(combos[i]->IsWindowed, expected[i].Windowed) << i;
        EXPECT_EQ(combos[i]->VertexProcessingTypeList,
                  (std::vector<VertexProcessingType>{PURE_HARDWARE_VP, HARDWARE_VP, SOFTWARE_VP}));
        EXPECT_TRUE(combos[i]->DepthStencilFormatList.empty()) << "no depth buffer asked for";
    }
    EXPECT_EQ(combos[0]->PresentIntervalList,
              (std::vector<DWORD>{D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT,
                                  D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_TWO}));
    EXPECT_EQ(combos[1]->PresentIntervalList,
              (std::vector<DWORD>{D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT,
                                  D3DPRESENT_INTERVAL_ONE}));
}

TEST_F(EnumerationTest, VertexProcessingOffers)
{
    struct Case {
        const char* Name;
        DWORD DevCaps;
        DWORD VertexShader;
        bool MixedAsked;
        std::vector<VertexProcessingType> Expected;
    };
    const Case cases[] = {
        {"software-only device", 0, D3DVS_VERSION(2, 0), false, {SOFTWARE_VP}},
        {"hardware T&L below vs 1.1", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
         D3DVS_VERSION(1, 0), true, {SOFTWARE_VP}},
        {"hardware without pure device", D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DVS_VERSION(1, 1),
         false, {HARDWARE_VP, SOFTWARE_VP}},
        {"mixed asked for", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
         D3DVS_VERSION(3, 0), true, {PURE_HARDWARE_VP, HARDWARE_VP, MIXED_VP, SOFTWARE_VP}},
    };
    for (const Case& c : cases) {
        FakeAdapter adapter = doubles::StandardAdapter();
        adapter.Devices[D3DDEVTYPE_HAL].DevCaps = c.DevCaps;
        adapter.Devices[D3DDEVTYPE_HAL].VertexShaderVersion = c.VertexShader;
        D3D.Adapters = {adapter};
        Enumerator.AppUsesMixedVP = c.MixedAsked;
        Enumerator.ConfirmDeviceCallback = FurAccepts;
        ASSERT_EQ(Enumerate(), S_OK) << c.Name;
        for (auto& combo : Adapter().DeviceRecordList[0]->FormatComboList)
            EXPECT_EQ(combo->VertexProcessingTypeList, c.Expected) << c.Name;
    }
}

TEST_F(EnumerationTest, ACallbackRejectingEverythingLeavesNoAdapter)
{
    D3D.Adapters = {doubles::StandardAdapter()};
    Enumerator.ConfirmDeviceCallback = [](auto&&...) { return false; };
    ASSERT_EQ(Enumerate(), S_OK);
    EXPECT_TRUE(Enumerator.AdapterRecordList.empty());
    EXPECT_FALSE(PickWindowedSetup(Enumerator, Settings, false, false));
    EXPECT_FALSE(PickFullscreenSetup(Enumerator, Settings, false, false));
}

TEST_F(EnumerationTest, DeviceTypesComeInTheOrderHalSwRefAndMissingCapsSkipATypes)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    adapter.Devices[D3DDEVTYPE_SW] = doubles::HardwareCaps(D3DDEVTYPE_SW);
    FakeAdapter noDevices = doubles::StandardAdapter("Empty");
    noDevices.Devices.clear();
    D3D.Adapters = {noDevices, adapter};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_EQ(Enumerator.AdapterRecordList.size(), 1u);
    EXPECT_EQ(Adapter().AdapterOrdinal, 1u);
    std::vector<DeviceType> types;
    for (auto& device : Adapter().DeviceRecordList)
        types.push_back(device->DevType);
    EXPECT_EQ(types, (std::vector<DeviceType>{D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF}));
}

TEST_F(EnumerationTest, DepthFormatsMultisampleTypesAndConflicts)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.DepthFormats = {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32};
    adapter.MultiSampleTypes = {{D3DMULTISAMPLE_NONE, 1},
                                {D3DMULTISAMPLE_2_SAMPLES, 1},
                                {MultisampleType(4), 3}};
    adapter.DepthMultisampleConflicts = {{D3DFMT_D24S8, MultisampleType(4)}};
    D3D.Adapters = {adapter};
    Enumerator.AppUsesDepthBuffer = true;
    ASSERT_EQ(Enumerate(), S_OK);
    const FormatCombo& combo = *Adapter().DeviceRecordList[0]->FormatComboList[0];
    EXPECT_EQ(combo.DepthStencilFormatList,
              (std::vector<Format>{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}));
    EXPECT_EQ(combo.MultiSampleTypeList,
              (std::vector<MultisampleType>{D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_2_SAMPLES,
                                            MultisampleType(4)}));
    EXPECT_EQ(combo.MultiSampleQualityList, (std::vector<DWORD>{1, 1, 3}));
    ASSERT_EQ(combo.DSMSConflictList.size(), 1u);
    EXPECT_EQ(combo.DSMSConflictList[0].DepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(combo.DSMSConflictList[0].MultiSampleType, MultisampleType(4));

    // Stencil asked for: only formats with stencil bits stay; none at all drops every combo.
    Enumerator.AppMinStencilBits = 1;
    ASSERT_EQ(Enumerate(), S_OK);
    EXPECT_EQ(Adapter().DeviceRecordList[0]->FormatComboList[0]->DepthStencilFormatList,
              std::vector<Format>{D3DFMT_D24S8});
    D3D.Adapters[0].DepthFormats = {D3DFMT_D16};
    ASSERT_EQ(Enumerate(), S_OK);
    EXPECT_TRUE(Enumerator.AdapterRecordList.empty());
}

TEST_F(EnumerationTest, WindowedOrFullscreenRequirementsDropTheOtherSide)
{
    D3D.Adapters = {doubles::StandardAdapter()};
    Enumerator.AppRequiresWindowed = true;
    ASSERT_EQ(Enumerate(), S_OK);
    for (auto& combo : Adapter().DeviceRecordList[0]->FormatComboList)
        EXPECT_TRUE(combo->IsWindowed);
    Enumerator.AppRequiresWindowed = false;
    Enumerator.AppRequiresFullscreen = true;
    ASSERT_EQ(Enumerate(), S_OK);
    for (auto& combo : Adapter().DeviceRecordList[0]->FormatComboList)
        EXPECT_FALSE(combo->IsWindowed);
}

TEST_F(EnumerationTest, WindowedPickTakesTheHalComboMatchingTheDesktop)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    D3D.Adapters = {adapter};
    Enumerator.AppUsesDepthBuffer = true;
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_TRUE(PickWindowedSetup(Enumerator, Settings, false, false));
    const DeviceSetup& setup = Settings.Windowed;
    EXPECT_TRUE(Settings.IsWindowed);
    EXPECT_EQ(setup.DeviceInfo->DevType, D3DDEVTYPE_HAL);
    EXPECT_EQ(setup.ComboInfo->BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_TRUE(setup.ComboInfo->IsWindowed);
    EXPECT_EQ(setup.DisplayMode, (DisplayMode{1024, 768, 60, D3DFMT_X8R8G8B8}));
    EXPECT_EQ(setup.DepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(setup.MultisampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(setup.MultisampleQuality, 0u);
    EXPECT_EQ(setup.VertexProcessingType, PURE_HARDWARE_VP);
    EXPECT_EQ(setup.PresentInterval, D3DPRESENT_INTERVAL_IMMEDIATE);

    ASSERT_TRUE(PickWindowedSetup(Enumerator, Settings, false, true));
    EXPECT_EQ(Settings.Windowed.DeviceInfo->DevType, D3DDEVTYPE_REF);
    EXPECT_FALSE(PickWindowedSetup(Enumerator, Settings, false, false) &&
                 PickWindowedSetup(Enumerator, Settings, true, true));
}

TEST_F(EnumerationTest, AReferenceOnlyMachineStillGetsAWindowedSetup)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.Devices.clear();
    adapter.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    D3D.Adapters = {adapter};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_TRUE(PickWindowedSetup(Enumerator, Settings, false, false));
    EXPECT_EQ(Settings.Windowed.DeviceInfo->DevType, D3DDEVTYPE_REF);
    EXPECT_FALSE(PickWindowedSetup(Enumerator, Settings, true, false));
}

TEST_F(EnumerationTest, ADesktopOutsideTheAllowedFormatsGivesOnlyAFullscreenSetup)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.Desktop = {1024, 768, 60, D3DFMT_P8};
    adapter.Modes.push_back({1024, 768, 60, D3DFMT_P8});
    D3D.Adapters = {adapter};
    ASSERT_EQ(Enumerate(), S_OK);
    EXPECT_FALSE(PickWindowedSetup(Enumerator, Settings, false, false));
    ASSERT_TRUE(PickFullscreenSetup(Enumerator, Settings, false, false));
    EXPECT_FALSE(Settings.IsWindowed);
    EXPECT_EQ(Settings.Fullscreen.ComboInfo->AdapterFormat, D3DFMT_X8R8G8B8);
}

TEST_F(EnumerationTest, FullscreenPickMatchesTheDesktopModeAndUsesTheDefaultInterval)
{
    D3D.Adapters = {doubles::StandardAdapter()};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_TRUE(PickFullscreenSetup(Enumerator, Settings, false, false));
    const DeviceSetup& setup = Settings.Fullscreen;
    EXPECT_FALSE(Settings.IsWindowed);
    EXPECT_EQ(setup.ComboInfo->AdapterFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(setup.ComboInfo->BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_FALSE(setup.ComboInfo->IsWindowed);
    EXPECT_EQ(setup.DisplayMode, (DisplayMode{1024, 768, 60, D3DFMT_X8R8G8B8}));
    EXPECT_EQ(setup.PresentInterval, D3DPRESENT_INTERVAL_DEFAULT);
}

TEST_F(EnumerationTest, FullscreenWithoutTheDesktopRateTakesTheLastModeOfTheDesktopWidth)
{
    FakeAdapter adapter = doubles::StandardAdapter();
    adapter.Desktop.RefreshRate = 85;
    D3D.Adapters = {adapter};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_TRUE(PickFullscreenSetup(Enumerator, Settings, false, false));
    EXPECT_EQ(Settings.Fullscreen.DisplayMode, (DisplayMode{1024, 768, 75, D3DFMT_X8R8G8B8}));
}

TEST_F(EnumerationTest, FullscreenPrefersHalOnTheDesktopFormatOverAnEarlierReference)
{
    FakeAdapter reference = doubles::StandardAdapter("Reference only");
    reference.Devices.clear();
    reference.Devices[D3DDEVTYPE_REF] = doubles::HardwareCaps(D3DDEVTYPE_REF);
    FakeAdapter hal = doubles::StandardAdapter("Second");
    hal.Desktop = {800, 600, 60, D3DFMT_X8R8G8B8};
    D3D.Adapters = {reference, hal};
    ASSERT_EQ(Enumerate(), S_OK);
    ASSERT_TRUE(PickFullscreenSetup(Enumerator, Settings, false, false));
    EXPECT_EQ(Settings.Fullscreen.AdapterInfo->AdapterOrdinal, 1u);
    EXPECT_EQ(Settings.Fullscreen.DeviceInfo->DevType, D3DDEVTYPE_HAL);
    EXPECT_EQ(Settings.Fullscreen.DisplayMode, (DisplayMode{800, 600, 60, D3DFMT_X8R8G8B8}));
}

}  // namespace
