// Modal dialogs: messages, message boxes, the application's error box and file dialogs.
// Implementations may be called from any thread; a call from a worker is carried out on the
// user-interface thread and its answer returned to the caller.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct FileDialogOptions {
    std::string Filter;      // the system's form: "VGA Over Clock Files(*.voc)|*.voc"
    std::string DefaultExt;  // without the dot: "voc"
    std::string InitialDir;  // "." means the current directory
    std::string Title;       // empty: the desktop's own title
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The form library's ShowMessage: the application's title as caption, no icon, OK.
    virtual void ShowMessage(const std::string& text) = 0;
    // A message box without owner. No caption (std::nullopt) means the default caption "Error".
    virtual MessageAnswer MessageBox(const std::string& text,
                                     const std::optional<std::string>& caption,
                                     MessageIcon icon, MessageButtons buttons) = 0;
    // The application's box for an exception that escaped an event handler.
    virtual void ShowError(const std::string& text) = 0;
    // The chosen file name, or std::nullopt when the user cancelled.
    virtual std::optional<std::string> OpenFileName(const FileDialogOptions& options) = 0;
    virtual std::optional<std::string> SaveFileName(const FileDialogOptions& options) = 0;
};

}  // namespace platform
