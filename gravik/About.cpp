#include "gravik/About.h"

#include "platform/os/Paths.h"

#include <QBitmap>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace gravik {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// A transparent picture shows through wherever it has the colour of its bottom-left pixel.
QPixmap TransparentPicture(const QImage& image)
{
    QPixmap picture = QPixmap::fromImage(image);
    const QColor key = image.pixelColor(0, image.height() - 1);
    picture.setMask(QBitmap::fromImage(image.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
    return picture;
}

}  // namespace

TAboutBox::TAboutBox(const std::filesystem::path& programFolder, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    setModal(false);
    setFixedSize(298, 213);  // dialog border: not resizable
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameShape(QFrame::Box);  // a sunken box: lowered outside, raised inside
    Panel1->setFrameShadow(QFrame::Sunken);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setGeometry(8, 8, 89, 65);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setAttribute(Qt::WA_TranslucentBackground);
    LoadProgramIcon(programFolder);

    ProductName = MakeLabel(Panel1, "ProductName", QString(), 112, 16);
    Version = MakeLabel(Panel1, "Version", "Version : 2.0.0.0", 112, 40);
    Copyright = MakeLabel(Panel1, "Copyright", "Copyright", 8, 80);
    Comments = MakeLabel(Panel1, "Comments", "Kelvorn", 8, 104);
    Comments->setWordWrap(true);
    Comments->setGeometry(8, 104, 265, 41);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::LoadProgramIcon(const std::filesystem::path& programFolder)
{
    const auto file = platform::ResolvePath(".\\Image\\back.bmp", programFolder);
    QImage image;
    // A missing or broken picture leaves the place empty; the box works without it.
    if (image.load(QString::fromStdString(file.string())) && !image.isNull())
        ProgramIcon->setPixmap(TransparentPicture(image));
}

void TAboutBox::ShowAbout()
{
    show();
    raise();
    activateWindow();
}

void TAboutBox::SetBoardName(const std::string& boardName)
{
    Comments->setText(boardName.empty() ? QString("Kelvorn")
                                        : QString("Kelvorn\nBoard: %1").arg(QString::fromStdString(boardName)));
}

void TAboutBox::OKButtonClick() { hide(); }

void TAboutBox::showEvent(QShowEvent* event)
{
    if (QScreen* shown = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

}  // namespace gravik
