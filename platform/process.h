// Starting other programs: a program and its arguments go straight to the system as an
// argument vector. Nothing here ever passes text through a command shell, so no argument can
// change what runs.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (a host path) with the arguments argv[1..] and the current environment.
// With `wait` it waits for the program to end and stores its exit code (-1 when it was ended
// by a signal); without, the child is reaped in the background. False when argv is empty or
// the program could not be started.
bool SpawnProgram(const std::vector<std::string>& argv, bool wait, int* exitCode = nullptr);

}  // namespace platform
