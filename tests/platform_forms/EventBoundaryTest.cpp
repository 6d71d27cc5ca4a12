#include "platform/forms/EventBoundary.h"

#include "doubles/RecordingDialogs.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using doubles::DialogCall;

TEST(RunHandler, ShowsAnEscapingExceptionInTheErrorBoxAndGoesOn)
{
    doubles::RecordingDialogs dialogs;
    EXPECT_FALSE(platform::RunHandler(dialogs, [] { throw std::runtime_error("'abc' is not a valid integer value"); }));
    EXPECT_FALSE(platform::RunHandler(dialogs, [] { throw std::out_of_range(""); }));
    EXPECT_FALSE(platform::RunHandler(dialogs, [] { throw 42; }));
    int ran = 0;
    EXPECT_TRUE(platform::RunHandler(dialogs, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);

    auto calls = dialogs.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const DialogCall& call : calls)
        EXPECT_EQ(call.Kind, DialogCall::CallKind::Error);
    EXPECT_EQ(calls[0].Text, "'abc' is not a valid integer value");
    EXPECT_EQ(calls[1].Text, "");
    EXPECT_FALSE(calls[2].Text.empty());
}

class FailingDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string&) override { throw std::runtime_error("no"); }
    platform::MessageAnswer MessageBox(const std::string&, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        throw std::runtime_error("no");
    }
    void ShowError(const std::string&) override { throw std::runtime_error("no"); }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override
    {
        throw std::runtime_error("no");
    }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override
    {
        throw std::runtime_error("no");
    }
};

TEST(RunHandler, AnErrorBoxThatFailsDoesNotEndTheProgram)
{
    FailingDialogs dialogs;
    EXPECT_FALSE(platform::RunHandler(dialogs, [] { throw std::runtime_error("first"); }));
}

TEST(Guarded, WrapsASignalHandlerWithItsArguments)
{
    doubles::RecordingDialogs dialogs;
    QObject source;
    QString seen;
    QObject::connect(&source, &QObject::objectNameChanged,
                     platform::Guarded(dialogs, [&](const QString& name) {
                         seen = name;
                         if (name == "bad")
                             throw std::runtime_error("handler failed");
                     }));
    source.setObjectName("good");
    EXPECT_EQ(seen, "good");
    EXPECT_TRUE(dialogs.Calls().empty());
    source.setObjectName("bad");
    EXPECT_EQ(seen, "bad");
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"handler failed"});
    source.setObjectName("again");
    EXPECT_EQ(seen, "again");
}

}  // namespace
