// The about box: created once at start, shown without blocking the main window, hidden by OK.
#pragma once

#include <QDialog>

#include <filesystem>

class QFrame;
class QLabel;
class QPushButton;

namespace gravik {

class TAboutBox final : public QDialog {
    Q_OBJECT
public:
    // The skin picture ".\Image\back.bmp" is looked up relative to `programFolder` (the current
    // directory chosen at start).
    explicit TAboutBox(const std::filesystem::path& programFolder, QWidget* parent = nullptr);

    // What the main window's About button does: show (again) the same box, centred.
    void ShowAbout();
    // Names the board the GPU library drives, under the comments.
    void SetBoardName(const std::string& boardName);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Comments;
    QPushButton* OKButton;

public slots:
    void OKButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadProgramIcon(const std::filesystem::path& programFolder);
};

}  // namespace gravik
