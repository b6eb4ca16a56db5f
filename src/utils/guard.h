#pragma once
// The one edge guard: slots, timers, worker runs and network calls run their
// work through it so that no exception escapes into Qt's event loop.

#include "utils/logger.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace guard {

// Text of the exception being handled.
inline std::string current_what() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

// Runs f; on any exception logs "<prefix><what>" at ERROR and returns false.
// `on_error` receives the message text, e.g. to emit an error signal.
template <class F, class OnError>
bool run(std::string_view prefix, F&& f, logging::Logger* log, OnError&& on_error) {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        const std::string what = current_what();
        try {
            (log ? *log : applog::logger()).error(std::string(prefix) + what);
            on_error(what);
        } catch (...) {
        }
        return false;
    }
}

template <class F>
bool run(std::string_view prefix, F&& f, logging::Logger* log = nullptr) {
    return run(prefix, std::forward<F>(f), log, [](const std::string&) {});
}

}  // namespace guard
