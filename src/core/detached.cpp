/*
 * Wraps a task in a second coroutine that awaits it and catches whatever escapes, then rethrows
 * that once to tell exceptions with a text from all others.
 */
#include "core/detached.h"

#include "core/console_lines.h"
#include "platform/services.h"

namespace orvel {

void reportUncaught(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        printLine(lines::uncaughtError(QString::fromUtf8(e.what())));
    } catch (...) {
        printLine(lines::uncaughtError(QStringLiteral("unknown error")));
    }
}

void startDetached(QCoro::Task<> task) {
    // The task is a parameter because parameters live in the coroutine frame; a capture would die
    // with the lambda at the end of this statement.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }(std::move(task));
}

} // namespace orvel
