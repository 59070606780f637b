#pragma once
// Child processes of the bench: started without a shell, watched through /proc, ended
// by their PID only.

#include <sys/types.h>

#include <string>
#include <vector>

struct Child {
  pid_t pid = -1;
  int stdinFd = -1;   // write end of the child's standard input, when piped
  int stdoutFd = -1;  // read end of its standard output, when piped
};

// Starts argv[0] (searched on PATH). `pipeIn`/`pipeOut` give the child pipes for its
// standard input/output; otherwise `inFd`/`outFd` are used (-1: /dev/null).
Child Spawn(const std::vector<std::string>& argv, bool pipeIn, bool pipeOut, int inFd = -1,
            int outFd = -1);
// `first | second`, both children of this process.
std::vector<Child> SpawnPipeline(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second);

// Waits up to `ms` for `pid` to exit; true when it did (and is reaped).
bool WaitExit(pid_t pid, int ms);
// SIGTERM, then SIGKILL if it is still there after a second; reaps it.
void Terminate(pid_t pid);
bool Alive(pid_t pid);

// User plus system CPU seconds of `pid` so far, from /proc/PID/stat (clock ticks);
// -1 when it is gone.
double CpuSeconds(pid_t pid);
// The same from the scheduler's nanosecond run times of every thread (schedstat): exact
// where tick sampling over- or undercounts short, frequent wake-ups.
double RunSeconds(pid_t pid);
// A /proc/PID/status field in kB (VmRSS, VmHWM); 0 when absent.
long StatusKb(pid_t pid, const std::string& field);
// Reads one line from `fd` within `ms`; empty on time-out or end of file.
std::string ReadLine(int fd, int ms);
