// Running a piece of work on the user-interface thread and handing its result back.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>

namespace platform {

// The work was not run: its caller was asked to stop first, or the application went away.
class UiCallDropped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// What the waiting caller and the queued call share.
template <class Result>
struct UiCall {
    enum class Stage { Queued, Running, Done };
    std::mutex Mutex;
    std::condition_variable_any Changed;
    Stage Now = Stage::Queued;
    bool Dropped = false;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> Value{};
    std::exception_ptr Error;

    // The UI thread takes the call unless the caller has already given up on it.
    bool Start()
    {
        std::lock_guard lock(Mutex);
        if (Dropped)
            return false;
        Now = Stage::Running;
        return true;
    }
    void Finish(std::exception_ptr error)
    {
        std::lock_guard lock(Mutex);
        Now = Stage::Done;
        Error = error;
        Changed.notify_all();
    }
    // The queued call was destroyed without running (the application is gone).
    void Abandon()
    {
        std::lock_guard lock(Mutex);
        if (Now == Stage::Queued) {
            Dropped = true;
            Changed.notify_all();
        }
    }
};

template <class Result, class Work>
Result RunQueued(QCoreApplication* application, Work& work, std::stop_token stop)
{
    auto call = std::make_shared<UiCall<Result>>();
    struct Guard {
        std::shared_ptr<UiCall<Result>> Call;
        ~Guard()
        {
            if (Call)
                Call->Abandon();
        }
    };
    auto guard = std::make_shared<Guard>();
    guard->Call = call;
    QMetaObject::invokeMethod(
        application,
        [&work, call, guard] {
            if (!call->Start())
                return;  // the caller left; `work` may refer to what it no longer has
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    Result value = work();
                    std::lock_guard lock(call->Mutex);
                    call->Value.emplace(std::move(value));
                }
            } catch (...) {
                error = std::current_exception();
            }
            call->Finish(error);
        },
        Qt::QueuedConnection);
    guard.reset();

    std::unique_lock lock(call->Mutex);
    auto settled = [&] { return call->Now == UiCall<Result>::Stage::Done || call->Dropped; };
    call->Changed.wait(lock, stop, settled);
    if (!settled() && call->Now == UiCall<Result>::Stage::Queued) {
        call->Dropped = true;
    } else if (!settled()) {
        // Already running: it uses the caller's data, so wait for its end.
        call->Changed.wait(lock, settled);
    }
    if (call->Dropped)
        throw UiCallDropped("the user-interface thread did not run the call");
    if (call->Error)
        std::rethrow_exception(call->Error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*call->Value);
}

}  // namespace detail

// As OnUiThread(work) below; when `stop` is requested before the UI thread has taken the call,
// the call is dropped (never run) and UiCallDropped is thrown, so a worker being joined can end.
template <class Work>
auto OnUiThread(std::stop_token stop, Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        return work();
    return detail::RunQueued<Result>(application, work, std::move(stop));
}

// Runs `work` on the application's thread: directly when called there (or when there is no
// application yet), otherwise queued to that thread while the caller waits for the result; an
// exception of `work` reaches the caller. The UI thread must not wait for the caller at the same
// time, or both wait forever: a worker the UI thread may join passes its stop token instead.
template <class Work>
auto OnUiThread(Work&& work) -> std::invoke_result_t<Work&>
{
    return OnUiThread(std::stop_token{}, std::forward<Work>(work));
}

}  // namespace platform
