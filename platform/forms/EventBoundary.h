// The event boundary: an exception escaping an event handler is shown in the application's
// error box and the program goes on, as the form library does.
#pragma once

#include "Dialogs.h"

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform {

// Runs `handler`; any exception leaving it is shown with `dialogs.ShowError` and swallowed.
// Returns whether the handler ended normally.
bool RunHandler(Dialogs& dialogs, const std::function<void()>& handler) noexcept;

namespace detail {

// Calls `handler` with the longest leading part of `arguments` it accepts, as a signal
// connection does (a signal may carry more arguments than its handler takes).
template <std::size_t Count, class Handler, class Arguments>
void CallWithLeading(Handler& handler, Arguments& arguments)
{
    constexpr bool accepts = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::is_invocable_v<Handler&, std::tuple_element_t<I, Arguments>...>;
    }(std::make_index_sequence<Count>{});
    if constexpr (accepts) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            handler(std::get<I>(std::move(arguments))...);
        }(std::make_index_sequence<Count>{});
    } else {
        static_assert(Count > 0, "the handler takes none of the arguments");
        CallWithLeading<Count - 1>(handler, arguments);
    }
}

}  // namespace detail

// Wraps a handler for connecting to a signal: the wrapper takes the signal's arguments, passes
// on those the handler takes, and runs it through RunHandler.
template <class Handler>
auto Guarded(Dialogs& dialogs, Handler handler)
{
    return [&dialogs, handler = std::move(handler)](auto&&... arguments) mutable {
        RunHandler(dialogs, [&] {
            auto forwarded = std::forward_as_tuple(std::forward<decltype(arguments)>(arguments)...);
            detail::CallWithLeading<sizeof...(arguments)>(handler, forwarded);
        });
    };
}

}  // namespace platform
