#pragma once
// What orrelin-mls does when it is interrupted (SIGINT, SIGTERM, SIGHUP): the temporary files of the
// outputs (points and curve) are removed, existing outputs stay as they were, one line says so on standard error, and the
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

// The temporary files to remove on a signal (the point output's and the curve's). An output file
// registers its temporary file as soon as it exists and unregisters it, under the same lock, when it
// renames the finished file into place: a signal either removes the temporary file or comes after
// that output is complete.
void addTemporary(const std::string& path);
// Renames from into to and unregisters the temporary file from, with no signal in between. Returns
// rename's result (errno set on failure).
int renameAndClear(const std::string& from, const std::string& to);
void removeTemporary(const std::string& path);

}  // namespace batch::interrupt
