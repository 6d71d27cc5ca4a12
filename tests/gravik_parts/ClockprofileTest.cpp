/*
 * Tests the clock profile format and the functions around it. ProfileBytes writes each value in
 * decimal followed by CR LF, and ParseProfile turns bytes back into a status, a pair and an error
 * text naming the file. ReadProfileFile and WriteProfileFile add the file checks on top of that.
 * SaveProfile and OpenProfile drive the file dialogs; here they run through a double that changes
 * the current directory when a dialog opens. After every outcome the program's folder must be
 * current again.
 */
#include "gravik/Clockprofile.h"

#include "doubles/RecordingDialogs.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using gravik::ClockProfile;
using gravik::ProfileStatus;

namespace {

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes with an explicit size, so embedded NUL bytes reach the file.
void WriteBytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Creates a unique folder per object and removes it with its contents on destruction.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "gravik-profile-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(Path); }
    fs::path Path;
};

}  // namespace

TEST(ClockProfileBytes, EachClockInDecimalEndedByCrLf)
{
    const struct {
        ClockProfile Profile;
        std::string Bytes;
    } cases[] = {
        {{400, 350}, "400\r\n350\r\n"},
        {{450, 375}, "450\r\n375\r\n"},
        {{0, -1}, "0\r\n-1\r\n"},
        {{INT_MAX, INT_MIN}, "2147483647\r\n-2147483648\r\n"},
    };
    // Each case is checked both ways, so the output must parse back as Ok with the same pair,
    // including INT_MAX and INT_MIN.
    for (const auto& c : cases) {
        EXPECT_EQ(gravik::ProfileBytes(c.Profile), c.Bytes);
        const auto back = gravik::ParseProfile(c.Bytes, "p.voc");
        EXPECT_EQ(back.Status, ProfileStatus::Ok) << c.Bytes;
        EXPECT_EQ(back.Profile, c.Profile) << c.Bytes;
    }
}

TEST(ClockProfileRead, LineBreaksLineCountAndNumbers)
{
    using namespace std::string_literals;
    // Lone CR, lone LF and CR LF each end a line, and one final break is optional, so "450\r\n"
    // has one line and "450\r\n375\r\n\r\n" has three. Leading blanks and one sign are accepted,
    // but trailing ones are not. A sign goes before a hex prefix ("-$10" is -16) and never after
    // it. "-0x80000000" reaches INT_MIN, while an unsigned "$80000000" overflows. "\r\n\r\n" has
    // two lines, so it fails on the empty first line instead of on the count.
    const struct {
        std::string Bytes;
        ProfileStatus Status;
        ClockProfile Profile;  // with Ok
        std::string ErrorPart;  // with Unusable
    } cases[] = {
        {"450\r\n375\r\n", ProfileStatus::Ok, {450, 375}, ""},
        {"450\r\n375", ProfileStatus::Ok, {450, 375}, ""},
        {"450\n375\n", ProfileStatus::Ok, {450, 375}, ""},
        {"450\r375\r", ProfileStatus::Ok, {450, 375}, ""},
        {"450\n375\r\n", ProfileStatus::Ok, {450, 375}, ""},
        {" 450\r\n\t+375\r\n", ProfileStatus::Ok, {450, 375}, ""},
        {"-5\r\n99999\r\n", ProfileStatus::Ok, {-5, 99999}, ""},
        // Hexadecimal after "$", "0x" or "0X", as the form library's conversion reads it.
        {"$1C2\r\n0x177\r\n", ProfileStatus::Ok, {450, 375}, ""},
        {"0X1c2\r\n -$10\r\n", ProfileStatus::Ok, {450, -16}, ""},
        {"$7FFFFFFF\r\n-0x80000000", ProfileStatus::Ok, {2147483647, -2147483647 - 1}, ""},
        {"$\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"0x\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"$1G2\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"x1C2\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"$-1C2\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"0x 1C2\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"$80000000\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"1C2h\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"", ProfileStatus::WrongLineCount, {}, ""},
        {"450", ProfileStatus::WrongLineCount, {}, ""},
        {"450\r\n", ProfileStatus::WrongLineCount, {}, ""},
        {"450\r\n375\r\n\r\n", ProfileStatus::WrongLineCount, {}, ""},
        {"450\r\n375\n\n", ProfileStatus::WrongLineCount, {}, ""},
        {"450\r\n375\r\n1\r\n", ProfileStatus::WrongLineCount, {}, ""},
        {"450\n\r375", ProfileStatus::WrongLineCount, {}, ""},  // LF then CR: two breaks
        {"abc\r\n375\r\n", ProfileStatus::Unusable, {}, "line 1 (\"abc\")"},
        {"450\r\n37S\r\n", ProfileStatus::Unusable, {}, "line 2 (\"37S\")"},
        {"\r\n\r\n", ProfileStatus::Unusable, {}, "line 1 (\"\")"},
        {"450 \r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"4.5\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"+-4\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"2147483648\r\n375", ProfileStatus::Unusable, {}, "line 1"},
        {"450\r\n-2147483649", ProfileStatus::Unusable, {}, "line 2"},
        {"450\r\n3\0""75\r\n"s, ProfileStatus::Unusable, {}, "binary"},
        {"\x7f""ELF\x02\x01\x01", ProfileStatus::Unusable, {}, "binary"},
        {std::string(gravik::ProfileSizeLimit + 1, '7'), ProfileStatus::Unusable, {}, "larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // Only the first 30 bytes go into the trace, so the case longer than the size limit does
        // not flood the failure output.
        SCOPED_TRACE(testing::PrintToString(c.Bytes.substr(0, 30)));
        const auto result = gravik::ParseProfile(c.Bytes, "clocks.voc");
        EXPECT_EQ(result.Status, c.Status);
        // The pair is compared only for Ok and the error text only for Unusable; for
        // WrongLineCount neither is checked.
        if (c.Status == ProfileStatus::Ok) {
            EXPECT_EQ(result.Profile, c.Profile);
        }
        if (c.Status == ProfileStatus::Unusable) {
            EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos) << result.Error;
            // Every Unusable error must quote the file name that was passed in.
            EXPECT_NE(result.Error.find("\"clocks.voc\""), std::string::npos) << result.Error;
        }
    }
}

TEST(ClockProfileFile, WriteReplacesWholeFileKeepsItsModeAndLeavesNothingElse)
{
    TempFolder folder;
    const fs::path file = folder.Path / "fast.voc";
    // The old content is longer than the new one, so any leftover tail would show up in the
    // comparison below.
    WriteBytes(file, "a much longer old content\r\nthat must go entirely\r\n");
    ::chmod(file.c_str(), 0640);

    EXPECT_EQ(gravik::WriteProfileFile(file, {450, 375}), std::nullopt);
    EXPECT_EQ(ReadBytes(file), "450\r\n375\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The 0640 set before the write must survive it.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path), fs::directory_iterator()), 1);

    const auto back = gravik::ReadProfileFile(file);
    EXPECT_EQ(back.Status, ProfileStatus::Ok);
    EXPECT_EQ(back.Profile, (ClockProfile{450, 375}));
}

TEST(ClockProfileFile, FaultsAreReportedAsTextAndTouchNothing)
{
    TempFolder folder;
    const fs::path missingFolder = folder.Path / "no-such-folder" / "p.voc";
    const fs::path aFolder = folder.Path / "folder.voc";
    fs::create_directory(aFolder);
    const fs::path fifo = folder.Path / "pipe.voc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = folder.Path / "huge.voc";
    // 1 << 20 is 1048576 bytes, far beyond the 4096-byte limit the read must stop at.
    WriteBytes(huge, std::string(1 << 20, '1'));

    const auto writeError = gravik::WriteProfileFile(missingFolder, {1, 2});
    ASSERT_TRUE(writeError);
    EXPECT_NE(writeError->find("Cannot write the file \"" + missingFolder.string() + "\""),
              std::string::npos);
    // Writing to a path that is a folder must fail and leave the folder in place.
    EXPECT_TRUE(gravik::WriteProfileFile(aFolder, {1, 2}));
    EXPECT_TRUE(fs::is_directory(aFolder));

    const struct {
        fs::path File;
        std::string ErrorPart;
    } reads[] = {
        {missingFolder, "Cannot open the file"},
        {aFolder, "not a regular file"},
        {fifo, "not a regular file"},  // and does not wait for a writer
        {"/dev/zero", "not a regular file"},
        {huge, "larger than 4096 bytes"},
    };
    for (const auto& r : reads) {
        const auto result = gravik::ReadProfileFile(r.File);
        EXPECT_EQ(result.Status, ProfileStatus::Unusable) << r.File;
        EXPECT_NE(result.Error.find(r.ErrorPart), std::string::npos) << result.Error;
    }
    // Only folder.voc, pipe.voc and huge.voc remain: the failed writes created neither
    // no-such-folder nor any stray file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path), fs::directory_iterator()), 3);
}

namespace {

// File dialogs that move the current directory to the chosen folder, as the desktop's may.
class MovingDialogs final : public platform::Dialogs {
public:
    // Keeps Record by reference, so the recording double must outlive this object.
    MovingDialogs(doubles::RecordingDialogs& record, fs::path moveTo)
        : Record(record), MoveTo(std::move(moveTo)) {}
    void ShowMessage(const std::string& text) override { Record.ShowMessage(text); }
    platform::MessageAnswer MessageBox(const std::string& text,
                                       const std::optional<std::string>& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override
    {
        return Record.MessageBox(text, caption, icon, buttons);
    }
    void ShowError(const std::string& text) override { Record.ShowError(text); }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions& options) override
    {
        // Changes the process-wide current directory before answering, so a relative name returned
        // afterwards resolves inside MoveTo.
        fs::current_path(MoveTo);
        return Record.OpenFileName(options);
    }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions& options) override
    {
        fs::current_path(MoveTo);
        return Record.SaveFileName(options);
    }

private:
    doubles::RecordingDialogs& Record;
    fs::path MoveTo;
};

class ProfileDialogs : public testing::Test {
protected:
    // Members are built in declaration order: Previous captures the directory before the folders
    // exist, and Record and Chosen are complete before Dialogs takes them.
    ProfileDialogs() : Previous(fs::current_path()), Dialogs(Record, Chosen.Path)
    {
        fs::current_path(Program.Path);
    }
    // The destructor body runs before the members are destroyed, so the old directory is current
    // again before Program and Chosen are removed.
    ~ProfileDialogs() override { fs::current_path(Previous); }

    void ExpectProgramFolderCurrent() { EXPECT_EQ(fs::current_path(), Program.Path); }

    fs::path Previous;
    TempFolder Program;  // the program's folder: the current directory before each click
    TempFolder Chosen;   // the folder the user picks in the dialog
    doubles::RecordingDialogs Record;
    MovingDialogs Dialogs;
};

}  // namespace

TEST_F(ProfileDialogs, SaveWritesTheShownPairWithTheProfileDialogOptions)
{
    Record.QueueFileName("fast.voc");  // relative to the folder the dialog moved to
    gravik::SaveProfile(Dialogs, {450, 375});
    ExpectProgramFolderCurrent();
    // The file lands in Chosen, so the relative name was resolved before the program's folder was
    // made current again.
    EXPECT_EQ(ReadBytes(Chosen.Path / "fast.voc"), "450\r\n375\r\n");
    const auto calls = Record.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, doubles::DialogCall::CallKind::SaveFile);
    // "." is the current directory, which the fixture has set to Program.
    EXPECT_EQ(calls[0].Options.Filter, "VGA Over Clock Files(*.voc)|*.voc");
    EXPECT_EQ(calls[0].Options.DefaultExt, "voc");
    EXPECT_EQ(calls[0].Options.InitialDir, ".");
}

TEST_F(ProfileDialogs, SaveCancelledOrFailedRestoresTheFolder)
{
    // With no name queued, the dialog is cancelled, and exactly one entry with empty text must be
    // recorded.
    gravik::SaveProfile(Dialogs, {450, 375});  // cancelled
    ExpectProgramFolderCurrent();
    EXPECT_EQ(Record.Texts(), std::vector<std::string>({""}));

    Record.Clear();
    // An absolute path ignores the moved directory; the missing subfolder makes the write fail.
    Record.QueueFileName((Chosen.Path / "missing" / "x.voc").string());
    gravik::SaveProfile(Dialogs, {450, 375});
    ExpectProgramFolderCurrent();
    const auto calls = Record.Calls();
    // The two calls are the dialog itself, then the error report.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].Kind, doubles::DialogCall::CallKind::Error);
    EXPECT_NE(calls[1].Text.find("Cannot write the file"), std::string::npos);
}

TEST_F(ProfileDialogs, OpenGivesThePairOrTheRightMessageAndAlwaysRestoresTheFolder)
{
    using Kind = doubles::DialogCall::CallKind;
    WriteBytes(Chosen.Path / "good.voc", "450\r\n375");
    WriteBytes(Chosen.Path / "three.voc", "450\r\n375\r\n\r\n");
    WriteBytes(Chosen.Path / "text.voc", "fast\r\nslow\r\n");
    WriteBytes(Chosen.Path / "binary.voc", std::string("\0\1\2\3", 4));
    // A wrong line count is reported through ShowMessage with a fixed text, while unparsable,
    // binary or unopenable files go through ShowError with details.
    const struct {
        std::optional<std::string> File;  // none: the user cancels
        std::optional<ClockProfile> Result;
        std::optional<Kind> Message;
        std::string Text;
    } cases[] = {
        {"good.voc", ClockProfile{450, 375}, std::nullopt, ""},
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {"three.voc", std::nullopt, Kind::ShowMessage, "Open File Error !"},
        {"text.voc", std::nullopt, Kind::Error, "line 1 (\"fast\")"},
        {"binary.voc", std::nullopt, Kind::Error, "binary data"},
        {"absent.voc", std::nullopt, Kind::Error, "Cannot open the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.value_or("(cancel)"));
        Record.Clear();
        Record.QueueFileName(c.File);
        EXPECT_EQ(gravik::OpenProfile(Dialogs), c.Result);
        ExpectProgramFolderCurrent();
        const auto calls = Record.Calls();
        // One call is always the open dialog, plus one more when a message is expected.
        ASSERT_EQ(calls.size(), c.Message ? 2u : 1u);
        EXPECT_EQ(calls[0].Kind, Kind::OpenFile);
        EXPECT_EQ(calls[0].Options.Filter, "VGA Over Clock Files(*.voc)|*.voc");
        if (c.Message) {
            EXPECT_EQ(calls[1].Kind, *c.Message);
            EXPECT_NE(calls[1].Text.find(c.Text), std::string::npos) << calls[1].Text;
        }
    }
}
