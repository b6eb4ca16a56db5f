#pragma once
// Keeps the log lines written while it lives, for tests that look for a line.

#include "utils/logger.h"

#include <memory>
#include <string>

namespace log_capture {

struct LogCapture {
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    LogCapture() { logging::root().addHandler(h); }
    ~LogCapture() { logging::root().removeHandler(h); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that hold `needle`.
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& l : h->lines())
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& needle) const { return index_of(needle) >= 0; }
    // The first line that holds `needle`, or -1.
    int index_of(const std::string& needle) const {
        const auto lines = h->lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
};

}  // namespace log_capture
