// The holder of one child the agent runs, in place of a job object that
// kills on close: the program's parent and the subreaper of everything it
// starts, so no descendant escapes by leaving its group or session. When the
// program ends, when the agent asks (SIGTERM) or when the agent dies (its
// parent-death signal), every process it holds is killed and reaped before
// it reports how the program ended and goes.
//
// holder kill|term PROGRAM [ARG...]; descriptor 3 carries the reports.

#include "platform/holder_report.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>

namespace {

using varnet::platform::HolderReport;
using varnet::platform::kReportFd;

void report(const HolderReport& record) {
  while (::write(kReportFd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// The parent pid from /proc/PID/stat, 0 when it cannot be read.
pid_t parent_of(std::string_view pid) {
  // Built by hand: the holder loads no C++ library, so it starts fast.
  char path[64] = "/proc/";
  constexpr std::string_view kStat = "/stat";
  if (pid.size() > sizeof path - 7 - kStat.size()) return 0;
  pid.copy(path + 6, pid.size());
  kStat.copy(path + 6 + pid.size(), kStat.size());
  path[6 + pid.size() + kStat.size()] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const auto n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  // The command name may hold blanks and parentheses; ") S PPID ..." follows the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 4 >= text.size()) return 0;
  pid_t parent = 0;
  std::from_chars(text.data() + close + 4, text.data() + text.size(), parent);
  return parent;
}

// Every child of the holder gets `sig`; as a subreaper, the holder is the
// parent of every descendant whose own parent has gone.
void signal_children(int sig) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc{} && end == name.data() + name.size() && parent_of(name) == self) ::kill(pid, sig);
  }
  ::closedir(proc);
}

struct Program {
  pid_t pid = 0;
  bool ended = false;
  siginfo_t end{};
};

// Reaps every child that has ended; false once the holder has no child left.
bool reap(Program& program) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return errno != ECHILD;
    }
    if (info.si_pid == 0) return true;
    if (info.si_pid == program.pid) {
      program.ended = true;
      program.end = info;
    }
  }
}

void end_everything(Program& program, int sig, const sigset_t& wake) {
  // Short pauses first; a process stuck in the kernel is looked at less often.
  long pause_ns = 5'000'000;
  while (reap(program)) {
    signal_children(sig);
    const timespec pause{0, pause_ns};
    ::sigtimedwait(&wake, nullptr, &pause);
    pause_ns = pause_ns < 200'000'000 ? pause_ns * 2 : pause_ns;
  }
}

[[noreturn]] void fail_start(int error) {
  report({HolderReport::start_failed, error, 0});
  ::_exit(127);
}

// The program's process: dies with the holder, starts with nothing blocked
// or ignored. The errno of a failed exec goes to `ready`.
[[noreturn]] void exec_program(char** argv, pid_t holder, int ready) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != holder) ::_exit(127);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(argv[0], argv);
  const int error = errno;
  while (::write(ready, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail_start(EINVAL);
  const int kill_signal = std::string_view(argv[1]) == varnet::platform::kHolderSoftKill ? SIGTERM : SIGKILL;
  sigset_t wake;
  ::sigemptyset(&wake);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaddset(&wake, sig);
  ::sigprocmask(SIG_BLOCK, &wake, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_start(errno);

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0) fail_start(errno);
  const pid_t holder = ::getpid();
  Program program;
  program.pid = ::fork();
  if (program.pid < 0) fail_start(errno);
  if (program.pid == 0) exec_program(argv + 2, holder, ready[1]);
  ::close(ready[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != 0) {
    while (::waitpid(program.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fail_start(got == sizeof error ? error : EIO);
  }
  report({HolderReport::started, program.pid, 0});

  while (!program.ended) {
    const int sig = ::sigwaitinfo(&wake, nullptr);
    if (sig == SIGCHLD) {
      reap(program);
    } else if (sig > 0) {
      break;
    }
  }
  end_everything(program, kill_signal, wake);
  report({HolderReport::ended, program.end.si_code, program.end.si_status});
  return 0;
}
