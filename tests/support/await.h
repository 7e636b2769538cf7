// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows
// its error (QCoro::waitFor would wait for ever on a coroutine that throws).
//
// A coroutine that never ends would hang the whole suite, so the loop gives up after a while
// and throws Hung, naming the call that waited; uncaught, Qt Test fails the test function with
// it and ends the run, with the message on stderr. The limit is only a guard against a hang,
// far above what any run takes: no test may rely on it.
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace orvel::test {

inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(10);

// Thrown by run() when the coroutine has not ended within its limit.
class Hung : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
// Shared with the coroutine, which may outlive run() when it hung and end later: it then finds
// no loop to stop and leaves its result where nobody reads it.
template <typename T> struct RunState {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;

    void finish() {
        done = true;
        if (loop)
            loop->quit();
    }
};

struct Nothing {};

template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        state->result.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finish();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::shared_ptr<RunState<Nothing>> state) {
    try {
        co_await std::move(task);
        state->result.emplace();
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finish();
}

template <typename T>
void wait(RunState<T>& state, std::chrono::milliseconds limit, const std::source_location& where) {
    if (!state.done) {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        state.loop = &loop;
        loop.exec();
        state.loop = nullptr;
    }
    if (!state.done) {
        throw Hung(QStringLiteral("test::run at %1:%2 (in %3): the coroutine did not end "
                                  "within %4 ms")
                       .arg(QString::fromUtf8(where.file_name()))
                       .arg(where.line())
                       .arg(QString::fromUtf8(where.function_name()))
                       .arg(limit.count())
                       .toStdString());
    }
    if (state.error)
        std::rethrow_exception(state.error);
}
} // namespace detail

template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = kRunLimit,
      const std::source_location where = std::source_location::current()) {
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive(std::move(task), state);
    detail::wait(*state, limit, where);
    return std::move(*state->result);
}

inline void run(QCoro::Task<> task, std::chrono::milliseconds limit = kRunLimit,
                const std::source_location where = std::source_location::current()) {
    auto state = std::make_shared<detail::RunState<detail::Nothing>>();
    detail::driveVoid(std::move(task), state);
    detail::wait(*state, limit, where);
}

} // namespace orvel::test
