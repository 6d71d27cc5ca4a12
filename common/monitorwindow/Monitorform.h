// The Monitor window: live graphs of the clocks, temperature, fan and regulator voltages over the
// last 1, 5 or 30 minutes, with markers where a mode changed, a test ran or the thermal modes
// stepped in; the CSV log; and the fan curve editor. One reader thread samples the board once a
// second; the window only draws what it hands over.
#pragma once

#include "common/monitor/BoardLink.h"
#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "FanAgent.h"
#include "common/monitor/Sample.h"
#include "common/monitor/Sampler.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/Clock.h"

#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <thread>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QChart;
class QChartView;
class QDateTimeAxis;
class QScatterSeries;
class QValueAxis;
class QXYSeries;

struct MonitorServices {
    monitor::BoardLink* Board = nullptr;  // null: the library could not be loaded
    platform::Clock& Clock;
    platform::Dialogs& Dialogs;
    std::filesystem::path SettingsFile;
    monitor::BoardSerialiser Serialise = {};  // the host utility's board lock, if any
    std::filesystem::path EventLog = monitor::EventLogPath();
    std::function<monitor::WallTime()> WallNow = [] { return std::chrono::system_clock::now(); };
    // The utilities show the memory clock doubled (a board outside their supported list): the
    // Monitor, which shows it as the board runs it, says so beside the clocks.
    bool MemoryShownDoubled = false;
    // The per-user agent, which runs the curve beyond this window; null: the window runs it.
    std::shared_ptr<monitor::FanAgent> Agent = {};
};

class TMonitorForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* Title = "Monitor";
    static constexpr int RangeChoices[] = {1, 5, 30};
    // Markers kept (the newest; more would only cover the graph) and events listed below it.
    static constexpr std::size_t kMaxMarkers = 500;
    static constexpr std::size_t kMaxListed = 200;

    explicit TMonitorForm(MonitorServices services, QWidget* parent = nullptr);
    ~TMonitorForm() override;

    // Starts the reader thread (and the fan curve when the settings have it on).
    void StartSampling();
    void StopSampling();

    void SetRangeMinutes(int minutes);
    int RangeMinutes() const { return Range; }
    // "Log to file…" with the file already chosen. Error text, or empty.
    std::string LogToFile(const std::filesystem::path& file);
    void StopLogging();
    // Applies the table and the check box: the curve is checked, stored in [Fan] and runs (or
    // stops). A curve that fails its check is neither stored nor run; the status names the row.
    void ApplyFanCurve();
    // The curve drawn beside the table, point by point (°C, %).
    QXYSeries* FanCurvePreview() const { return CurvePreview; }
    QString BoardText() const;
    void SetFanCurveTable(const monitor::FanCurve& curve);

    // What the graphs hold, for tests and benchmarks.
    QXYSeries* Series(const QString& name) const;
    int MarkerCount() const;
    QString FanCurveStatus() const;
    // What the window says about the CSV log: where it goes, or why it stopped.
    QString LogState() const;
    QCheckBox* FanCurveCheck() const { return CurveCheck; }
    QComboBox* CardPicker() const { return Picker; }
    const monitor::SampleHistory& History() const { return HistoryData; }
    // Draws a sample as if the reader thread had handed it over.
    void ShowSample(const monitor::Sample& sample);
    void ShowEvents(const std::vector<monitor::Event>& events);
    // Apply of the power panel: each value that differs from the board's is tried (with the
    // library's own test where it has one) and kept when it passes, off the user-interface thread.
    void ApplyPowerSettings(double watts, int millivolts);
    QString PowerStatus() const;
    bool PowerApplyRunning() const;

signals:
    void SampleShown();
    void PowerSettingsApplied();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildCharts();
    QWidget* BuildControls();
    QWidget* BuildFanCurve();
    QChartView* BuildCurvePreview(QWidget* parent);
    QWidget* BuildPowerPanel();
    // The limit's and the offset's ranges and values from the board, into the panel.
    void ShowPowerRanges();
    QChartView* AddChart(const QString& title, const QStringList& series, double low, double high);
    void AddMarkers(const std::vector<std::pair<monitor::WallTime, QString>>& markers);
    void UpdateAxes();
    // The graphs' plot areas share their left and right edges, so one time sits at one x in all.
    void AlignTimeAxes();
    void ShowReadouts(const monitor::Sample& sample);
    // A hidden window draws nothing; showing it again fills the graphs from the history at once.
    void RedrawFromHistory();
    monitor::Sample ReadSample(std::stop_token stop);
    void LogToFileClick();
    void ShowLogStopped(const std::string& why);
    std::optional<monitor::FanCurve> TableCurve(std::string& error) const;
    void ShowFanCurveState();
    // The tick acts at once: on runs the table's curve (or says why not and unticks), off gives
    // the fan back.
    void FanCurveTicked(bool on);
    void StoreFanSettings(const monitor::FanCurve& curve, bool enabled);
    void DrawCurvePreview();
    void ShowBoard();
    // The curve through the agent; the card is the picker's.
    std::string AgentCard() const;
    bool SetAgentFan(const std::string& fan);
    void ShowAgentFanState();

    MonitorServices Services;
    monitor::SampleHistory HistoryData;
    std::unique_ptr<monitor::Sampler> Reader;
    monitor::EventFollower Events;
    monitor::CsvLog Log;
    std::mutex LogMutex;
    monitor::FanKeeper Keeper;
    std::unique_ptr<monitor::FanCurveWorker> FanWorker;
    std::string LastMode;
    int Range = 5;
    monitor::WallTime Latest{};
    double ClockAxisTop = 100;
    bool GraphsBehind = false;
    int SamplesSinceRedraw = 0;

    std::map<QString, QXYSeries*> SeriesByName;
    std::vector<QChart*> Charts;
    std::vector<QDateTimeAxis*> TimeAxes;
    QScatterSeries* Markers = nullptr;
    std::deque<qreal> MarkerTimes;  // x of each marker, oldest first
    QChartView* VoltageView = nullptr;
    // The current values beside each graph, in the order of the graphs.
    QLabel* ClockReadout = nullptr;
    QLabel* ThermalReadout = nullptr;
    QLabel* VoltageReadout = nullptr;
    QLabel* PowerReadout = nullptr;
    QComboBox* RangeBox = nullptr;
    QPushButton* LogButton = nullptr;
    QLabel* LogLabel = nullptr;
    QListWidget* EventList = nullptr;
    QCheckBox* CurveCheck = nullptr;
    QChart* PowerChart = nullptr;
    double PowerAxisTop = 100;
    QDoubleSpinBox* PowerLimitBox = nullptr;
    QSpinBox* OffsetBox = nullptr;
    QLabel* PowerRangeLabel = nullptr;
    QLabel* OffsetRangeLabel = nullptr;
    QPushButton* PowerApply = nullptr;
    QLabel* PowerStatusLabel = nullptr;
    std::jthread PowerWorker;
    std::atomic<bool> PowerBusy{false};
    QComboBox* Picker = nullptr;
    QTableWidget* CurveTable = nullptr;
    QLabel* CurveLabel = nullptr;
    QXYSeries* CurvePreview = nullptr;
    QValueAxis* CurvePreviewAxis = nullptr;
    QLabel* BoardLabel = nullptr;
};
