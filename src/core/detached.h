// Starting an operation without awaiting it. An error escaping such an operation has nobody
// to catch it; the guard prints it as one console line and the utility keeps running.
#pragma once

#include <QCoroTask>
#include <exception>
#include <functional>

namespace orvel {

void reportUncaught(std::exception_ptr error);

void startDetached(QCoro::Task<> task);

template <typename T>
void startDetached(QCoro::Task<T> task, std::function<void(const T&)> onResult = {}) {
    [](QCoro::Task<T> task, std::function<void(const T&)> onResult) -> QCoro::Task<> {
        try {
            const T result = co_await std::move(task);
            if (onResult)
                onResult(result);
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }(std::move(task), std::move(onResult));
}

} // namespace orvel
