// Running a piece of work on the user-interface thread and handing its result back.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <optional>
#include <type_traits>

namespace platform {

// Runs `work` on the application's thread: directly when called there (or when there is no
// application yet), otherwise queued to that thread while the caller waits for the result.
// The UI thread must not be waiting for the caller at the same time, or both wait forever.
template <class Work>
auto OnUiThread(Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        return work();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(application, [&work] { work(); }, Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(application, [&work, &result] { result.emplace(work()); },
                                  Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

}  // namespace platform
