// Starting other programs: a program and its arguments go straight to the system as an
// argument vector. Nothing here ever passes text through a command shell, so no argument can
// change what runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (a host path) with the arguments argv[1..] and the current environment.
// With `wait` it waits for the program to end and stores its exit code (-1 when it was ended
// by a signal); without, the child is reaped in the background. False when argv is empty or
// the program could not be started.
bool SpawnProgram(const std::vector<std::string>& argv, bool wait, int* exitCode = nullptr);
// The same, started in the folder (a host path; empty: this process's current folder). False
// as well when the folder cannot be entered.
bool SpawnProgramIn(const std::vector<std::string>& argv, const std::string& folder, bool wait,
                    int* exitCode = nullptr);

// Answers of SpawnProgramAsUser besides 0 (started).
constexpr int kSpawnLogonFailure = 1326;  // no such local account, or not its password
constexpr int kSpawnAccountRefused = 1327;  // the account may not be used now (expired, locked)
constexpr int kSpawnAccessDenied = 5;     // the helper is missing or may not change users
constexpr int kSpawnNotStarted = 2;       // the program could not be run
// The longest password passed on.
constexpr size_t kMaxLogonPassword = 1023;

// The helper that checks the password and starts the program: "vyrcc-run-as" beside this
// process's executable or in its installation's helper folder (libexec/vyrcc); it must be
// set-user-id root unless this process is root.
constexpr const char* kRunAsHelperName = "vyrcc-run-as";
std::string RunAsHelperPath();

// Starts argv as the local account `user` (its groups and ids, its home folder and name in the
// environment), in the folder when one is named, else in this process's current folder, once
// the account's own authentication accepted `password`: nothing is started as another account
// without it, whoever asks. `wait` and `exitCode` as SpawnProgram. 0, or one of the answers
// above.
int SpawnProgramAsUser(const std::string& user, const std::string& password, const std::vector<std::string>& argv,
                       const std::string& folder, bool wait, int* exitCode = nullptr);

// True while the process with the id exists and has not ended (one that ended but was not yet
// collected by its parent counts as ended). Ids 0 and above the largest process id name none.
bool ProcessRunning(uint32_t processId);
// Ends the process with the id at once. False for ids that name no single process (0, 1, and
// numbers that would mean a process group or every process) and when it cannot be ended.
bool EndProcess(uint32_t processId);

}  // namespace platform
