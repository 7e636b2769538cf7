// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows
// its error (QCoro::waitFor would wait for ever on a coroutine that throws).
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace orvel::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                    bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done,
                               QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T> T run(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    detail::drive(std::move(task), result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void run(QCoro::Task<> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    detail::driveVoid(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace orvel::test
