// Whether a window (--window) holds a run's simulated time to the wall clock.
//
// The window paces its run itself (real time, x N, as fast as possible, paused, single steps).
// Another pacer in the same run, such as the serial port's (serial_port.h), then only polls
// what it serves at its steps and leaves the waiting to the window, so that the window's speed
// and pause hold for the whole run.
#pragma once

namespace kestrel::runner {

class Run;

bool window_paces(const Run& run);
void set_window_paces(const Run& run, bool paces);

}  // namespace kestrel::runner
