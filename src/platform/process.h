#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Starting, finding and ending processes. Nothing here ends a process without first checking
// that it runs the expected executable, because a recorded process number may have been reused.
namespace korvane::platform {

// Starts `argv[0]` (a path, or a bare name looked up on PATH) with the remaining arguments as a
// process of its own: a new session, standard streams on /dev/null, no descriptor of ours
// inherited, `working_dir` as its folder and the default signal handling. It is not waited for
// by the caller; a background thread collects its exit status so that no zombie stays. Gives the
// new process number, or the system's description of why it could not be started.
Result<int> spawn_detached(const std::vector<std::string>& argv,
                           const std::filesystem::path& working_dir);

// The executable a process runs, or an empty path when it is gone, is a zombie or belongs to
// someone whose processes we may not inspect. An executable replaced on disk since the process
// started still gives its original path.
std::filesystem::path process_executable(int pid);

// The process exists, may be signalled by us and runs an executable whose file name is
// `image_name`.
bool process_runs_image(int pid, std::string_view image_name);

// Asks the process to end (SIGTERM).
Status terminate_process(int pid);

// The current user's processes, other than this one, that run one of `executables`: the same
// file on disk (through any link), or the file that stood at one of those paths when the
// process started and has been replaced or removed since. A program that merely carries the
// same name elsewhere is not one of them. With `under` set, only those whose executable lies
// inside that folder.
std::vector<int> find_processes_running(const std::vector<std::filesystem::path>& executables,
                                        const std::filesystem::path& under = {});

// Waits until none of `pids` runs `image_name` any longer, at most `limit`. True when all are
// gone.
bool wait_until_gone(const std::vector<int>& pids, std::string_view image_name,
                     std::chrono::milliseconds limit);

// The running program's command-line arguments after the program name.
std::vector<std::string> program_arguments();

// Raises this process's soft limit of open files to its hard limit (a service holding a
// connection per caller needs more than the common default of 1,024). Gives the soft limit now
// in force.
unsigned long raise_open_files_limit();

}  // namespace korvane::platform
