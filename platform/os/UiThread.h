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
#include <type_traits>

namespace platform {

namespace detail {

// What the waiting caller and the queued call share. The queued call may also be destroyed
// unrun (the application went away first); the caller is then released with an error instead of
// waiting forever.
template <class Result>
struct UiCall {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> Value{};
    std::exception_ptr Error;

    void Finish(std::exception_ptr error)
    {
        std::lock_guard lock(Mutex);
        if (!Done) {
            Done = true;
            Error = error;
        }
        Finished.notify_all();
    }
};

}  // namespace detail

// Runs `work` on the application's thread: directly when called there (or when there is no
// application yet), otherwise queued to that thread while the caller waits for the result; an
// exception of `work` reaches the caller. The UI thread must not be waiting for the caller at the
// same time, or both wait forever.
template <class Work>
auto OnUiThread(Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        return work();

    auto call = std::make_shared<detail::UiCall<Result>>();
    struct Abandoned {
        std::shared_ptr<detail::UiCall<Result>> Call;
        ~Abandoned()
        {
            if (Call)
                Call->Finish(std::make_exception_ptr(std::runtime_error("user-interface thread gone")));
        }
    };
    auto guard = std::make_shared<Abandoned>();
    guard->Call = call;
    QMetaObject::invokeMethod(
        application,
        [&work, call, guard] {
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
    call->Finished.wait(lock, [&] { return call->Done; });
    if (call->Error)
        std::rethrow_exception(call->Error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*call->Value);
}

}  // namespace platform
