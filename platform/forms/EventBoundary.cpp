#include "EventBoundary.h"

#include <exception>
#include <string>

namespace platform {

namespace {

// Text for an exception that carries none of its own.
constexpr const char* UnknownException = "Unknown exception";

void Show(Dialogs& dialogs, const std::string& text) noexcept
{
    // A failing error box must not end the program either.
    try {
        dialogs.ShowError(text);
    } catch (...) {
    }
}

}  // namespace

bool RunHandler(Dialogs& dialogs, const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        Show(dialogs, error.what());
    } catch (...) {
        Show(dialogs, UnknownException);
    }
    return false;
}

}  // namespace platform
