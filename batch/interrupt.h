#pragma once
// What orrelin-mls does when it is interrupted (SIGINT, SIGTERM, SIGHUP): the temporary file of the
// output is removed, an existing output stays as it was, one line says so on standard error, and the
// program ends with status 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
//
// The signals are blocked in every thread (install() runs before any other thread starts, and threads
// inherit the mask), and one thread of its own waits for them with sigwait: the cleanup runs as ordinary
// code, not in a signal handler. A signal that was ignored when the program started (a background job
// of a non-interactive shell) stays ignored.

#include <string>

namespace batch::interrupt {

// Blocks the signals and starts the thread that waits for them. Call once, first thing in main.
void install();

// The temporary file to remove on a signal (empty: none). The output file registers it as soon as it
// exists and clears it, under the same lock, when it renames the finished file into place: a signal
// either removes the temporary file or comes after the output is complete.
void setTemporary(const std::string& path);
// Renames from into to and clears the registered temporary file, with no signal in between. Returns
// rename's result (errno set on failure).
int renameAndClear(const std::string& from, const std::string& to);
void clearTemporary();

}  // namespace batch::interrupt
