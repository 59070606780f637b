/*
 * Starts child processes with fork and exec, joins them by pipes, and reads their processor time
 * and memory from /proc. Spawn hands the parent's pipe ends to the caller, who has to close them.
 * Both Alive and WaitExit reap a child that has ended, after which its /proc entries are gone, so
 * readings must be taken while it runs.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The pointers borrow the strings of argv, which live until exec replaces the process. On failure
// _exit skips the exit handlers and buffered output copied from the parent; 127 is the shell's
// code for a command not found.
void ExecOrDie(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

int DevNull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

Child Spawn(const std::vector<std::string>& argv, bool pipeIn, bool pipeOut, int inFd, int outFd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipeIn && pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipeOut && pipe2(out, O_CLOEXEC) != 0) return {};
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    // The copy made by dup2 does not inherit O_CLOEXEC, so the child keeps just its standard
    // streams and the other pipe ends close at exec.
    dup2(pipeIn ? in[0] : inFd >= 0 ? inFd : DevNull(O_RDONLY), 0);
    dup2(pipeOut ? out[1] : outFd >= 0 ? outFd : DevNull(O_WRONLY), 1);
    ExecOrDie(argv);
  }
  if (pipeIn) {
    close(in[0]);
    child.stdinFd = in[1];
  }
  if (pipeOut) {
    close(out[1]);
    child.stdoutFd = out[0];
  }
  return child;
}

std::vector<Child> SpawnPipeline(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second) {
  int link[2];
  if (pipe2(link, O_CLOEXEC) != 0) return {};
  Child a = Spawn(first, false, false, -1, link[1]);
  Child b = Spawn(second, false, false, link[0], -1);
  // While the parent held the write end, the second program would never see the end of its input.
  close(link[0]);
  close(link[1]);
  return {a, b};
}

bool WaitExit(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // A negative result means there is no such child left to wait for, for example because Alive
    // has reaped it already.
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Terminate(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitExit(pid, 1000)) return;
  kill(pid, SIGKILL);
  WaitExit(pid, 1000);
}

bool Alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The command name may hold spaces; the fields after it are fixed.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // The first field after the name is number 3; 14 and 15 are user and system time. At 100 ticks a
  // second, 250 ticks give 2.5 s.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RunSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  double total = 0;
  // Threads that have ended are no longer listed, so their time drops out of the sum. A process
  // that is gone gives 0.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  return total;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

std::string ReadLine(int fd, int ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 10) <= 0) continue;
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from the pipe.
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}
