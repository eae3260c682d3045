#pragma once
// Start-up of the viewer as a user meets it: the time from starting the program on a point file to
// its first frame (the window is up and answers) and to its first complete frame (every ring shown),
// and the longest frame while the ring layer is still being built.
//
// Each run is a fresh process (the benchmark program itself, started again with --startup-child),
// so that reading the file, GLUT and GL set-up and the first frames are all counted. The child does
// what the program's entry does (read, normalise, build the viewer, open the window) and then runs
// the event loop until a frame shows every ring. Needs an X display.

#include <cstdio>
#include <vector>

namespace framebench {

// Runs the start-up child when the arguments ask for it ("--startup-child <file>"): the process
// then ends inside. Returns otherwise.
void runStartupChildIfAsked(int argc, char** argv);

// Writes seeded point files of the given sizes, measures `runs` start-ups of each (program `self`)
// and prints the times, the fastest run of each, and their ratios to the smallest size, on `out`.
void measureStartup(const char* self, const std::vector<long>& counts, int runs, std::FILE* out);

}  // namespace framebench
