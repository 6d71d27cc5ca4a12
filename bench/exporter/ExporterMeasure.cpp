// Figures for the exporter, each against a baseline measured in the same run:
//   scrape ROOT N        processor time of one scrape of every card under the device tree ROOT
//                        (averaged over N), next to one `gravik-ctl status --json` of the
//                        program folder (its whole process, averaged over N)
//   load PORT            scrapes per second the exporter at 127.0.0.1:PORT sustains before the
//                        median latency doubles: steady request rates, doubled step by step
#include "CardMetrics.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

int Scrape(const std::string& root, int count)
{
    auto boards = nvgpio::OpenAllBoards({nvgpio::hw::BackendKind::Hardware, ""}, nvgpio::hw::Sysfs(root));
    gravik::exporter::ScrapeSetup setup;
    std::size_t bytes = gravik::exporter::ScrapeBoards(boards, setup).size();  // warm
    const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < count; ++i) bytes += gravik::exporter::ScrapeBoards(boards, setup).size();
    const double scrape = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start) / count;

    const std::string status = std::string(GVK_DIST_DIR) + "/gravik-ctl status --json >/dev/null";
    const double before = ChildrenCpuSeconds();
    for (int i = 0; i < count; ++i)
        if (std::system(status.c_str()) != 0) return 1;
    const double ctl = (ChildrenCpuSeconds() - before) / count;
    std::printf("cards=%zu scrape_cpu_ms=%.3f status_json_cpu_ms=%.3f ratio=%.4f (bytes %zu)\n", boards.size(),
                scrape * 1e3, ctl * 1e3, scrape / ctl, bytes / (count + 1));
    return 0;
}

// Median latency of requests sent at `rate` per second for `seconds`, from as many threads as
// the rate needs so that a slow answer does not hold the next request back.
double MedianAtRate(int port, double rate, double seconds, int& failed)
{
    using Clock = std::chrono::steady_clock;
    const int threads = std::max(1, std::min(64, static_cast<int>(rate / 20) + 1));
    const auto start = Clock::now();
    const int total = static_cast<int>(rate * seconds);
    std::vector<std::vector<double>> latencies(threads);
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int i = t; i < total; i += threads) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(i / rate));
                const auto sent = Clock::now();
                auto answer = client.Get("/metrics");
                if (!answer || answer->status != 200) ++failures[t];
                latencies[t].push_back(std::chrono::duration<double>(Clock::now() - sent).count());
            }
        });
    for (auto& sender : senders) sender.join();
    std::vector<double> all;
    for (auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    failed = 0;
    for (int f : failures) failed += f;
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    return all[all.size() / 2];
}

int Load(int port)
{
    int failed = 0;
    const double baseline = MedianAtRate(port, 2, 5, failed);
    std::printf("rate=2/s median_ms=%.3f (baseline)\n", baseline * 1e3);
    double sustained = 2;
    for (double rate = 4; rate <= 20000; rate *= 2) {
        const double median = MedianAtRate(port, rate, 4, failed);
        std::printf("rate=%.0f/s median_ms=%.3f failed=%d\n", rate, median * 1e3, failed);
        if (median >= 2 * baseline || failed > 0) break;
        sustained = rate;
    }
    std::printf("sustained_rate=%.0f/s (the last rate whose median latency stayed below twice the baseline)\n",
                sustained);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "scrape") return Scrape(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 2 && args[0] == "load") return Load(std::atoi(args[1].c_str()));
    std::fprintf(stderr, "usage: exporter_measure scrape ROOT N | load PORT\n");
    return 2;
}
