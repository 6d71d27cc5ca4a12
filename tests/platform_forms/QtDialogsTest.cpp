#include "platform/forms/QtDialogs.h"
#include "platform/os/UiThread.h"

#include "../platform_os/TempFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using testing_support::CurrentDirectoryGuard;
using testing_support::TempFolder;

namespace {

const std::string Title = "Gravik";

// Plays the user: waits (on the event loop) for a modal dialog of type T, hands it to `act`, and
// keeps what it saw. Message boxes that are not T (an unexpected overwrite question) are
// dismissed and counted, so a test fails instead of hanging.
template <class T>
class User : public QObject {
public:
    explicit User(std::function<void(T*)> act) : Act(std::move(act))
    {
        connect(&Timer, &QTimer::timeout, this, &User::Look);
        Timer.start(10);
    }
    int Seen = 0;
    int Unexpected = 0;
    bool OnUiThread = false;

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == Handled)
            return;
        Handled = modal;
        if (auto* dialog = qobject_cast<T*>(modal); dialog != nullptr && Unexpected > 0) {
            // Back after an unexpected question: give up on this dialog.
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        } else if (dialog != nullptr) {
            ++Seen;
            OnUiThread = QThread::currentThread() == qApp->thread();
            // Acted on outside this timer's slot, so the timer still fires while whatever the
            // action opens (a nested dialog) is shown.
            QPointer<T> guarded(dialog);
            QMetaObject::invokeMethod(this, [this, guarded] {
                if (guarded)
                    Act(guarded);
            }, Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++Unexpected;
            box->done(QMessageBox::Cancel);
        }
    }
    QPointer<QWidget> Handled;
    std::function<void(T*)> Act;
    QTimer Timer;
};

QMessageBox::StandardButtons ButtonsOf(QMessageBox* box) { return box->standardButtons(); }

struct BoxCase {
    std::string Text;
    std::optional<std::string> Caption;
    MessageIcon Icon;
    MessageButtons Buttons;
    QMessageBox::StandardButton Click;  // NoButton: the user presses Escape
    QString ExpectedCaption;
    QMessageBox::Icon ExpectedIcon;
    QMessageBox::StandardButtons ExpectedButtons;
    MessageAnswer ExpectedAnswer;
};

TEST(QtDialogs, MessageBoxShowsExactlyWhatWasAskedAndReturnsTheAnswer)
{
    using B = QMessageBox;
    const BoxCase cases[] = {
        {"Create the registry Key ! error !", std::nullopt, MessageIcon::None, MessageButtons::Ok,
         B::Ok, "Error", B::NoIcon, B::Ok, MessageAnswer::Ok},
        {"Cannot load nvgpio.dll\n", "Volbrin", MessageIcon::Error, MessageButtons::Ok, B::Ok,
         "Volbrin", B::Critical, B::Ok, MessageAnswer::Ok},
        {"Overwrite?", "  QUESTION  ", MessageIcon::Question, MessageButtons::YesNo, B::No,
         "  QUESTION  ", B::Question, B::Yes | B::No, MessageAnswer::No},
        {"<b>not markup</b> & more", "W", MessageIcon::Warning, MessageButtons::OkCancel,
         B::Cancel, "W", B::Warning, B::Ok | B::Cancel, MessageAnswer::Cancel},
        {"Three", "I", MessageIcon::Information, MessageButtons::YesNoCancel, B::Yes, "I",
         B::Information, B::Yes | B::No | B::Cancel, MessageAnswer::Yes},
        // Escape gives what the box's buttons allow.
        {"Esc", "E", MessageIcon::None, MessageButtons::YesNo, B::NoButton, "E", B::NoIcon,
         B::Yes | B::No, MessageAnswer::No},
        {"Esc", "E", MessageIcon::None, MessageButtons::YesNoCancel, B::NoButton, "E", B::NoIcon,
         B::Yes | B::No | B::Cancel, MessageAnswer::Cancel},
        {"Esc", "E", MessageIcon::None, MessageButtons::Ok, B::NoButton, "E", B::NoIcon, B::Ok,
         MessageAnswer::Ok},
    };
    platform::QtDialogs dialogs(Title);
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.Text);
        User<QMessageBox> user([&](QMessageBox* box) {
            EXPECT_EQ(box->text().toStdString(), c.Text);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->windowTitle(), c.ExpectedCaption);
            EXPECT_EQ(box->icon(), c.ExpectedIcon);
            EXPECT_EQ(ButtonsOf(box), c.ExpectedButtons);
            if (c.Click == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.Click)->click();
        });
        EXPECT_EQ(dialogs.MessageBox(c.Text, c.Caption, c.Icon, c.Buttons), c.ExpectedAnswer);
        EXPECT_EQ(user.Seen, 1);
    }
}

TEST(QtDialogs, ShowMessageAndShowErrorUseTheApplicationTitle)
{
    platform::QtDialogs dialogs(Title);
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString caption;
    QString text;
    auto look = [&](QMessageBox* box) {
        icon = box->icon();
        caption = box->windowTitle();
        text = box->text();
        EXPECT_EQ(ButtonsOf(box), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    };
    {
        User<QMessageBox> user(look);
        dialogs.ShowMessage("TEST Pass and Set VGA Clock !");
        EXPECT_EQ(user.Seen, 1);
    }
    EXPECT_EQ(caption, "Gravik");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(text, "TEST Pass and Set VGA Clock !");
    {
        User<QMessageBox> user(look);
        dialogs.ShowError("Cannot open file \".\\Image\\back.bmp\"");
        EXPECT_EQ(user.Seen, 1);
    }
    EXPECT_EQ(caption, "Gravik");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(text, "Cannot open file \".\\Image\\back.bmp\"");
}

TEST(QtDialogs, ACallFromAWorkerIsShownOnTheUiThreadAndAnswered)
{
    platform::QtDialogs dialogs(Title);
    User<QMessageBox> user([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    std::atomic<bool> done = false;
    MessageAnswer answer = MessageAnswer::Ok;
    std::thread worker([&] {
        answer = dialogs.MessageBox("From a worker", "Worker", MessageIcon::Question,
                                    MessageButtons::YesNo);
        done = true;
    });
    // The UI thread keeps its event loop running, as the program's does.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer, MessageAnswer::No);
    EXPECT_EQ(user.Seen, 1);
    EXPECT_TRUE(user.OnUiThread);
}

TEST(QtNameFilters, TranslatesTheSystemFilterForm)
{
    // A description that names its patterns shows them once.
    EXPECT_EQ(platform::QtNameFilters("VGA Over Clock Files(*.voc)|*.voc"),
              QStringList{"VGA Over Clock Files(*.voc)"});
    EXPECT_EQ(platform::QtNameFilters("Pictures (*.bmp;*.png)|*.bmp;*.png"),
              QStringList{"Pictures (*.bmp;*.png)"});
    EXPECT_EQ(platform::QtNameFilters("Text (*.txt)|*.log"), QStringList{"Text (*.txt) (*.log)"});
    EXPECT_EQ(platform::QtNameFilters("Pictures|*.bmp;*.png|All files|*.*"),
              (QStringList{"Pictures (*.bmp *.png)", "All files (*.*)"}));
    EXPECT_TRUE(platform::QtNameFilters("").isEmpty());
    EXPECT_EQ(platform::QtNameFilters("A|*.a|dangling"), QStringList{"A (*.a)"});
}

TEST(WithDefaultExtension, AddsTheExtensionOnlyToANameWithoutOne)
{
    using platform::WithDefaultExtension;
    EXPECT_EQ(WithDefaultExtension("/p/fast", "voc"), "/p/fast.voc");
    EXPECT_EQ(WithDefaultExtension("/p/fast.voc", "voc"), "/p/fast.voc");
    EXPECT_EQ(WithDefaultExtension("/p/fast.txt", "voc"), "/p/fast.txt");
    EXPECT_EQ(WithDefaultExtension("/p.d/fast", "voc"), "/p.d/fast.voc");
    EXPECT_EQ(WithDefaultExtension("/p/fast", ""), "/p/fast");
}

class FileDialogTest : public ::testing::Test {
protected:
    TempFolder Folder;
    CurrentDirectoryGuard Cwd{Folder.path()};
    platform::QtDialogs Dialogs{Title};
    platform::FileDialogOptions Options{"VGA Over Clock Files(*.voc)|*.voc", "voc", ".", ""};

    // Checks the dialog the user sees, then types `name` into its file name box and accepts (or
    // cancels when empty).
    std::function<void(QFileDialog*)> Type(QString name, QFileDialog::AcceptMode mode)
    {
        return [this, name, mode](QFileDialog* dialog) {
            EXPECT_EQ(dialog->acceptMode(), mode);
            EXPECT_EQ(dialog->nameFilters(), QStringList{"VGA Over Clock Files(*.voc)"});
            // What the user reads in the type box: the pattern once.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            EXPECT_EQ(types->currentText(), "VGA Over Clock Files(*.voc)");
            EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), Folder.path());
            if (name.isEmpty()) {
                dialog->reject();
                return;
            }
            auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(nameEdit, nullptr);
            nameEdit->setText(name);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
        };
    }
};

TEST_F(FileDialogTest, SaveAddsTheDefaultExtensionAndNeverAsksToOverwrite)
{
    {
        User<QFileDialog> user(Type("fast", QFileDialog::AcceptSave));
        EXPECT_EQ(Dialogs.SaveFileName(Options), (Folder.path() / "fast.voc").string());
    }
    Folder.Write("old.voc", "1\n2\n");
    {
        User<QFileDialog> user(Type("old.voc", QFileDialog::AcceptSave));
        EXPECT_EQ(Dialogs.SaveFileName(Options), (Folder.path() / "old.voc").string());
        EXPECT_EQ(user.Unexpected, 0);
    }
    {
        User<QFileDialog> user(Type("", QFileDialog::AcceptSave));
        EXPECT_EQ(Dialogs.SaveFileName(Options), std::nullopt);
    }
}

TEST_F(FileDialogTest, OpenTakesNamesOfFilesThatDoNotExist)
{
    {
        User<QFileDialog> user(Type("absent", QFileDialog::AcceptOpen));
        EXPECT_EQ(Dialogs.OpenFileName(Options), (Folder.path() / "absent.voc").string());
    }
    {
        User<QFileDialog> user(Type("notes.txt", QFileDialog::AcceptOpen));
        EXPECT_EQ(Dialogs.OpenFileName(Options), (Folder.path() / "notes.txt").string());
    }
    {
        User<QFileDialog> user(Type("", QFileDialog::AcceptOpen));
        EXPECT_EQ(Dialogs.OpenFileName(Options), std::nullopt);
    }
}

TEST_F(FileDialogTest, StartsInTheGivenFolderWithTheGivenTitle)
{
    Folder.Write("Profiles/keep");
    Options.InitialDir = ".\\PROFILES";
    Options.Title = "Open profile";
    User<QFileDialog> user([&](QFileDialog* dialog) {
        EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()),
                  Folder.path() / "Profiles");
        EXPECT_EQ(dialog->windowTitle(), "Open profile");
        dialog->reject();
    });
    EXPECT_EQ(Dialogs.OpenFileName(Options), std::nullopt);
    EXPECT_EQ(user.Seen, 1);
}

}  // namespace

namespace {

TEST(OnUiThread, RunsOnTheUiThreadAndHandsBackResultOrException)
{
    std::atomic<bool> done = false;
    std::optional<bool> ranOnUiThread;
    std::string error;
    std::thread worker([&] {
        ranOnUiThread = platform::OnUiThread([] { return QThread::currentThread() == qApp->thread(); });
        try {
            platform::OnUiThread([] { throw std::runtime_error("from the UI thread"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(ranOnUiThread, true);
    EXPECT_EQ(error, "from the UI thread");
    // On the UI thread itself the work runs at once.
    EXPECT_EQ(platform::OnUiThread([] { return 7; }), 7);
}

}  // namespace

namespace {

// Closing: the UI thread stops and joins a worker that is waiting for it. The worker's call is
// dropped unrun and the join returns.
TEST(OnUiThread, AStoppedWorkerGivesUpItsQueuedCall)
{
    bool ran = false;
    std::atomic<bool> dropped = false;
    {
        std::jthread worker([&](std::stop_token stop) {
            try {
                platform::OnUiThread(stop, [&] { ran = true; });
            } catch (const platform::UiCallDropped&) {
                dropped = true;
            }
        });
        worker.request_stop();
    }  // joined here, without the UI thread running any event
    QCoreApplication::processEvents();
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(ran);
}

}  // namespace
