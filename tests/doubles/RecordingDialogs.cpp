#include "RecordingDialogs.h"

namespace doubles {

using platform::MessageAnswer;
using platform::MessageButtons;

namespace {
MessageAnswer FirstButton(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: return MessageAnswer::Yes;
    default: return MessageAnswer::Ok;
    }
}
}  // namespace

void RecordingDialogs::ShowMessage(const std::string& text)
{
    std::lock_guard lock(Mutex);
    Recorded.push_back({DialogCall::CallKind::ShowMessage, text, {}, {}, {}, {}});
}

MessageAnswer RecordingDialogs::MessageBox(const std::string& text,
                                           const std::optional<std::string>& caption,
                                           platform::MessageIcon icon, MessageButtons buttons)
{
    std::lock_guard lock(Mutex);
    Recorded.push_back({DialogCall::CallKind::MessageBox, text, caption, icon, buttons, {}});
    if (Answers.empty())
        return FirstButton(buttons);
    MessageAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
}

void RecordingDialogs::ShowError(const std::string& text)
{
    std::lock_guard lock(Mutex);
    Recorded.push_back({DialogCall::CallKind::Error, text, {}, {}, {}, {}});
}

std::optional<std::string> RecordingDialogs::OpenFileName(const platform::FileDialogOptions& options)
{
    return NextFileName(DialogCall::CallKind::OpenFile, options);
}

std::optional<std::string> RecordingDialogs::SaveFileName(const platform::FileDialogOptions& options)
{
    return NextFileName(DialogCall::CallKind::SaveFile, options);
}

std::optional<std::string> RecordingDialogs::NextFileName(DialogCall::CallKind kind,
                                                          const platform::FileDialogOptions& options)
{
    std::lock_guard lock(Mutex);
    Recorded.push_back({kind, {}, {}, {}, {}, options});
    if (FileNames.empty())
        return std::nullopt;
    auto name = FileNames.front();
    FileNames.pop_front();
    return name;
}

void RecordingDialogs::QueueAnswer(MessageAnswer answer)
{
    std::lock_guard lock(Mutex);
    Answers.push_back(answer);
}

void RecordingDialogs::QueueFileName(std::optional<std::string> fileName)
{
    std::lock_guard lock(Mutex);
    FileNames.push_back(std::move(fileName));
}

std::vector<DialogCall> RecordingDialogs::Calls() const
{
    std::lock_guard lock(Mutex);
    return Recorded;
}

std::vector<std::string> RecordingDialogs::Texts() const
{
    std::lock_guard lock(Mutex);
    std::vector<std::string> texts;
    for (const auto& call : Recorded)
        texts.push_back(call.Text);
    return texts;
}

void RecordingDialogs::Clear()
{
    std::lock_guard lock(Mutex);
    Recorded.clear();
}

}  // namespace doubles
