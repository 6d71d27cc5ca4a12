#include "Monitorform.h"

#include "common/monitor/PowerControl.h"
#include "common/settings/IniFile.h"
#include "platform/os/Environment.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QSpinBox>
#include <QCloseEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

namespace {

constexpr auto kKept = std::chrono::minutes(30);
const QMargins kChartMargins(4, 4, 4, 4);
const QString CoreSeries = "Core MHz", MemorySeries = "Memory MHz", TemperatureSeries = "Temperature °C",
              FanSeries = "Fan %", CoreVoltSeries = "Core V", MemoryVoltSeries = "Memory V",
              PowerSeries = "Power W", PowerLimitSeries = "Power limit W";

qint64 Ms(monitor::WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// "430 MHz", or a dash for a value that could not be read. Clocks in whole MHz with the remainder
// dropped, as the utilities show them.
template <typename T>
QString Reading(const std::optional<T>& value, int decimals, const char* unit)
{
    if (!value)
        return "–";
    const double number = decimals == 0 ? std::floor(static_cast<double>(*value)) : static_cast<double>(*value);
    return QString::number(number, 'f', decimals) + unit;
}

QLabel* NewReadout(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFixedWidth(label->fontMetrics().horizontalAdvance("Temperature 100 °C") + 8);
    return label;
}

QString EventText(const monitor::Event& event)
{
    return QDateTime::fromMSecsSinceEpoch(Ms(event.Time)).toString("HH:mm:ss") + "  " +
           QString::fromStdString(event.Kind) + ": " + QString::fromStdString(event.Text);
}

}  // namespace

TMonitorForm::TMonitorForm(MonitorServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), Services(std::move(services)), Events(Services.EventLog),
      Keeper({}, "the Monitor")
{
    setWindowTitle(Title);
    setObjectName("MonitorForm");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildControls());
    BuildCharts();
    ClockReadout = NewReadout("ClockReadout", this);
    ThermalReadout = NewReadout("ThermalReadout", this);
    VoltageReadout = NewReadout("VoltageReadout", this);
    VoltageReadout->setVisible(false);  // with its graph
    PowerReadout = NewReadout("PowerReadout", this);
    auto* graphs = new QGridLayout();
    QLabel* const readouts[] = {ClockReadout, ThermalReadout, VoltageReadout, PowerReadout};
    for (int row = 0; row < static_cast<int>(Charts.size()); ++row) {
        graphs->addWidget(qobject_cast<QChartView*>(Charts[row]->parent()), row, 0);
        graphs->addWidget(readouts[row], row, 1);
        graphs->setRowStretch(row, 1);
    }
    graphs->setColumnStretch(0, 1);
    layout->addLayout(graphs, 1);
    auto* bottom = new QHBoxLayout();
    EventList = new QListWidget(this);
    EventList->setObjectName("EventList");
    EventList->setMaximumHeight(110);
    bottom->addWidget(EventList, 1);
    bottom->addWidget(BuildFanCurve(), 1);
    bottom->addWidget(BuildPowerPanel(), 1);
    layout->addLayout(bottom);
    resize(900, 820);
    // What happened before the window opened shows too, as far as the graphs reach back.
    ShowEvents(Events.ReadNew());
    const common::IniFile ini(Services.SettingsFile.string());
    SetFanCurveTable(monitor::ReadFanSettings(ini).Curve);
    {
        const QSignalBlocker quiet(CurveCheck);  // the stored tick starts the curve with sampling
        CurveCheck->setChecked(monitor::ReadFanSettings(ini).Enabled);
    }
    ShowBoard();
    if (Services.Agent) {
        const QSignalBlocker quiet(CurveCheck);  // what is ticked is what the agent runs
        CurveCheck->setChecked(Services.Agent->FanOf(AgentCard()).starts_with("curve "));
    } else if (Services.Board) {
        FanWorker = std::make_unique<monitor::FanCurveWorker>(*Services.Board, Services.Clock, Keeper,
                                                             Services.Serialise);
        // A curve left by a program that died gives the fan back before anything else.
        Keeper.RecoverAfterCrash(*Services.Board);
    }
    ShowFanCurveState();
}

TMonitorForm::~TMonitorForm()
{
    if (PowerWorker.joinable())
        PowerWorker.join();  // a trial in progress ends with the value before it or the new one kept
    StopSampling();
    StopLogging();
    if (FanWorker)
        FanWorker->Stop();
}

QWidget* TMonitorForm::BuildControls()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Range:", row));
    RangeBox = new QComboBox(row);
    RangeBox->setObjectName("RangeBox");
    for (int minutes : RangeChoices)
        RangeBox->addItem(QString("%1 min").arg(minutes), minutes);
    RangeBox->setCurrentIndex(1);
    connect(RangeBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetRangeMinutes(RangeBox->itemData(index).toInt()); });
    layout->addWidget(RangeBox);
    layout->addStretch(1);
    LogLabel = new QLabel(row);
    LogLabel->setObjectName("LogLabel");
    layout->addWidget(LogLabel);
    LogButton = new QPushButton("Log to file…", row);
    LogButton->setObjectName("LogButton");
    connect(LogButton, &QPushButton::clicked, this, [this] { LogToFileClick(); });
    layout->addWidget(LogButton);
    BoardLabel = new QLabel(row);
    BoardLabel->setObjectName("BoardLabel");
    layout->insertWidget(0, BoardLabel);
    if (!Services.Board)
        layout->addWidget(new QLabel("The board library could not be loaded: no readings.", row));
    return row;
}

QChartView* TMonitorForm::AddChart(const QString& title, const QStringList& names, double low, double high)
{
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(kChartMargins);
    auto* time = new QDateTimeAxis(chart);
    time->setFormat("HH:mm:ss");
    time->setTickCount(7);
    chart->addAxis(time, Qt::AlignBottom);
    auto* values = new QValueAxis(chart);
    values->setRange(low, high);
    chart->addAxis(values, Qt::AlignLeft);
    for (const QString& name : names) {
        auto* series = new QLineSeries(chart);
        series->setName(name);
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(values);
        SeriesByName[name] = series;
    }
    auto* view = new QChartView(chart, this);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setMinimumHeight(150);
    chart->setParent(view);
    Charts.push_back(chart);
    TimeAxes.push_back(time);
    return view;
}

void TMonitorForm::BuildCharts()
{
    AddChart("Clocks", {CoreSeries, MemorySeries}, 0, 800);
    QChartView* thermal = AddChart("Temperature and fan", {TemperatureSeries, FanSeries}, 0, 110);
    VoltageView = AddChart("Regulator voltages", {CoreVoltSeries, MemoryVoltSeries}, 0.9, 2.2);
    // Markers sit along the top of the thermal chart, where the heat they explain is drawn.
    QChart* chart = thermal->chart();
    Markers = new QScatterSeries(chart);
    Markers->setName("Events");
    Markers->setMarkerSize(9);
    Markers->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    chart->addSeries(Markers);
    for (QAbstractAxis* axis : chart->axes())
        Markers->attachAxis(axis);
    SeriesByName["Events"] = Markers;
    VoltageView->setVisible(false);  // until a regulator answers
    PowerChart = AddChart("Power", {PowerSeries, PowerLimitSeries}, 0, PowerAxisTop)->chart();
}

QWidget* TMonitorForm::BuildFanCurve()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    CurveCheck = new QCheckBox("Fan curve", box);
    CurveCheck->setObjectName("FanCurveCheck");
    auto* top = new QHBoxLayout();
    top->addWidget(CurveCheck, 1);
    // Which card the curve is for; the agent knows every card, the window alone only its own.
    Picker = new QComboBox(box);
    Picker->setObjectName("CardPicker");
    if (Services.Agent)
        for (const std::string& id : Services.Agent->Cards())
            Picker->addItem(QString::fromStdString(id));
    if (Picker->count() == 0)
        Picker->addItem("this card");
    Picker->setEnabled(Picker->count() > 1);
    connect(Picker, &QComboBox::currentIndexChanged, this, [this] { ShowFanCurveState(); });
    top->addWidget(Picker);
    layout->addLayout(top);
    CurveTable = new QTableWidget(0, 2, box);
    CurveTable->setObjectName("FanCurveTable");
    CurveTable->setHorizontalHeaderLabels({"°C", "%"});
    CurveTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    CurveTable->setMaximumHeight(110);
    auto* tableAndCurve = new QHBoxLayout();
    tableAndCurve->addWidget(CurveTable, 1);
    tableAndCurve->addWidget(BuildCurvePreview(box), 1);
    layout->addLayout(tableAndCurve);
    connect(CurveTable, &QTableWidget::itemChanged, this, [this] { DrawCurvePreview(); });
    connect(CurveCheck, &QCheckBox::toggled, this, [this](bool on) { FanCurveTicked(on); });
    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton("Add point", box);
    auto* remove = new QPushButton("Remove point", box);
    auto* apply = new QPushButton("Apply", box);
    apply->setObjectName("FanCurveApply");
    connect(add, &QPushButton::clicked, this, [this] {
        const int row = CurveTable->rowCount();
        CurveTable->insertRow(row);
        CurveTable->setItem(row, 0, new QTableWidgetItem("90"));
        CurveTable->setItem(row, 1, new QTableWidgetItem("100"));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (CurveTable->rowCount() > 1)
            CurveTable->removeRow(CurveTable->currentRow() >= 0 ? CurveTable->currentRow()
                                                                : CurveTable->rowCount() - 1);
    });
    connect(apply, &QPushButton::clicked, this, [this] { ApplyFanCurve(); });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    CurveLabel = new QLabel(box);
    CurveLabel->setObjectName("FanCurveLabel");
    CurveLabel->setWordWrap(true);
    layout->addWidget(CurveLabel);
    return box;
}

QChartView* TMonitorForm::BuildCurvePreview(QWidget* parent)
{
    auto* chart = new QChart();
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 0, 0, 0));
    auto* celsius = new QValueAxis(chart);
    celsius->setRange(20, 100);
    celsius->setLabelFormat("%d°");
    celsius->setTickCount(3);
    auto* percent = new QValueAxis(chart);
    percent->setRange(0, 100);
    percent->setLabelFormat("%d %");
    percent->setTickCount(3);
    chart->addAxis(celsius, Qt::AlignBottom);
    chart->addAxis(percent, Qt::AlignLeft);
    auto* line = new QLineSeries(chart);
    line->setPointsVisible(true);
    chart->addSeries(line);
    line->attachAxis(celsius);
    line->attachAxis(percent);
    CurvePreview = line;
    CurvePreviewAxis = celsius;
    auto* view = new QChartView(chart, parent);
    view->setObjectName("FanCurvePreview");
    view->setMaximumHeight(110);
    view->setMinimumWidth(200);
    chart->setParent(view);
    return view;
}

// Points as the table holds them, in row order, so a falling or unordered curve shows as such.
void TMonitorForm::DrawCurvePreview()
{
    if (!CurvePreview)
        return;
    QList<QPointF> points;
    for (int row = 0; row < CurveTable->rowCount(); ++row) {
        bool celsiusOk = false, percentOk = false;
        const QTableWidgetItem* c = CurveTable->item(row, 0);
        const QTableWidgetItem* p = CurveTable->item(row, 1);
        const int celsius = c ? c->text().trimmed().toInt(&celsiusOk) : 0;
        const int percent = p ? p->text().trimmed().toInt(&percentOk) : 0;
        if (celsiusOk && percentOk)
            points.append(QPointF(celsius, percent));
    }
    CurvePreview->replace(points);
    if (!points.isEmpty()) {
        double low = points.front().x(), high = low;
        for (const QPointF& point : points) {
            low = std::min(low, point.x());
            high = std::max(high, point.x());
        }
        CurvePreviewAxis->setRange(std::min(20.0, low - 5), std::max(100.0, high + 5));
    }
}

void TMonitorForm::SetFanCurveTable(const monitor::FanCurve& curve)
{
    const QSignalBlocker quiet(CurveTable);
    CurveTable->setRowCount(0);
    for (const monitor::FanPoint& point : curve.Points()) {
        const int row = CurveTable->rowCount();
        CurveTable->insertRow(row);
        CurveTable->setItem(row, 0, new QTableWidgetItem(QString::number(point.Celsius)));
        CurveTable->setItem(row, 1, new QTableWidgetItem(QString::number(point.Percent)));
    }
    DrawCurvePreview();
}

std::optional<monitor::FanCurve> TMonitorForm::TableCurve(std::string& error) const
{
    std::vector<monitor::WrittenPoint> points;
    for (int row = 0; row < CurveTable->rowCount(); ++row) {
        const std::string where = "row " + std::to_string(row + 1);
        int values[2] = {};
        for (int column = 0; column < 2; ++column) {
            const QTableWidgetItem* item = CurveTable->item(row, column);
            bool whole = false;
            values[column] = item ? item->text().trimmed().toInt(&whole) : 0;
            if (!whole) {
                error = where + ": " + (column == 0 ? "the temperature" : "the speed") + " is not a whole number";
                return std::nullopt;
            }
        }
        points.push_back({{values[0], values[1]}, where});
    }
    const int minimum = monitor::ReadFanSettings(common::IniFile(Services.SettingsFile.string())).MinimumPercent;
    error = monitor::CheckFanPoints(points, minimum);
    if (!error.empty())
        return std::nullopt;
    std::vector<monitor::FanPoint> plain;
    for (const monitor::WrittenPoint& point : points)
        plain.push_back(point.Point);
    return monitor::FanCurve::From(std::move(plain));
}

void TMonitorForm::StoreFanSettings(const monitor::FanCurve& curve, bool enabled)
{
    common::IniFile ini(Services.SettingsFile.string());
    monitor::FanSettings settings = monitor::ReadFanSettings(ini);
    settings.Curve = curve;
    settings.Enabled = enabled;
    monitor::WriteFanSettings(ini, settings);
}

void TMonitorForm::ApplyFanCurve()
{
    std::string error;
    auto curve = TableCurve(error);
    if (!curve) {
        const bool running = FanWorker && FanWorker->Running();
        CurveLabel->setText(QString::fromStdString("Not applied: " + error +
                                                   (running ? "; the curve before runs on." : ".")));
        return;
    }
    bool enabled = CurveCheck->isChecked();
    if (Services.Agent) {
        if (!SetAgentFan(enabled ? "curve " + curve->Text() : "auto"))
            return;
    } else if (FanWorker) {
        FanWorker->Stop();
        if (enabled && !FanWorker->Start({true, *curve, monitor::ReadFanSettings(common::IniFile(Services.SettingsFile.string())).MinimumPercent}))
            enabled = false;
    }
    StoreFanSettings(*curve, enabled);
    {
        const QSignalBlocker quiet(CurveCheck);
        CurveCheck->setChecked(enabled);
    }
    ShowFanCurveState();
}

void TMonitorForm::FanCurveTicked(bool on)
{
    if (!on) {
        if (Services.Agent && !SetAgentFan("auto"))
            return;
        if (FanWorker)
            FanWorker->Stop();
        common::IniFile ini(Services.SettingsFile.string());
        monitor::FanSettings settings = monitor::ReadFanSettings(ini);
        settings.Enabled = false;
        monitor::WriteFanSettings(ini, settings);
        ShowFanCurveState();
        return;
    }
    ApplyFanCurve();
    if (Services.Agent) {
        const QSignalBlocker quiet(CurveCheck);
        CurveCheck->setChecked(Services.Agent->FanOf(AgentCard()).starts_with("curve "));
    } else if (!FanWorker || !FanWorker->Running()) {
        const QSignalBlocker quiet(CurveCheck);
        CurveCheck->setChecked(false);  // what is ticked is what runs
    }
}

std::string TMonitorForm::AgentCard() const
{
    return Services.Agent && Picker && Picker->isEnabled() ? Picker->currentText().toStdString() : std::string();
}

bool TMonitorForm::SetAgentFan(const std::string& fan)
{
    if (std::string why = Services.Agent->SetFan(AgentCard(), fan); !why.empty()) {
        CurveLabel->setText(QString::fromStdString("Not applied: " + why + "."));
        const QSignalBlocker quiet(CurveCheck);
        CurveCheck->setChecked(Services.Agent->FanOf(AgentCard()).starts_with("curve "));
        return false;
    }
    return true;
}

void TMonitorForm::ShowAgentFanState()
{
    const std::string fan = Services.Agent->FanOf(AgentCard());
    QString text;
    if (fan.starts_with("curve "))
        text = QString::fromStdString("Fan curve running in gravik-agent: " + fan.substr(6) +
                                      " (it keeps running when this window closes).");
    else if (fan.starts_with("fixed "))
        text = QString::fromStdString("Fan held at " + fan.substr(6) + " % by gravik-agent.");
    else if (fan == "auto")
        text = "Fan curve off: the board controls the fan.";
    else
        text = "Fan curve unavailable: gravik-agent does not answer.";
    const QSignalBlocker quiet(CurveCheck);
    CurveCheck->setChecked(fan.starts_with("curve "));
    CurveLabel->setText(text);
}

void TMonitorForm::ShowFanCurveState()
{
    if (Services.Agent) {
        ShowAgentFanState();
        return;
    }
    QString text;
    if (!FanWorker) {
        text = "Fan curve unavailable: no board library.";
    } else if (std::string why = FanWorker->Unavailable(); !why.empty()) {
        text = QString::fromStdString("Fan curve unavailable: " + why + ".");
    } else if (FanWorker->Running()) {
        text = "Fan curve running (every 2 s; the fan goes back to the board when it stops).";
    } else if (!FanWorker->Refusal().empty()) {
        text = QString::fromStdString("Fan curve not started: " + FanWorker->Refusal() + ".");
    } else if (std::string held = Keeper.HeldElsewhere(*Services.Board); !held.empty()) {
        text = QString::fromStdString("Fan curve off here: " + held + ".");
    } else {
        text = "Fan curve off: the board controls the fan.";
    }
    const bool usable = FanWorker && FanWorker->Unavailable().empty();
    CurveCheck->setEnabled(usable);
    CurveTable->setEnabled(usable);
    CurveLabel->setText(text);
}

QString TMonitorForm::FanCurveStatus() const { return CurveLabel->text(); }

QString TMonitorForm::BoardText() const { return BoardLabel->text(); }

// The board in use is said in the title and above the graphs, so a simulated board never passes
// for a card.
void TMonitorForm::ShowBoard()
{
    if (!Services.Board)
        return;
    const monitor::BoardIdentity& id = Services.Board->Identity();
    if (id.Simulated()) {
        setWindowTitle(QString("%1 - %2 (simulated)").arg(Title, QString::fromStdString(id.Name)));
        BoardLabel->setText("Simulated board: these values are simulated, no graphics card is read or changed.");
        BoardLabel->setStyleSheet("QLabel { background: #fff3c4; color: #5c4400; font-weight: bold; padding: 2px 6px; }");
    } else if (id.NoCard()) {
        setWindowTitle(QString("%1 - no graphics card").arg(Title));
        BoardLabel->setText("No graphics card: the board library found none (nvgpio-info says why).");
        BoardLabel->setStyleSheet("QLabel { background: #ffd6d6; color: #6a0000; font-weight: bold; padding: 2px 6px; }");
    } else if (!id.Name.empty()) {
        setWindowTitle(QString("%1 - %2").arg(Title, QString::fromStdString(id.Name)));
        BoardLabel->setText(QString::fromStdString(
            "Board: " + id.Name + (id.Driver.empty() ? std::string() : " (" + id.Driver + ")")));
    }
}

monitor::Sample TMonitorForm::ReadSample(std::stop_token stop)
{
    monitor::Sample sample;
    sample.Time = Services.WallNow();
    sample.Mode = common::IniFile(Services.SettingsFile.string()).ReadString("Active", "ActiveMode", "");
    if (!Services.Board)
        return sample;
    auto read = [&] {
        monitor::BoardLink& board = *Services.Board;
        if (auto clocks = board.CurrentClocks()) {
            sample.CoreMHz = clocks->Core / 1e6;
            sample.MemoryMHz = clocks->Memory / 1e6;
        }
        if (auto celsius = board.Temperature())
            sample.TemperatureC = *celsius;
        if (auto percent = board.FanPercent())
            sample.FanPercent = static_cast<int>(*percent);
        const monitor::Voltages volts =
            board.ReadVoltages({stop, monitor::kBusWaitLimit, &Services.Clock});
        sample.CoreVolts = volts.Core;
        sample.MemoryVolts = volts.Memory;
        monitor::AddPowerReadings(board, sample);
    };
    if (Services.Serialise)
        Services.Serialise(read);
    else
        read();
    return sample;
}

void TMonitorForm::StartSampling()
{
    if (Reader)
        return;
    Reader = std::make_unique<monitor::Sampler>(
        [this](std::stop_token stop) { return ReadSample(stop); }, Services.Clock, HistoryData,
        [this](const monitor::Sample& sample) {
            std::string logStopped;
            {
                std::lock_guard lock(LogMutex);
                if (Log.IsOpen() && !Log.Append(sample))
                    logStopped = Log.LastError();
            }
            std::vector<monitor::Event> events = Events.ReadNew();
            QMetaObject::invokeMethod(
                this,
                [this, sample, events = std::move(events), logStopped] {
                    if (!logStopped.empty())
                        ShowLogStopped(logStopped);
                    ShowEvents(events);
                    ShowSample(sample);
                },
                Qt::QueuedConnection);
        });
    Reader->Start();
    const monitor::FanSettings settings =
        monitor::ReadFanSettings(common::IniFile(Services.SettingsFile.string()));
    if (FanWorker && settings.Enabled && !FanWorker->Running() && !FanWorker->Start(settings)) {
        const QSignalBlocker quiet(CurveCheck);
        CurveCheck->setChecked(false);  // the tick shows what runs here
    }
    ShowFanCurveState();
}

void TMonitorForm::StopSampling() { Reader.reset(); }

// However many events come at once (a log that grew by thousands of lines), only the newest that
// fit are handled, and the series is replaced in one go rather than point by point.
void TMonitorForm::AddMarkers(const std::vector<std::pair<monitor::WallTime, QString>>& markers)
{
    if (markers.empty())
        return;
    const monitor::WallTime now = Latest == monitor::WallTime{} ? Services.WallNow() : Latest;
    const qreal oldest = static_cast<qreal>(Ms(now - kKept));
    const std::size_t first = markers.size() > kMaxMarkers ? markers.size() - kMaxMarkers : 0;
    const std::size_t firstListed = markers.size() > kMaxListed ? markers.size() - kMaxListed : 0;
    QStringList listed;
    for (std::size_t i = first; i < markers.size(); ++i) {
        const qreal x = static_cast<qreal>(Ms(markers[i].first));
        if (x < oldest)
            continue;
        MarkerTimes.push_back(x);
        if (i >= firstListed)
            listed << markers[i].second;
    }
    while (MarkerTimes.size() > kMaxMarkers || (!MarkerTimes.empty() && MarkerTimes.front() < oldest))
        MarkerTimes.pop_front();
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(MarkerTimes.size()));
    for (qreal x : MarkerTimes)
        points.append(QPointF(x, 105));
    Markers->replace(points);
    EventList->addItems(listed);
    while (EventList->count() > static_cast<int>(kMaxListed))
        delete EventList->takeItem(0);
    EventList->scrollToBottom();
}

void TMonitorForm::ShowEvents(const std::vector<monitor::Event>& events)
{
    std::vector<std::pair<monitor::WallTime, QString>> markers;
    markers.reserve(events.size());
    for (const monitor::Event& event : events)
        markers.emplace_back(event.Time, EventText(event));
    AddMarkers(markers);
}

void TMonitorForm::ShowSample(const monitor::Sample& s)
{
    if (Reader == nullptr)
        HistoryData.Add(s);  // drawn without the reader thread (tests, benchmarks)
    Latest = std::max(Latest, s.Time);
    for (const auto& clock : {s.CoreMHz, s.MemoryMHz})
        if (clock)
            ClockAxisTop = std::max(ClockAxisTop, std::ceil(*clock * 1.15 / 100) * 100);
    ShowReadouts(s);
    for (const auto& watts : {s.PowerWatts, s.PowerLimitWatts})
        if (watts)
            PowerAxisTop = std::max(PowerAxisTop, std::ceil(*watts * 1.15 / 50) * 50);
    if (!s.Mode.empty() && s.Mode != LastMode) {
        if (!LastMode.empty())
            AddMarkers({{s.Time, EventText({s.Time, monitor::kEventMode, s.Mode})}});
        LastMode = s.Mode;
    }
    // The graphs hold only the range shown, redrawn in one go: every sample for the short ranges,
    // every sixth for 30 minutes, where one pixel is more than a sample anyway.
    if (!isVisible()) {
        GraphsBehind = true;
    } else if (++SamplesSinceRedraw >= std::max(1, Range / 5)) {
        RedrawFromHistory();
    }
    emit SampleShown();
}

void TMonitorForm::ShowReadouts(const monitor::Sample& s)
{
    QString clocks = "Core " + Reading(s.CoreMHz, 0, " MHz") + "\nMemory " + Reading(s.MemoryMHz, 0, " MHz");
    if (Services.MemoryShownDoubled) {
        const std::optional<double> doubled = s.MemoryMHz ? std::optional(2 * *s.MemoryMHz) : std::nullopt;
        clocks += "\n\nGravik and Volbrin show the memory clock doubled: " + Reading(doubled, 0, " MHz");
    }
    ClockReadout->setText(clocks);
    ThermalReadout->setText("Temperature " + Reading(s.TemperatureC, 0, " °C") + "\nFan " +
                            Reading(s.FanPercent, 0, " %"));
    VoltageReadout->setText("Core " + Reading(s.CoreVolts, 3, " V") + "\nMemory " +
                            Reading(s.MemoryVolts, 3, " V"));
    PowerReadout->setText("Draw " + Reading(s.PowerWatts, 1, " W") + "\nLimit " + Reading(s.PowerLimitWatts, 1, " W") +
                          "\nOffset " + Reading(s.OffsetMillivolts, 0, " mV"));
}

void TMonitorForm::UpdateAxes()
{
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(Ms(Latest));
    const QDateTime start = end.addSecs(-60LL * Range);
    for (QDateTimeAxis* axis : TimeAxes)
        axis->setRange(start, end);
    // Clocks: from zero to a little above the highest clock seen. Wider labels move the plot area.
    if (auto* axis = qobject_cast<QValueAxis*>(Charts[0]->axes(Qt::Vertical).value(0));
        axis && axis->max() != ClockAxisTop) {
        axis->setRange(0, ClockAxisTop);
        AlignTimeAxes();
    }
    if (auto* axis = qobject_cast<QValueAxis*>(PowerChart->axes(Qt::Vertical).value(0));
        axis && axis->max() != PowerAxisTop) {
        axis->setRange(0, PowerAxisTop);
        AlignTimeAxes();
    }
}

// Each graph's value labels and legend take their own width; the margins of the narrower ones
// grow by the difference. The graphs are equally wide (one column), so equal gutters mean equal x.
void TMonitorForm::AlignTimeAxes()
{
    if (!isVisible())
        return;  // aligned when shown
    std::vector<QChart*> shown;
    for (QChart* chart : Charts)
        if (!qobject_cast<QWidget*>(chart->parent())->isHidden())
            shown.push_back(chart);
    auto layOut = [](QChart* chart, const QMargins& margins) {
        chart->setMargins(margins);
        if (QGraphicsLayout* layout = chart->layout())
            layout->activate();
    };
    std::vector<std::pair<qreal, qreal>> gutters;
    qreal widestLeft = 0, widestRight = 0;
    for (QChart* chart : shown) {
        layOut(chart, kChartMargins);
        const QRectF area = chart->plotArea();
        gutters.emplace_back(area.left(), chart->size().width() - area.right());
        widestLeft = std::max(widestLeft, gutters.back().first);
        widestRight = std::max(widestRight, gutters.back().second);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        QMargins margins = kChartMargins;
        margins.setLeft(margins.left() + qRound(widestLeft - gutters[i].first));
        margins.setRight(margins.right() + qRound(widestRight - gutters[i].second));
        layOut(shown[i], margins);
    }
}

void TMonitorForm::RedrawFromHistory()
{
    GraphsBehind = false;
    SamplesSinceRedraw = 0;
    std::map<QString, QList<QPointF>> points;
    auto add = [&](const QString& name, const monitor::Sample& s, auto value) {
        if (value)
            points[name].append(QPointF(static_cast<qreal>(Ms(s.Time)), static_cast<qreal>(*value)));
    };
    for (const monitor::Sample& s : HistoryData.Since(Latest - std::chrono::minutes(Range))) {
        add(CoreSeries, s, s.CoreMHz);
        add(MemorySeries, s, s.MemoryMHz);
        add(TemperatureSeries, s, s.TemperatureC);
        add(FanSeries, s, s.FanPercent);
        add(CoreVoltSeries, s, s.CoreVolts);
        add(MemoryVoltSeries, s, s.MemoryVolts);
        add(PowerSeries, s, s.PowerWatts);
        add(PowerLimitSeries, s, s.PowerLimitWatts);
    }
    for (const QString& name : {CoreSeries, MemorySeries, TemperatureSeries, FanSeries, CoreVoltSeries,
                                MemoryVoltSeries, PowerSeries, PowerLimitSeries})
        SeriesByName.at(name)->replace(points[name]);
    if (VoltageView->isHidden() && (!points[CoreVoltSeries].isEmpty() || !points[MemoryVoltSeries].isEmpty())) {
        VoltageView->setVisible(true);
        VoltageReadout->setVisible(true);
        layout()->activate();  // the graphs take their new heights now, before they are aligned
        AlignTimeAxes();
    }
    UpdateAxes();
}

void TMonitorForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (GraphsBehind)
        RedrawFromHistory();
    AlignTimeAxes();
}

void TMonitorForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AlignTimeAxes();
}

void TMonitorForm::SetRangeMinutes(int minutes)
{
    Range = minutes;
    const int index = RangeBox->findData(minutes);
    if (index >= 0 && RangeBox->currentIndex() != index)
        RangeBox->setCurrentIndex(index);
    RedrawFromHistory();
}

std::string TMonitorForm::LogToFile(const std::filesystem::path& file)
{
    std::lock_guard lock(LogMutex);
    std::string error = Log.Open(file);
    LogLabel->setText(error.empty() ? QString::fromStdString("Logging to " + file.string())
                                    : QString::fromStdString(error));
    LogButton->setText(error.empty() ? "Stop logging" : "Log to file…");
    return error;
}

void TMonitorForm::StopLogging()
{
    std::lock_guard lock(LogMutex);
    Log.Close();
    if (LogLabel) {
        LogLabel->clear();
        LogButton->setText("Log to file…");
    }
}

void TMonitorForm::ShowLogStopped(const std::string& why)
{
    LogLabel->setText(QString::fromStdString("Logging stopped: " + why));
    LogButton->setText("Log to file…");
}

QString TMonitorForm::LogState() const { return LogLabel->text(); }

void TMonitorForm::LogToFileClick()
{
    {
        std::lock_guard lock(LogMutex);
        if (Log.IsOpen()) {
            Log.Close();
            LogLabel->clear();
            LogButton->setText("Log to file…");
            return;
        }
    }
    // The program folder is read-only once installed: the dialog starts where the user may write.
    auto file = Services.Dialogs.SaveFileName({"CSV files(*.csv)|*.csv", "csv",
                                               platform::HomeFolder(platform::ProcessEnvironment()).string(),
                                               "Log to file"});
    if (file)
        LogToFile(*file);
}

QXYSeries* TMonitorForm::Series(const QString& name) const
{
    auto found = SeriesByName.find(name);
    return found == SeriesByName.end() ? nullptr : found->second;
}

int TMonitorForm::MarkerCount() const { return Markers->count(); }

void TMonitorForm::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the host decides when sampling ends.
    event->accept();
}

QWidget* TMonitorForm::BuildPowerPanel()
{
    auto* box = new QWidget(this);
    auto* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Power limit (W):", box), 0, 0);
    PowerLimitBox = new QDoubleSpinBox(box);
    PowerLimitBox->setObjectName("PowerLimitBox");
    PowerLimitBox->setDecimals(1);
    layout->addWidget(PowerLimitBox, 0, 1);
    PowerRangeLabel = new QLabel(box);
    PowerRangeLabel->setObjectName("PowerRangeLabel");
    layout->addWidget(PowerRangeLabel, 1, 0, 1, 2);
    layout->addWidget(new QLabel("Voltage offset (mV):", box), 2, 0);
    OffsetBox = new QSpinBox(box);
    OffsetBox->setObjectName("OffsetBox");
    layout->addWidget(OffsetBox, 2, 1);
    OffsetRangeLabel = new QLabel(box);
    OffsetRangeLabel->setObjectName("OffsetRangeLabel");
    layout->addWidget(OffsetRangeLabel, 3, 0, 1, 2);
    PowerApply = new QPushButton("Apply", box);
    PowerApply->setObjectName("PowerApply");
    connect(PowerApply, &QPushButton::clicked, this,
            [this] { ApplyPowerSettings(PowerLimitBox->value(), OffsetBox->value()); });
    layout->addWidget(PowerApply, 4, 1);
    PowerStatusLabel = new QLabel(box);
    PowerStatusLabel->setObjectName("PowerStatusLabel");
    PowerStatusLabel->setWordWrap(true);
    layout->addWidget(PowerStatusLabel, 5, 0, 1, 2);
    layout->setRowStretch(6, 1);
    ShowPowerRanges();
    return box;
}

void TMonitorForm::ShowPowerRanges()
{
    std::optional<monitor::PowerLimitRange> limit;
    std::optional<monitor::OffsetRange> offset;
    if (Services.Board) {
        auto read = [&] {
            limit = monitor::ReadPowerLimit(*Services.Board);
            offset = monitor::ReadOffset(*Services.Board);
        };
        if (Services.Serialise)
            Services.Serialise(read);
        else
            read();
    }
    auto watts = [](uint32_t mw) { return QString::number(mw / 1000.0, 'g', 6) + " W"; };
    PowerLimitBox->setEnabled(limit.has_value());
    if (limit) {
        PowerLimitBox->setRange(limit->MinimumMw / 1000.0, limit->MaximumMw / 1000.0);
        PowerLimitBox->setValue(limit->CurrentMw / 1000.0);
        PowerRangeLabel->setText("minimum " + watts(limit->MinimumMw) + ", default " + watts(limit->DefaultMw) +
                                 ", maximum " + watts(limit->MaximumMw));
    } else {
        PowerRangeLabel->setText("The board has no power limit to set.");
    }
    OffsetBox->setEnabled(offset.has_value());
    if (offset) {
        OffsetBox->setRange(offset->MinimumMv, offset->MaximumMv);
        OffsetBox->setValue(offset->CurrentMv);
        OffsetRangeLabel->setText(QString("from %1 to %2 mV (negative is an undervolt)")
                                      .arg(offset->MinimumMv)
                                      .arg(offset->MaximumMv));
    } else {
        OffsetRangeLabel->setText("The board has no voltage offset to set.");
    }
    PowerApply->setEnabled(limit.has_value() || offset.has_value());
}

void TMonitorForm::ApplyPowerSettings(double watts, int millivolts)
{
    if (!Services.Board || PowerApplyRunning())
        return;
    if (PowerWorker.joinable())
        PowerWorker.join();
    PowerBusy = true;
    PowerApply->setEnabled(false);
    PowerStatusLabel->setText("Trying the new settings…");
    const auto milliwatts = static_cast<int64_t>(std::llround(watts * 1000));
    PowerWorker = std::jthread([this, milliwatts, millivolts] {
        std::string said;
        auto work = [&] {
            const monitor::BoardLink& board = *Services.Board;
            auto limit = monitor::ReadPowerLimit(board);
            auto offset = monitor::ReadOffset(board);
            if (limit && limit->CurrentMw != milliwatts)
                said += monitor::ApplySetting(board, Services.Clock, monitor::Setting::PowerLimit, milliwatts).Text;
            if (offset && offset->CurrentMv != millivolts)
                said += (said.empty() ? "" : " ") +
                        monitor::ApplySetting(board, Services.Clock, monitor::Setting::Offset, millivolts).Text;
        };
        if (Services.Serialise)
            Services.Serialise(work);
        else
            work();
        if (said.empty())
            said = "Nothing to change: the board has these settings.";
        QMetaObject::invokeMethod(
            this,
            [this, said] {
                PowerStatusLabel->setText(QString::fromStdString(said));
                PowerBusy = false;
                ShowPowerRanges();
                emit PowerSettingsApplied();
            },
            Qt::QueuedConnection);
    });
}

QString TMonitorForm::PowerStatus() const { return PowerStatusLabel->text(); }

bool TMonitorForm::PowerApplyRunning() const { return PowerBusy; }

