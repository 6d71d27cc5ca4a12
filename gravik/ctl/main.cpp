// gravik-ctl: see GravikCtl.h.
#include "GravikCtl.h"

#include "platform/os/Paths.h"

#include <csignal>
#include <iostream>

namespace {

std::atomic<bool> Interrupted{false};

extern "C" void OnSignal(int) { Interrupted = true; }

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::cout << gravikctl::HelpText();
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << "gravik-ctl " << GVK_VERSION << '\n';
        return 0;
    }
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const gravikctl::CtlContext context{platform::ProgramFolder(), std::cout, std::cerr, Interrupted};
    return gravikctl::RunCtl(arguments, context);
}
