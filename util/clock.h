#pragma once
// The program's only clock.

// Calendar time in seconds: whole seconds of the system clock plus milliseconds / 1000.
double wallClockSeconds();

// The time source read by the mouse tracking and the window host. It is wallClockSeconds unless a
// test installs another one.
using ClockFunction = double (*)();
extern ClockFunction currentTime;
