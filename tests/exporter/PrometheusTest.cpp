// The exporter as a program: scraped by the real Prometheus server, its exposition and the
// shipped alert rules checked by promtool, and on a recorded card replayed by umockdev.
#include "Processes.h"

#include "platform_os/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using exporter_tests::Finished;
using exporter_tests::HttpGet;
using exporter_tests::RunProgram;
using exporter_tests::Started;
using testing::HasSubstr;

const std::string Exporter = std::string(GVK_DIST_DIR) + "/gravik-exporter";
const std::string BoardCompanion = std::string(GVK_DIST_DIR) + "/nvgpio-sim";

class ExporterProgram : public testing::Test {
protected:
    std::vector<std::string> SimEnvironment() const
    {
        return {"NVGPIO_BACKEND=sim", "NVGPIO_STATE=" + (Folder.path() / "state.ini").string()};
    }

    // Starts the exporter on a free loopback port and returns the port it names.
    int StartExporter(std::vector<std::string> prefix, const std::vector<std::string>& environment)
    {
        prefix.insert(prefix.end(), {Exporter, "--web.listen-address=127.0.0.1:0",
                                     "--helper.run-folder=" + (Folder.path() / "helper-run").string()});
        exporter_ = std::make_unique<Started>(prefix, environment, Folder.path() / "exporter.err");
        const std::string line = exporter_->AwaitLine("/metrics");
        const auto colon = line.rfind(':'), slash = line.rfind('/');
        if (line.empty() || colon == std::string::npos || slash < colon) {
            ADD_FAILURE() << "the exporter named no address; it said: " << exporter_->Errors();
            return -1;
        }
        return std::stoi(line.substr(colon + 1, slash - colon - 1));
    }

    Finished CheckMetrics(const std::string& exposition)
    {
        const fs::path file = Folder.Write("exposition.txt", exposition);
        return RunProgram({"promtool", "check", "metrics"}, {}, file);
    }

    testing_support::TempFolder Folder;
    std::unique_ptr<Started> exporter_;
};

// The value of a one-sample instant query, or empty (with what Prometheus said in `said`).
std::string QueryValue(int port, const std::string& query, std::string& said)
{
    std::string error;
    const std::string body = HttpGet(port, "/api/v1/query?query=" + query, &error);
    said = body.empty() ? error : body;
    const QJsonArray result =
        QJsonDocument::fromJson(QByteArray::fromStdString(body)).object()["data"].toObject()["result"].toArray();
    if (result.size() != 1) return {};
    return result[0].toObject()["value"].toArray()[1].toString().toStdString();
}

// Asks until the query gives `wanted`, or something other than `old` and nothing; a last guard
// ends the wait with the last answer.
std::string AwaitValue(int port, const std::string& query, const std::string& old, std::string& said)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::string value;
    while (std::chrono::steady_clock::now() < giveUp) {
        value = QueryValue(port, query, said);
        if (!value.empty() && value != old) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return value;
}

TEST_F(ExporterProgram, PrometheusScrapesTheBoardsTemperatureAndItsChange)
{
    const auto env = SimEnvironment();
    ASSERT_EQ(RunProgram({BoardCompanion, "set-temp", "55"}, env).ExitCode, 0);
    const int exporterPort = StartExporter({}, env);
    ASSERT_GT(exporterPort, 0);

    const int prometheusPort = exporter_tests::FreeLoopbackPort();
    const fs::path config = Folder.Write("prometheus.yml", "global:\n  scrape_interval: 1s\n"
                                                           "scrape_configs:\n  - job_name: gravik\n"
                                                           "    static_configs:\n      - targets: ['127.0.0.1:" +
                                                               std::to_string(exporterPort) + "']\n");
    Started prometheus({"prometheus", "--config.file=" + config.string(),
                        "--storage.tsdb.path=" + (Folder.path() / "tsdb").string(),
                        "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                       {}, Folder.path() / "prometheus.err");

    std::string said;
    const std::string query = "gravik_temperature_celsius%7Bjob%3D%22gravik%22%2Cbackend%3D%22sim%22%7D";
    EXPECT_EQ(AwaitValue(prometheusPort, query, "", said), "55")
        << "Prometheus said: " << said << "\nits log: " << prometheus.Errors();

    ASSERT_EQ(RunProgram({BoardCompanion, "set-temp", "72"}, env).ExitCode, 0);
    EXPECT_EQ(AwaitValue(prometheusPort, query, "55", said), "72") << "Prometheus said: " << said;
    EXPECT_EQ(QueryValue(prometheusPort, "up%7Bjob%3D%22gravik%22%7D", said), "1") << said;

    EXPECT_EQ(prometheus.Stop(), 0) << prometheus.Errors();
    EXPECT_EQ(exporter_->Stop(), 0) << "the exporter did not end cleanly on SIGTERM: " << exporter_->Errors();
}

TEST_F(ExporterProgram, ItsExpositionPassesPromtoolAndTheLandingPageLinksIt)
{
    const int port = StartExporter({}, SimEnvironment());
    ASSERT_GT(port, 0);
    std::string error;
    const std::string exposition = HttpGet(port, "/metrics", &error);
    ASSERT_THAT(exposition, HasSubstr("gravik_board_info{")) << error;
    const Finished check = CheckMetrics(exposition);
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
    EXPECT_EQ(check.Out + check.Err, "") << "promtool found problems";
    EXPECT_THAT(HttpGet(port, "/"), HasSubstr("href=\"/metrics\""));
}

TEST_F(ExporterProgram, OnARecordedCardReplayedByUmockdev)
{
    const std::string recording = std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/rdna2.umockdev";
    fs::create_directories(Folder.path() / "runtime");
    const int port = StartExporter({"umockdev-run", "-d", recording, "--"},
                                   {"NVGPIO_BACKEND=hardware", "XDG_RUNTIME_DIR=" + (Folder.path() / "runtime").string(),
                                    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"});
    ASSERT_GT(port, 0);
    std::string error;
    const std::string exposition = HttpGet(port, "/metrics", &error);
    const std::string labels = R"({slot="0000:0b:00.0",name="card1",driver="amdgpu",backend="hardware"})";
    EXPECT_THAT(exposition, HasSubstr("gravik_temperature_celsius" + labels + " 44\n")) << error;
    EXPECT_THAT(exposition, HasSubstr("gravik_core_clock_hertz" + labels + " 2044000000\n"));
    EXPECT_THAT(exposition, HasSubstr("gravik_card_up" + labels + " 1\n"));
    const Finished check = CheckMetrics(exposition);
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
    EXPECT_EQ(exporter_->Stop(), 0) << exporter_->Errors();
}

TEST(AlertRules, PassPromtoolsCheckAndFireOnTheirCases)
{
    const Finished check =
        RunProgram({"promtool", "check", "rules", std::string(GVK_SOURCE_DIR) + "/packaging/exporter/gravik-rules.yml"});
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
    EXPECT_THAT(check.Out, HasSubstr("SUCCESS: 4 rules found"));
    const Finished test =
        RunProgram({"promtool", "test", "rules", std::string(GVK_SOURCE_DIR) + "/tests/exporter/rules-test.yml"});
    EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
}

}  // namespace
