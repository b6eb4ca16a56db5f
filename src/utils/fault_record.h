#pragma once
// The record of a fatal signal (a segfault, a bus error, an illegal
// instruction, a floating-point trap, an abort, a breakpoint) on any thread of the process:
// which signal, which thread, and the stack of the faulting thread and of
// every other thread that can be asked. Written at the fault with
// async-signal-safe calls only; everything it needs is fixed at install time.
// A stack overflow is recorded on the installing thread only, the one given
// a signal stack of its own; on another thread it ends the process unrecorded.

#include <string>

namespace fault_record {

struct Targets {
    // An open file that takes the record as it is (the self-test's log), or -1.
    int stacks_fd = -1;
    // A file the record is appended to between lines of 60 "=", after a
    // "Crash Time: " line, as the crash log keeps an uncaught error; empty: none.
    std::string crash_log;
    // A log file that takes one line (time, `log_name`, CRITICAL, signal and
    // thread) in the application log's layout; empty: none.
    std::string app_log;
    std::string log_name = "TarviskApp";
};

// Installs the process-wide handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT and SIGTRAP, or gives an installed one new targets. After the record the
// signal goes on to the handler that was there before, or kills the process.
void install(const Targets& targets);

// Whether the process's handler of `sig` is this one (a library may have put its own in place).
bool installed_for(int sig);

}  // namespace fault_record
