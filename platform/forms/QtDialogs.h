// The real Dialogs: Qt message boxes and file dialogs, shown on the user-interface thread
// whichever thread asks.
#pragma once

#include "Dialogs.h"

#include <QString>

namespace platform {

class QtDialogs final : public Dialogs {
public:
    // `applicationTitle`: the caption of ShowMessage and of the error box.
    explicit QtDialogs(std::string applicationTitle);

    void ShowMessage(const std::string& text) override;
    MessageAnswer MessageBox(const std::string& text, const std::optional<std::string>& caption,
                             MessageIcon icon, MessageButtons buttons) override;
    void ShowError(const std::string& text) override;
    std::optional<std::string> OpenFileName(const FileDialogOptions& options) override;
    std::optional<std::string> SaveFileName(const FileDialogOptions& options) override;

private:
    std::string ApplicationTitle;
};

// "VGA Over Clock Files(*.voc)|*.voc" (description|patterns pairs, patterns split by ";") as
// Qt's name filters: "VGA Over Clock Files(*.voc) (*.voc)".
QStringList QtNameFilters(const std::string& systemFilter);

// The user's file name with ".<defaultExt>" added when the name has no extension.
std::string WithDefaultExtension(const std::string& fileName, const std::string& defaultExt);

}  // namespace platform
