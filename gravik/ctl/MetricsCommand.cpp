#include "MetricsCommand.h"

#include "AllBoards.h"
#include "CardMetrics.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace gravikctl {

namespace {

const char* const kTextfileName = "gravik.prom";

}  // namespace

bool WriteFileAtomically(const std::string& file, const std::string& text, std::string& error)
{
    const std::filesystem::path target(file);
    // node_exporter reads only *.prom files: the temporary one is not picked up half written.
    const std::filesystem::path temporary =
        target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        error = target.string() + ": " + std::strerror(saved);
        ::unlink(temporary.c_str());
    }
    return ok;
}

int Metrics(const std::vector<std::string>& args, const CtlContext& context)
{
    std::string folder;
    if (args.size() == 3 && args[1] == "--textfile") folder = args[2];
    else if (args.size() != 1) {
        context.Err << "gravik-ctl: metrics takes only --textfile DIR (see gravik-ctl --help)\n";
        return kExitUsage;
    }
    auto boards = nvgpio::OpenAllBoards(nvgpio::hw::CurrentBackendChoice(), nvgpio::hw::Sysfs("/"));
    const std::string text = gravik::exporter::ScrapeBoards(boards, gravik::exporter::ScrapeSetup{});
    if (folder.empty()) {
        context.Out << text;
        return kExitOk;
    }
    std::string error;
    if (!WriteFileAtomically((std::filesystem::path(folder) / kTextfileName).string(), text, error)) {
        context.Err << "gravik-ctl: cannot write the metrics: " << error << "\n";
        return kExitFile;
    }
    return kExitOk;
}

}  // namespace gravikctl
