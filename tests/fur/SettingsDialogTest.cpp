/*
 * Checks SettingsDialog against a fake Direct3D. Each test enumerates one fake adapter, picks
 * fullscreen and windowed setups, and builds the dialog over those settings. The dialog fills its
 * lists through a cascade of queued changes, so Start only posts work. Settle then pumps the event
 * queue until PendingChanges reaches zero. Choose imitates a user's pick by setting the index,
 * emitting activated, and settling. Assertions read the combo boxes directly and read the chosen
 * values through Settings().
 */
#include "fur/SettingsDialog.h"
#include "fur/SetupPicks.h"

#include "fake/FakeDirect3D.h"
#include "support/GuiApp.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace fur;

namespace {

// Returns the item texts in list order, for comparing against a QStringList.
QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

class SettingsDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        Enumerator.D3D = D3D;
    }
    // The fake is released here, after each test's dialog has gone out of scope.
    void TearDown() override { D3D->Release(); }

    // Replaces the fake's adapters with this one, enumerates, and picks the fullscreen setup
    // before the windowed one. The false flags are passed as given.
    void Prepare(doubles::FakeAdapter adapter, bool usesDepth = false)
    {
        D3D->Adapters = {adapter};
        Enumerator.AppUsesDepthBuffer = usesDepth;
        ASSERT_EQ(Enumerator.Enumerate(), S_OK);
        ASSERT_TRUE(PickFullscreenSetup(Enumerator, Settings, false, false));
        ASSERT_TRUE(PickWindowedSetup(Enumerator, Settings, false, false));
    }

    // Lets every posted change run, one step after another, as the event loop would.
    static void Settle(SettingsDialog& dialog)
    {
        // The guard of 1000 rounds stops a cascade that keeps posting work, so the assertion below
        // fails instead of the test hanging.
        for (int guard = 0; guard < 1000 && dialog.PendingChanges() > 0; ++guard)
            QCoreApplication::processEvents();
        ASSERT_EQ(dialog.PendingChanges(), 0);
    }

    static void Choose(SettingsDialog& dialog, QComboBox* combo, const QString& text)
    {
        int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        // setCurrentIndex does not emit activated, which Qt emits only for user interaction, so
        // the signal is emitted by hand to start the same cascade.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        Settle(dialog);
    }

    // Created anew for each test and released in TearDown.
    doubles::FakeDirect3D* D3D = new doubles::FakeDirect3D;
    DeviceEnumerator Enumerator;
    DeviceSettings Settings;
};

// The dialog is shown before the queued list updates fill it; it must still show whole entries
// such as "D3DMULTISAMPLE_NONMASKABLE", "PURE_HARDWARE_VP" and "D3DPRESENT_INTERVAL_IMMEDIATE".
TEST_F(SettingsDialogTest, EveryListShowsItsLongestEntryWholeAfterTheCascade)
{
    auto adapter = doubles::StandardAdapter("Fake Adapter");
    adapter.MultiSampleTypes = {{D3DMULTISAMPLE_NONE, 1}, {D3DMULTISAMPLE_NONMASKABLE, 4}};
    Prepare(adapter, true);
    SettingsDialog dialog(Enumerator, Settings);
    // The dialog is shown before Start, so the lists are filled while visible, and their widths
    // must still grow to fit.
    dialog.show();
    dialog.Start();
    Settle(dialog);
    for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
        int longest = 0;
        for (const QString& item : Items(combo))
            longest = std::max(longest, combo->fontMetrics().horizontalAdvance(item));
        // Each list must be at least 16 pixels wider than its widest item text, and no narrower
        // than its own size hint.
        EXPECT_GE(combo->width(), longest + 16) << combo->objectName().toStdString();
        EXPECT_GE(combo->width(), combo->sizeHint().width()) << combo->objectName().toStdString();
    }
    EXPECT_TRUE(Items(dialog.MultisampleCombo).contains("D3DMULTISAMPLE_NONMASKABLE"));
    EXPECT_TRUE(Items(dialog.VertexProcessingCombo).contains("PURE_HARDWARE_VP"));
    EXPECT_TRUE(Items(dialog.PresentIntervalCombo).contains("D3DPRESENT_INTERVAL_IMMEDIATE"));
}

TEST_F(SettingsDialogTest, WindowedStartShowsTheDesktopModeDisabledAndTheComboLists)
{
    Prepare(doubles::StandardAdapter("Fake Adapter"));
    SettingsDialog dialog(Enumerator, Settings);
    EXPECT_EQ(dialog.windowTitle(), "Direct3D Settings");
    dialog.Start();
    EXPECT_GT(dialog.PendingChanges(), 0) << "the cascade runs through the event queue";
    Settle(dialog);

    EXPECT_EQ(Items(dialog.AdapterCombo), QStringList{"Fake Adapter"});
    EXPECT_EQ(Items(dialog.DeviceCombo), QStringList{"D3DDEVTYPE_HAL"});
    EXPECT_TRUE(dialog.WindowedRadio->isChecked());
    EXPECT_TRUE(dialog.FullscreenRadio->isEnabled());
    EXPECT_EQ(Items(dialog.AdapterFormatCombo), QStringList{"D3DFMT_X8R8G8B8"});
    EXPECT_EQ(Items(dialog.ResolutionCombo), QStringList{"1024 by 768"});
    EXPECT_EQ(Items(dialog.RefreshRateCombo), QStringList{"60 Hz"});
    // Windowed mode uses the desktop mode, so its format, resolution and rate are listed but
    // disabled.
    EXPECT_FALSE(dialog.AdapterFormatCombo->isEnabled());
    EXPECT_FALSE(dialog.ResolutionCombo->isEnabled());
    EXPECT_FALSE(dialog.RefreshRateCombo->isEnabled());
    EXPECT_EQ(Items(dialog.BackBufferFormatCombo),
              (QStringList{"D3DFMT_A8R8G8B8", "D3DFMT_X8R8G8B8"}));
    // The back buffer defaults to X8R8G8B8, the desktop format, even though A8R8G8B8 is listed
    // first.
    EXPECT_EQ(dialog.BackBufferFormatCombo->currentText(), "D3DFMT_X8R8G8B8");
    // No depth buffer was requested, so the list holds only the placeholder and is disabled.
    EXPECT_EQ(Items(dialog.DepthStencilCombo), QStringList{"(not used)"});
    EXPECT_FALSE(dialog.DepthStencilCombo->isEnabled());
    EXPECT_EQ(Items(dialog.MultisampleCombo), QStringList{"D3DMULTISAMPLE_NONE"});
    EXPECT_EQ(Items(dialog.MultisampleQualityCombo), QStringList{"0"});
    EXPECT_EQ(Items(dialog.VertexProcessingCombo),
              (QStringList{"PURE_HARDWARE_VP", "HARDWARE_VP", "SOFTWARE_VP"}));
    EXPECT_EQ(Items(dialog.PresentIntervalCombo),
              (QStringList{"D3DPRESENT_INTERVAL_IMMEDIATE", "D3DPRESENT_INTERVAL_DEFAULT",
                           "D3DPRESENT_INTERVAL_ONE"}));
    // Immediate is selected first among the present intervals.
    EXPECT_EQ(dialog.PresentIntervalCombo->currentText(), "D3DPRESENT_INTERVAL_IMMEDIATE");
}

TEST_F(SettingsDialogTest, ADesktopWithoutARateShowsDefaultRate)
{
    doubles::FakeAdapter adapter = doubles::StandardAdapter();
    // A zero refresh rate is shown as Default Rate instead of "0 Hz".
    adapter.Desktop.RefreshRate = 0;
    Prepare(adapter);
    SettingsDialog dialog(Enumerator, Settings);
    dialog.Start();
    Settle(dialog);
    EXPECT_EQ(Items(dialog.RefreshRateCombo), QStringList{"Default Rate"});
}

TEST_F(SettingsDialogTest, FullscreenListsFormatsSizesAndRatesAndWindowedReturnsToTheDesktop)
{
    Prepare(doubles::StandardAdapter());
    SettingsDialog dialog(Enumerator, Settings);
    dialog.Start();
    Settle(dialog);
    // click() sends the same signals as a user's press, and the queued cascade then settles.
    dialog.FullscreenRadio->click();
    Settle(dialog);
    EXPECT_FALSE(dialog.Settings().IsWindowed);
    EXPECT_TRUE(dialog.AdapterFormatCombo->isEnabled());
    EXPECT_EQ(Items(dialog.AdapterFormatCombo), (QStringList{"D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5"}));
    EXPECT_EQ(Items(dialog.ResolutionCombo),
              (QStringList{"640 by 480", "800 by 600", "1024 by 768"}));
    EXPECT_EQ(dialog.ResolutionCombo->currentText(), "1024 by 768");
    EXPECT_EQ(Items(dialog.RefreshRateCombo), (QStringList{"60 Hz", "75 Hz"}));

    // At 800 by 600 this adapter has only a 60 Hz mode, so the rate list shrinks and the
    // fullscreen mode becomes 800x600 at 60 Hz in X8R8G8B8.
    Choose(dialog, dialog.ResolutionCombo, "800 by 600");
    EXPECT_EQ(Items(dialog.RefreshRateCombo), QStringList{"60 Hz"});
    EXPECT_EQ(dialog.Settings().Fullscreen.DisplayMode, (DisplayMode{800, 600, 60, D3DFMT_X8R8G8B8}));

    // R5G6B5 has no 800 by 600 mode, so the resolution list drops it.
    Choose(dialog, dialog.AdapterFormatCombo, "D3DFMT_R5G6B5");
    EXPECT_EQ(Items(dialog.ResolutionCombo), (QStringList{"640 by 480", "1024 by 768"}));
    EXPECT_EQ(dialog.Settings().Fullscreen.ComboInfo->AdapterFormat, D3DFMT_R5G6B5);

    // Going back to windowed restores the desktop mode and its X8R8G8B8 format, whatever was
    // chosen for fullscreen.
    dialog.WindowedRadio->click();
    Settle(dialog);
    EXPECT_TRUE(dialog.Settings().IsWindowed);
    EXPECT_EQ(Items(dialog.ResolutionCombo), QStringList{"1024 by 768"});
    EXPECT_FALSE(dialog.ResolutionCombo->isEnabled());
    EXPECT_EQ(dialog.Settings().Windowed.ComboInfo->AdapterFormat, D3DFMT_X8R8G8B8);
}

TEST_F(SettingsDialogTest, ADepthFormatRemovesConflictingMultisampleTypesAndQualityStartsAtZero)
{
    doubles::FakeAdapter adapter = doubles::StandardAdapter();
    // The 4-sample type has 3 quality levels, listed as 0 to 2, and conflicts only with D24S8.
    adapter.MultiSampleTypes = {{D3DMULTISAMPLE_NONE, 1}, {MultisampleType(4), 3}};
    adapter.DepthMultisampleConflicts = {{D3DFMT_D24S8, MultisampleType(4)}};
    Prepare(adapter, true);
    SettingsDialog dialog(Enumerator, Settings);
    dialog.Start();
    Settle(dialog);
    // D16 is the first depth choice, so the 4-sample type is still listed.
    EXPECT_EQ(dialog.DepthStencilCombo->currentText(), "D3DFMT_D16");
    EXPECT_EQ(Items(dialog.MultisampleCombo),
              (QStringList{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_4_SAMPLES"}));

    Choose(dialog, dialog.MultisampleCombo, "D3DMULTISAMPLE_4_SAMPLES");
    EXPECT_EQ(Items(dialog.MultisampleQualityCombo), (QStringList{"0", "1", "2"}));
    Choose(dialog, dialog.MultisampleQualityCombo, "2");
    EXPECT_EQ(dialog.Settings().Windowed.MultisampleQuality, 2u);

    // Choosing D24S8 removes the 4-sample type. The selection falls back to no multisampling, and
    // quality returns to 0.
    Choose(dialog, dialog.DepthStencilCombo, "D3DFMT_D24S8");
    EXPECT_EQ(Items(dialog.MultisampleCombo), QStringList{"D3DMULTISAMPLE_NONE"});
    EXPECT_EQ(dialog.Settings().Windowed.DepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(dialog.Settings().Windowed.MultisampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(Items(dialog.MultisampleQualityCombo), QStringList{"0"});
}

TEST_F(SettingsDialogTest, OkAndCancelEndTheDialog)
{
    Prepare(doubles::StandardAdapter());
    SettingsDialog dialog(Enumerator, Settings);
    // Queued so the call runs inside ShowDialog's modal loop. done(IDOK) makes it return IDOK, and
    // reject makes it return IDCANCEL.
    QMetaObject::invokeMethod(&dialog, [&] { dialog.done(IDOK); }, Qt::QueuedConnection);
    EXPECT_EQ(dialog.ShowDialog(nullptr), IDOK);
    QMetaObject::invokeMethod(&dialog, [&] { dialog.reject(); }, Qt::QueuedConnection);
    EXPECT_EQ(dialog.ShowDialog(nullptr), IDCANCEL);
}

}  // namespace
