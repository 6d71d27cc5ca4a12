// gravik-exporter: every card's metrics for Prometheus, over HTTP from cpp-httplib. A scrape
// reads the cards at that moment; scrapes are served one at a time, since a card's files and the
// simulated board are read in sequence anyway.
#include "CardMetrics.h"
#include "ExporterOptions.h"

#include <httplib.h>

#include <csignal>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

#ifndef GVK_VERSION
#define GVK_VERSION "0"
#endif

namespace {

using namespace gravik::exporter;

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

const char* const kLandingPage =
    "<html><head><title>Gravik exporter</title></head><body><h1>Gravik exporter</h1>"
    "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

int Serve(const ExporterOptions& options)
{
    // Blocked before any thread starts, so only the waiter below ever takes them.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto boards = nvgpio::OpenAllBoards(nvgpio::hw::CurrentBackendChoice(), nvgpio::hw::Sysfs("/"));
    const ScrapeSetup setup{options.HelperRunFolder};
    std::mutex scrapeMutex;

    httplib::Server server;
    server.Get("/metrics", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(scrapeMutex);
        response.set_content(ScrapeBoards(boards, setup), kContentType);
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kLandingPage, "text/html; charset=utf-8");
    });
    // Port 0 takes any free port; the line below names it.
    int port = options.Port;
    if (port == 0) port = server.bind_to_any_port(options.Host);
    if (port <= 0 || (options.Port != 0 && !server.bind_to_port(options.Host, port))) {
        std::cerr << "gravik-exporter: cannot listen on " << options.Host << ":" << options.Port
                  << " (in use, or not an address of this machine)\n";
        return 1;
    }
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.stop();
    });
    std::cerr << "gravik-exporter: serving " << boards.size() << (boards.size() == 1 ? " board" : " boards")
              << " at http://" << options.Host << ":" << port << "/metrics" << std::endl;
    const bool served = server.listen_after_bind();
    // Ended by something else than a signal: wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "gravik-exporter";
    const ParsedOptions parsed = ParseExporterOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Options) {
        std::cerr << "gravik-exporter: " << parsed.Error << "\n" << ExporterUsage(program);
        return 2;
    }
    if (parsed.Options->Help) {
        std::cout << ExporterUsage(program);
        return 0;
    }
    if (parsed.Options->Version) {
        std::cout << "gravik-exporter " << GVK_VERSION << "\n";
        return 0;
    }
    try {
        return Serve(*parsed.Options);
    } catch (const std::exception& error) {
        std::cerr << "gravik-exporter: " << error.what() << "\n";
        return 1;
    }
}
