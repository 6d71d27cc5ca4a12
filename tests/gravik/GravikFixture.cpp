/*
 * Supplies the shared fixture for the form tests. It writes a folder of BMP pictures whose first
 * pixel tells which file each one is, registers the fake GPU library with the fake loader, and
 * lists one board in the fake sysfs. Tests create the form with Create or CreateAndShow and drive
 * handlers with RunToEnd, which waits for the form's worker and then drains Qt events. They read
 * back pictures, dialog texts and the pairs passed to nvuClockSet3D. Destruction waits for running
 * clock work before the window goes.
 */
#include "GravikFixture.h"

#include "platform/forms/SevenSegmentInteger.h"

#include <QApplication>
#include <QTest>
#include <QColor>

#include <sstream>

namespace gravik_test {

namespace {

// Green and blue mark a picture as one written here, while red carries the file's index plus one.
constexpr int Green = 0x5A;
constexpr int Blue = 0xC3;

}  // namespace

const std::vector<std::string>& PictureFiles()
{
    // Built once, on first use. A file's position in this list is the red value of its picture
    // minus one.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> names{"back.bmp"};
        for (const char* stem : {"exit-", "save-", "open-", "auto-", "test-", "default-", "set-",
                                 "3drun-", "advan-", "about-"})
            for (char n : {'1', '2', '3'})
                names.push_back(std::string(stem) + n + ".bmp");
        names.push_back("set-4.bmp");
        for (const char* stem : {"gleftb_", "grightb_", "mleftb_", "mrightb_"})
            for (char n : {'1', '2', '3'})
                names.push_back(std::string(stem) + n + ".bmp");
        return names;
    }();
    return files;
}

void WritePictures(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "Image");
    const auto& files = PictureFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Only back.bmp gets the form's client size, and every button picture is 4×4.
        QImage picture = files[i] == "back.bmp"
                             ? QImage(TGPUInfoForm::ClientWidth, TGPUInfoForm::ClientHeight,
                                      QImage::Format_RGB32)
                             : QImage(4, 4, QImage::Format_RGB32);
        // Red is the index plus one, so back.bmp at index 0 gets red 1. No picture written here is
        // all black like the sentinel.
        picture.fill(QColor(static_cast<int>(i) + 1, Green, Blue));
        const auto path = folder / "Image" / files[i];
        if (!picture.save(QString::fromStdString(path.string()), "BMP"))
            throw std::runtime_error("cannot write " + path.string());
    }
}

// A black 2×2 picture that PictureName reports as "sentinel". ResetPictures puts it on every
// button.
QImage Sentinel()
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 0));
    return picture;
}

// Maps a picture to its file through the first pixel. Red 5 with the marker green and blue gives
// index 4, "save-1.bmp". Any other colour gives "unknown".
std::string PictureName(const QImage& picture)
{
    if (picture.isNull())
        return "none";
    const QColor colour = picture.pixelColor(0, 0);
    if (colour == QColor(0, 0, 0))
        return "sentinel";
    const auto& files = PictureFiles();
    const int index = colour.red() - 1;
    if (colour.green() != Green || colour.blue() != Blue || index < 0 ||
        index >= static_cast<int>(files.size()))
        return "unknown";
    return files[index];
}

// Pairs each button member of the form with its name, so tests can walk every button.
const std::vector<std::pair<ButtonField, std::string>>& Buttons()
{
    using F = TGPUInfoForm;
    static const std::vector<std::pair<ButtonField, std::string>> buttons{
        {&F::CloseImg, "CloseImg"},     {&F::AutoImg, "AutoImg"},
        {&F::TestImg, "TestImg"},       {&F::DefaultImg, "DefaultImg"},
        {&F::NvClkAddImg, "NvClkAddImg"}, {&F::NvClkdelImg, "NvClkdelImg"},
        {&F::MClkAddImg, "MClkAddImg"}, {&F::MClkdelImg, "MClkdelImg"},
        {&F::SaveFileImg, "SaveFileImg"}, {&F::OpenFileImg, "OpenFileImg"},
        {&F::BootImg, "BootImg"},       {&F::Test3DImg, "Test3DImg"},
        {&F::AdvenImg, "AdvenImg"},     {&F::AboutImg, "AboutImg"},
    };
    return buttons;
}

// Parses log lines of the form "nvuClockSet3D core memory flag = status" and keeps those with the
// given flag, in MHz cut down. A flag that fails to parse stays -1 and matches none of the flags
// used.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PairsSet(
    const std::vector<std::string>& set3DCalls, int flag)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const std::string& call : set3DCalls) {
        std::istringstream words(call);
        std::string name;
        std::uint64_t core = 0, memory = 0;
        int callFlag = -1;
        words >> name >> core >> memory >> callFlag;
        if (name == "nvuClockSet3D" && callFlag == flag)
            pairs.emplace_back(static_cast<std::uint32_t>(core / 1'000'000),
                               static_cast<std::uint32_t>(memory / 1'000'000));
    }
    return pairs;
}

GravikFormTest::GravikFormTest()
{
    WritePictures(Folder.path());
    Gpu.RegisterWith(Loader);
    // The fake sysfs must list a board before any form is created.
    Sysfs.Add("0000:01:00.0", {});  // a listed board (device 0040)
}

GravikFormTest::~GravikFormTest() { DestroyWindow(); }

void GravikFormTest::DestroyWindow()
{
    // Waiting for the worker before the reset keeps clock work from running against a destroyed
    // form.
    if (Window)
        Window->WaitForClockWork();
    Window.reset();
}

bool GravikFormTest::Create() { return Create(Services); }

bool GravikFormTest::Create(GravikServices& services)
{
    Window = std::make_unique<TGPUInfoForm>(services);
    return Window->FormCreate();
}

void GravikFormTest::CreateAndShow(GravikServices& services)
{
    ASSERT_TRUE(Create(services));
    Window->show();
    // Synthetic mouse moves reach only a mapped window; a loaded X server maps it late.
    (void)QTest::qWaitForWindowExposed(Window.get());
    // Showing may start a test of the read clocks on the worker. Waiting here finishes the
    // showing's calls before the test goes on.
    Window->WaitForClockWork();
    QApplication::processEvents();
}

void GravikFormTest::ShowClocks(std::int32_t core, std::int32_t memory)
{
    auto& form = Form();
    // Steps one MHz per click until the display matches. If a bound holds the display, the guard
    // stops after 10 000 clicks and the assertions below fail.
    for (int guard = 0; guard < 10'000 && form.NvClk3DInteger->Value() != core; ++guard)
        form.NvClk3DInteger->Value() < core ? form.NvClkAddImgClick() : form.NvClkdelImgClick();
    for (int guard = 0; guard < 10'000 && form.MClk3DInteger->Value() != memory; ++guard)
        form.MClk3DInteger->Value() < memory ? form.MClkAddImgClick() : form.MClkdelImgClick();
    ASSERT_EQ(form.NvClk3DInteger->Value(), core);
    ASSERT_EQ(form.MClk3DInteger->Value(), memory);
}

void GravikFormTest::RunToEnd(void (TGPUInfoForm::*handler)())
{
    (Form().*handler)();
    Form().WaitForClockWork();
    QApplication::processEvents();
}

void GravikFormTest::ResetPictures()
{
    for (const auto& [button, name] : Buttons())
        (Form().*button)->SetPicture(Sentinel());
}

// Keeps only the ShowMessage texts. Errors collects the error dialogs separately.
std::vector<std::string> GravikFormTest::Messages() const
{
    std::vector<std::string> texts;
    for (const auto& call : Dialogs.Calls())
        if (call.Kind == doubles::DialogCall::CallKind::ShowMessage)
            texts.push_back(call.Text);
    return texts;
}

std::vector<std::string> GravikFormTest::Errors() const
{
    std::vector<std::string> texts;
    for (const auto& call : Dialogs.Calls())
        if (call.Kind == doubles::DialogCall::CallKind::Error)
            texts.push_back(call.Text);
    return texts;
}

}  // namespace gravik_test
