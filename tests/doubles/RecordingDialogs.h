// Dialogs that keep every call and answer from a script instead of showing anything.
#pragma once

#include "platform/forms/Dialogs.h"

#include <deque>
#include <mutex>
#include <vector>

namespace doubles {

struct DialogCall {
    enum class CallKind { ShowMessage, MessageBox, Error, OpenFile, SaveFile };
    CallKind Kind;
    std::string Text;  // message text; empty for file dialogs
    std::optional<std::string> Caption;
    platform::MessageIcon Icon = platform::MessageIcon::None;
    platform::MessageButtons Buttons = platform::MessageButtons::Ok;
    platform::FileDialogOptions Options;
};

class RecordingDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string& text) override;
    platform::MessageAnswer MessageBox(const std::string& text,
                                       const std::optional<std::string>& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override;
    void ShowError(const std::string& text) override;
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions& options) override;
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions& options) override;

    // Script: answers for message boxes (default: the first button) and file names for file
    // dialogs (default, or std::nullopt: the user cancels), taken in order.
    void QueueAnswer(platform::MessageAnswer answer);
    void QueueFileName(std::optional<std::string> fileName);

    std::vector<DialogCall> Calls() const;
    // The texts of all calls in order, for compact assertions.
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex Mutex;
    std::vector<DialogCall> Recorded;
    std::deque<platform::MessageAnswer> Answers;
    std::deque<std::optional<std::string>> FileNames;

    std::optional<std::string> NextFileName(DialogCall::CallKind kind,
                                            const platform::FileDialogOptions& options);
};

}  // namespace doubles
