// A clock utility main window on doubles: the fake GPU library, recording dialogs, a manual
// clock, an in-memory Run key and a fake sysfs tree, run in a temporary folder that holds the
// button pictures. Each picture file is filled with its own colour, so a control's picture tells
// which file it was loaded from last.
#pragma once

#include "gravik/Vgamain.h"

#include "common/shapeform/Shapeform.h"

#include "detection/FakeSysfs.h"
#include "doubles/FakeGpuLibrary.h"
#include "doubles/FakeModuleLoader.h"
#include "doubles/InMemoryRegistry.h"
#include "doubles/ManualClock.h"
#include "doubles/RecordingDesktopWindows.h"
#include "doubles/RecordingDialogs.h"
#include "doubles/RecordingProcesses.h"
#include "platform/forms/ImageButton.h"
#include "platform/os/DeviceList.h"
#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gravik_test {

// Every picture the window loads, as the files are named on disk here (all lower case, so every
// other spelling in the program has to be matched without regard to case).
const std::vector<std::string>& PictureFiles();

// Writes every picture into <folder>/Image; back.bmp has the skin's size.
void WritePictures(const std::filesystem::path& folder);

// The file a picture was loaded from ("exit-2.bmp"), "sentinel" for Sentinel(), "none" for an
// empty picture, "unknown" otherwise.
std::string PictureName(const QImage& picture);
QImage Sentinel();

using ButtonField = platform::ImageButton* TGPUInfoForm::*;
// The fourteen buttons with a picture, by field, with a readable name.
const std::vector<std::pair<ButtonField, std::string>>& Buttons();

// "nvuClockSet3D 440000000 390000000 0 = 0" → {440, 390} for the calls with `flag`.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PairsSet(
    const std::vector<std::string>& set3DCalls, int flag);

constexpr std::uint32_t MHz(std::uint32_t mhz) { return mhz * 1'000'000u; }

class GravikFormTest : public testing::Test {
protected:
    GravikFormTest();
    ~GravikFormTest() override;

    // Builds the window and runs its start-up; the result of FormCreate.
    bool Create();
    // The same with other services (a real registry, a dialog that moves the current directory).
    bool Create(GravikServices& services);
    // Create, then show the window (which runs FormShow) and wait for the showing's test.
    void CreateAndShow() { CreateAndShow(Services); }
    void CreateAndShow(GravikServices& services);
    TGPUInfoForm& Form() { return *Window; }
    // Ends the window's work and destroys it; for fixtures whose own services die first.
    void DestroyWindow();

    // Steps the displays with the adjustment buttons until they show `core` and `memory`.
    void ShowClocks(std::int32_t core, std::int32_t memory);
    // Runs one clock operation to its end (including the posted display updates).
    void RunToEnd(void (TGPUInfoForm::*handler)());

    // Every button's picture set to Sentinel().
    void ResetPictures();
    std::string PictureOf(ButtonField button) { return PictureName((Form().*button)->Picture()); }

    std::vector<std::string> Messages() const;  // ShowMessage texts, in order
    std::vector<std::string> Errors() const;    // error-box texts, in order

    testing_support::TempFolder Folder;
    testing_support::CurrentDirectoryGuard InFolder{Folder.path()};
    detection_test::FakeSysfs Sysfs;
    doubles::FakeGpuLibrary Gpu;
    doubles::FakeModuleLoader Loader;
    doubles::RecordingDialogs Dialogs;
    doubles::ManualClock Clock;
    doubles::InMemoryRegistry Registry;
    platform::SysfsDeviceList Devices{Sysfs.Root()};
    doubles::RecordingProcesses Processes;
    doubles::RecordingDesktopWindows Windows;
    GravikServices Services{Loader, Dialogs, Clock, Registry, Devices, Processes, Windows, 0x0409};

private:
    std::unique_ptr<TGPUInfoForm> Window;
};

}  // namespace gravik_test
