#include "Dtmunit.h"

#include "Mainunit.h"
#include "common/shapeform/Shapeform.h"
#include "platform/forms/EventBoundary.h"
#include "platform/forms/EditUpDown.h"
#include "platform/forms/ImageControl.h"
#include "platform/forms/LedRound.h"

#include <QLabel>
#include <QPainter>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr QColor PanelKey(0, 128, 0);

// The gauge's circle: centre (−60, 163), radius 160, in the picture's coordinates.
QPoint GaugePoint(int degrees)
{
    const float radians = static_cast<float>(degrees) * (static_cast<float>(M_PI) / 180.0f);
    return QPoint(static_cast<int>(std::trunc(-60 + 160 * std::cos(radians))),
                  static_cast<int>(std::trunc(163 - 160 * std::sin(radians))));
}

// The angle (degrees, counter-clockwise) at which the ray from the centre through `p` leaves.
double AngleOf(QPoint p) { return std::atan2(163.0 - p.y(), p.x() + 60.0) * 180.0 / M_PI; }

// An arc of the gauge's circle from the point of angle `from` counter-clockwise to that of `to`.
void GaugeArc(QPainter& painter, int from, int to)
{
    const QRectF box(-220, 3, 320, 320);
    const double start = AngleOf(GaugePoint(from));
    double span = AngleOf(GaugePoint(to)) - start;
    if (span <= 0)
        span += 360;
    painter.drawArc(box, static_cast<int>(std::lround(start * 16)),
                    static_cast<int>(std::lround(span * 16)));
}

}  // namespace

QImage TemperatureGauge(int32_t temperature)
{
    QImage gauge(153, 265, QImage::Format_ARGB32_Premultiplied);
    gauge.fill(Qt::transparent);
    const int n = temperature / 2;
    if (n <= 0)
        return gauge;
    QPainter painter(&gauge);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 15, Qt::SolidLine, Qt::FlatCap));
    GaugeArc(painter, -30, 50);
    for (int i = 0; i < n; ++i) {
        painter.setPen(QPen(QColor(std::min(3 * i, 255), 0, std::max(255 - 3 * i, 0)), 7,
                            Qt::SolidLine, Qt::FlatCap));
        GaugeArc(painter, -30 + i, -30 + n);
    }
    painter.setBrush(Qt::white);
    for (int k = 10; k >= 0; --k) {
        painter.setPen(QPen(QColor(255, 255 - 20 * k, 255 - 20 * k), 15));
        painter.drawEllipse(QRect(QPoint(44 - k, 39 - k), QPoint(44 + k - 1, 39 + k - 1)));
    }
    painter.setPen(QPen(Qt::blue, 1));
    painter.drawEllipse(QRect(QPoint(63, 30), QPoint(67, 34)));
    return gauge;
}

TDTMForm::TDTMForm(TVoltageForm& main, platform::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), Main(main), Dialogs(dialogs)
{
    setFixedSize(ClientWidth, ClientHeight);
    setWindowTitle("DTM");
    CreateControls();
    ConnectHandlers();
}

void TDTMForm::CreateControls()
{
    Image1 = new TShapeForm(this);
    Image1->SetTransparentColor(PanelKey);
    Image1->SetTolerance(0);

    auto led = [this](int x, int y, QColor off, const char* hint) {
        auto* l = new platform::TiLedRound(this);
        l->setGeometry(x, y, 17, 17);
        l->ActiveColor = QColor(255, 0, 0);
        l->InactiveColor = off;
        l->setToolTip(hint);
        return l;
    };
    ProtectiLed = led(128, 144, QColor(255, 0, 255), "Protect Mode");
    DTMiLed = led(128, 216, QColor(128, 0, 0), "DTM mode");

    auto label = [this](int x, int y, const QString& text, const char* style) {
        auto* l = new QLabel(text, this);
        l->move(x, y);
        l->setStyleSheet(style);
        l->adjustSize();
        return l;
    };
    const char* caption = "QLabel { color: red; font: bold 12px 'DejaVu Sans'; }"
                          "QLabel:disabled { color: #803030; }";
    const char* plain = "QLabel { color: #d5dde5; font: bold 11px 'DejaVu Sans'; }"
                        "QLabel:disabled { color: #5a6068; }";
    Label1 = label(152, 144, "Protect Mode", caption);
    Label2 = label(160, 216, "DTM Mode", caption);
    Label3 = label(120, 242, "Limit :", plain);
    Label4 = label(120, 266, "Gap :", plain);
    Label5 = label(120, 290, "Bottom :", plain);

    auto edit = [this](int x, int y, int value) {
        auto* e = new platform::TiEditUpDown(this);
        e->setGeometry(x, y, 46, 21);
        e->setValue(value);
        return e;
    };
    Edit1 = edit(152, 168, 100);
    Edit2 = edit(184, 240, 100);
    Edit3 = edit(184, 264, 80);
    Edit4 = edit(184, 288, 75);
    // "o" then "C" after each edit: Label13/Label6 (Edit1), Label12/Label7 (Edit2),
    // Label11/Label8 (Edit3), Label10/Label9 (Edit4).
    const std::array<std::pair<int, int>, 4> after{{{200, 168}, {232, 240}, {232, 264}, {232, 288}}};
    for (int i = 0; i < 4; ++i) {
        const auto [x, y] = after[i];
        UnitLabels[7 - i] = label(x + 2, y - 2, "o", plain);  // Label13 … Label10
        UnitLabels[i] = label(x + 9, y + 2, "C", plain);      // Label6 … Label9
    }
    GPUTempLab = new QLabel("GPUTEMP", this);
    GPUTempLab->setGeometry(305, 68, 86, 20);
    GPUTempLab->setStyleSheet("QLabel { color: #3090ff; font: bold 14px 'DejaVu Sans'; }");
    GPUTempLab->setToolTip("GPU Temperature");
    Image2 = new platform::ImageControl(this);
    Image2->setGeometry(272, 40, 153, 265);
    Image2->SetCenter(false);
    Image2->setAttribute(Qt::WA_TransparentForMouseEvents);
    GPUTempLab->raise();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    Dimmer = new QWidget(this);
    Dimmer->setGeometry(rect());
    Dimmer->setAttribute(Qt::WA_TransparentForMouseEvents);
    Dimmer->setStyleSheet("background: rgba(0, 0, 0, 120);");
    Dimmer->hide();
}

void TDTMForm::ConnectHandlers()
{
    using platform::Guarded;
    connect(ProtectiLed, &platform::TiLedRound::Click, this,
            Guarded(Dialogs, [this] { ProtectiLedClick(); }));
    connect(DTMiLed, &platform::TiLedRound::Click, this,
            Guarded(Dialogs, [this] { DTMiLedClick(); }));
    connect(Timer1, &QTimer::timeout, this, Guarded(Dialogs, [this] { Timer1Timer(); }));
    const std::array<platform::TiEditUpDown*, 4> edits{Edit1, Edit2, Edit3, Edit4};
    for (int i = 0; i < 4; ++i)
        connect(edits[i], &QSpinBox::valueChanged, this,
                Guarded(Dialogs, [this, i](int value) { EditChanged(i, value); }));
}

void TDTMForm::ProtectiLedClick() { Main.Operations().ProtectiLedClick(); }

void TDTMForm::DTMiLedClick()
{
    if (Main.Operations().Searching) {
        Main.CancelBoardWork();
        return;
    }
    Main.RunBoardWork("DTM mode...",
                      [this](std::stop_token stop) { Main.Operations().DTMiLedClick(stop); });
}

void TDTMForm::FormShow() { Main.Operations().DTMFormShow(); }

// The skin and its outline are the costliest part of the panel, and most runs never open it:
// they are read when the panel is first shown, before its first paint.
void TDTMForm::LoadSkinOnce()
{
    if (SkinLoaded)
        return;
    SkinLoaded = true;
    platform::RunHandler(Dialogs, [this] { Image1->LoadPicture(".\\Image\\volbrin-dtm.bmp"); });
}

void TDTMForm::showEvent(QShowEvent* event)
{
    LoadSkinOnce();
    QWidget::showEvent(event);
    if (!event->spontaneous())
        platform::RunHandler(Dialogs, [this] { FormShow(); });
}

void TDTMForm::Timer1Timer()
{
    Image2->SetPicture(TemperatureGauge(Main.Model().Read().Main.GPUTemperature));
}

void TDTMForm::EditChanged(int index, int value)
{
    Main.Model().Change([&](PanelState& s) { s.DTM.Edits[static_cast<size_t>(index)] = value; });
}

void TDTMForm::Sync(const PanelState& state)
{
    const DTMPanelState& d = state.DTM;
    ProtectiLed->SetActive(d.ProtectiLed);
    DTMiLed->SetActive(d.DTMiLed);
    const std::array<platform::TiEditUpDown*, 4> edits{Edit1, Edit2, Edit3, Edit4};
    for (size_t i = 0; i < edits.size(); ++i) {
        QSignalBlocker quiet(edits[i]);
        edits[i]->setValue(d.Edits[i]);
        edits[i]->setEnabled(d.EditEnabled[i]);
    }
    for (QLabel* l : {Label3, Label4, Label5})
        l->setEnabled(d.BandLabelsEnabled);
    for (size_t i = 1; i <= 3; ++i)  // Label7, Label8, Label9
        UnitLabels[i]->setEnabled(d.UnitLabelsEnabled);
    GPUTempLab->setText(QString::fromStdString(d.GPUTempLab));
    GPUTempLab->setVisible(d.GPUTempLabVisible);
    if (d.Timer1Enabled && !Timer1->isActive())
        Timer1->start();
}

void TDTMForm::SetDimmed(bool dimmed)
{
    Dimmer->setVisible(dimmed);
    Dimmer->raise();
}
