/*
 * Implements Dialogs with Qt's message box and file dialog, each public call running its box
 * through OnUiThread. Every message box goes through ShowBox, which maps the icon and button set
 * to Qt's, makes the first button the default and maps the pressed button back to a MessageAnswer.
 * Both file dialogs go through RunFileDialog, which turns the system filter string into Qt name
 * filters with QtNameFilters and adds the default extension to the chosen name with
 * WithDefaultExtension.
 */
#include "QtDialogs.h"

#include "platform/os/Paths.h"
#include "platform/os/UiThread.h"

#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>

namespace platform {

namespace {

// Windows' caption for a message box without one.
constexpr const char* DefaultCaption = "Error";

QMessageBox::Icon QtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    // None, and any value outside the enum, gives no icon.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::Ok: break;
    }
    // Ok, and any value outside the enum, gives a single OK button.
    return QMessageBox::Ok;
}

// Yes for the sets that have it, else Ok, so Enter picks the affirmative answer.
QMessageBox::StandardButton FirstButton(MessageButtons buttons)
{
    return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel
               ? QMessageBox::Yes
               : QMessageBox::Ok;
}

MessageAnswer Answer(QMessageBox::StandardButton button, MessageButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    default: break;
    }
    // Closed without a button: what Escape means for these buttons.
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // For example, YesNo closed without a button gives No, while OkCancel and YesNoCancel give
    // Cancel.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
}

MessageAnswer ShowBox(const std::string& text, const std::string& caption, MessageIcon icon,
                      MessageButtons buttons)
{
    QMessageBox box(QtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    QtButtons(buttons));
    // The text is shown as given, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(FirstButton(buttons));
    box.exec();
    // A box closed without a button has no clicked button, which reaches Answer's fallback instead
    // of one of the four cases.
    return Answer(box.standardButton(box.clickedButton()), buttons);
}

QString StartFolder(const std::string& initialDir)
{
    // An empty InitialDir is taken as "."; lexically_normal then drops "." and ".." steps, so
    // "a/./b/../c" becomes "a/c".
    std::filesystem::path folder = ResolvePath(initialDir.empty() ? "." : initialDir);
    return QString::fromStdString(folder.lexically_normal().string());
}

std::optional<std::string> RunFileDialog(const FileDialogOptions& options,
                                         QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(nullptr, QString::fromStdString(options.Title),
                       StartFolder(options.InitialDir));
    dialog.setAcceptMode(mode);
    // The system's dialogs take names of files that do not exist yet and overwrite without asking.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters = QtNameFilters(options.Filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // Cancelling and an empty selection both mean no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Only the first selected name is returned.
    return WithDefaultExtension(dialog.selectedFiles().front().toStdString(), options.DefaultExt);
}

}  // namespace

QStringList QtNameFilters(const std::string& systemFilter)
{
    QStringList parts = QString::fromStdString(systemFilter).split('|');
    QStringList filters;
    // Parts are read as description and pattern pairs; an odd last part is ignored, and an empty
    // filter gives an empty list, so no filters are set.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        // Semicolons become spaces: "*.bmp;*.jpg" gives "*.bmp *.jpg".
        QString patterns = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ');
        // Descriptions usually name their patterns already, "Files(*.voc)"; Qt reads the
        // patterns from such a text, so they are not shown a second time.
        const bool named = description.trimmed().endsWith('(' + patterns + ')') ||
                           description.trimmed().endsWith('(' + parts[i + 1] + ')');
        // For example, "Voc files|*.voc" gives "Voc files (*.voc)", while "Files(*.voc)|*.voc"
        // keeps "Files(*.voc)" as it is.
        filters << (named ? description : QStringLiteral("%1 (%2)").arg(description, patterns));
    }
    return filters;
}

std::string WithDefaultExtension(const std::string& fileName, const std::string& defaultExt)
{
    // Names that are empty, end in '/' or already have an extension stay unchanged: "cfg" with
    // "voc" gives "cfg.voc", but "cfg.txt" stays "cfg.txt".
    if (defaultExt.empty() || fileName.empty() || fileName.back() == '/' ||
        std::filesystem::path(fileName).has_extension())
        return fileName;
    return fileName + "." + defaultExt;
}

// The title is the caption of the ShowMessage and ShowError boxes.
QtDialogs::QtDialogs(std::string applicationTitle) : ApplicationTitle(std::move(applicationTitle)) {}

void QtDialogs::ShowMessage(const std::string& text)
{
    OnUiThread([&] { ShowBox(text, ApplicationTitle, MessageIcon::None, MessageButtons::Ok); });
}

MessageAnswer QtDialogs::MessageBox(const std::string& text,
                                    const std::optional<std::string>& caption, MessageIcon icon,
                                    MessageButtons buttons)
{
    // A missing caption becomes "Error", unlike ShowMessage and ShowError, which use the
    // application's title.
    return OnUiThread([&] { return ShowBox(text, caption.value_or(DefaultCaption), icon, buttons); });
}

void QtDialogs::ShowError(const std::string& text)
{
    // The same single-OK box as ShowMessage, with the error icon added.
    OnUiThread([&] { ShowBox(text, ApplicationTitle, MessageIcon::Error, MessageButtons::Ok); });
}

std::optional<std::string> QtDialogs::OpenFileName(const FileDialogOptions& options)
{
    // Open and save differ only in Qt's accept mode; both accept names of files that do not exist
    // yet.
    return OnUiThread([&] { return RunFileDialog(options, QFileDialog::AcceptOpen); });
}

std::optional<std::string> QtDialogs::SaveFileName(const FileDialogOptions& options)
{
    return OnUiThread([&] { return RunFileDialog(options, QFileDialog::AcceptSave); });
}

}  // namespace platform
