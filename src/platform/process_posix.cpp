#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/holder_image.hpp"
#include "platform/holder_report.hpp"
#include "platform/paths.hpp"
#include "platform/proxy_environment.hpp"
#include "platform/system_error.hpp"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <tuple>
#include <utility>

namespace varnet::platform {

namespace {

// How long a destroyed child's kill may take before a reaper takes it over.
constexpr std::chrono::milliseconds kEndConfirm{2000};
constexpr std::chrono::milliseconds kEndPoll{25};

// Descriptors the child moves onto 0, 1 and 2 must not already be one of
// them, or an earlier dup2 would overwrite a later source.
int above_standard(UniqueFd& fd) {
  if (fd.get() >= 3) return 0;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd = UniqueFd(moved);
  return 0;
}

int open_file(const char* path, int flags, UniqueFd& out) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  out = UniqueFd(fd);
  return above_standard(out);
}

// The child's end of a stream, and the parent's reading end for a pipe.
int open_target(const OutputTarget& target, UniqueFd& child_end, UniqueFd& read_end) {
  if (const auto* file = std::get_if<ToFile>(&target)) {
    if (const int error = open_file(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, child_end)) {
      return error;
    }
    // An older file keeps its mode through O_TRUNC; the output may hold secrets.
    return ::fchmod(child_end.get(), 0600) == 0 ? 0 : errno;
  }
  if (std::holds_alternative<ToPipe>(target)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    read_end = UniqueFd(ends[0]);
    child_end = UniqueFd(ends[1]);
    return above_standard(child_end);
  }
  return open_file("/dev/null", O_WRONLY, child_end);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The user's environment with the spec's variables in place of the inherited
// ones of the same name; the last of repeated spec names wins.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  const auto overridden = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    return std::any_of(overrides.begin(), overrides.end(), [&](const auto& pair) { return pair.first == name; });
  };
  std::vector<std::string> result;
  for (auto& entry : user_environment()) {
    if (!overridden(entry)) result.push_back(std::move(entry));
  }
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    const bool repeated_later =
        std::any_of(std::next(it), overrides.end(), [&](const auto& pair) { return pair.first == it->first; });
    if (!repeated_later) result.push_back(it->first + "=" + it->second);
  }
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // null to stay where the agent is
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int report_fd;  // carries a HolderReport; closes on a successful exec of an unheld child
  // A held child runs its holder in place of the program, which the holder
  // starts: from the image's descriptor, else from the file at the path.
  bool held;
  int holder_image;
  const char* holder_path;
  pid_t parent;
  int descriptor_limit;  // for closing one by one when close_range is missing
  struct sigaction default_action;
  sigset_t empty_mask;
};

[[noreturn]] void fail_child(int report_fd, HolderReport::Kind kind = HolderReport::start_failed) {
  const HolderReport failed{kind, errno, 0};
  [[maybe_unused]] const auto written = ::write(report_fd, &failed, sizeof failed);
  ::_exit(127);
}

// Where the holder's image goes, after the report's descriptor.
constexpr int kImageFd = kReportFd + 1;

[[noreturn]] void run_child(const ChildPlan& p) {
  const bool held = p.held;
  const bool from_memory = held && p.holder_image >= 0;
  // A child that outlives the agent leaves its terminal session too, so a
  // closed terminal's hang-up does not reach it.
  if ((held ? ::setpgid(0, 0) : ::setsid()) < 0) fail_child(p.report_fd);
  if (held) {
    // Catchable, so that the holder ends what it holds before it goes.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_child(p.report_fd);
    // The agent died before the signal was armed; nobody reads the report.
    if (::getppid() != p.parent) ::_exit(127);
  }

  if (::dup2(p.stdin_fd, 0) < 0 || ::dup2(p.stdout_fd, 1) < 0 || ::dup2(p.stderr_fd, 2) < 0) {
    fail_child(p.report_fd);
  }
  // First above their places, so neither move overwrites the other's source;
  // then everything above them can go in one call.
  const int report = ::fcntl(p.report_fd, F_DUPFD, kImageFd + 1);
  if (report < 0) fail_child(p.report_fd);
  const int image = from_memory ? ::fcntl(p.holder_image, F_DUPFD, kImageFd + 1) : -1;
  if (from_memory && image < 0) fail_child(report);
  // The holder keeps its report across exec; an unheld child's closes on exec.
  if (::dup3(report, kReportFd, held ? 0 : O_CLOEXEC) < 0) fail_child(report);
  if (from_memory && ::dup3(image, kImageFd, O_CLOEXEC) < 0) fail_child(kReportFd);
  const int first_closed = from_memory ? kImageFd + 1 : kReportFd + 1;
  if (::close_range(first_closed, ~0U, 0) != 0) {
    for (int fd = first_closed; fd < p.descriptor_limit; ++fd) ::close(fd);
  }

  if (p.working_directory && ::chdir(p.working_directory) != 0) fail_child(kReportFd);

  // Ignored signals survive exec and handlers would run in the child until
  // then; the agent's choices are not the program's.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &p.default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &p.empty_mask, nullptr);

  if (!held) {
    ::execve(p.program, p.argv, p.envp);
    fail_child(kReportFd);
  }
  if (from_memory) {
    ::syscall(SYS_execveat, kImageFd, "", p.argv, p.envp, AT_EMPTY_PATH);
  } else {
    ::execve(p.holder_path, p.argv, p.envp);
  }
  fail_child(kReportFd, HolderReport::holder_failed);
}

// PR_SET_PDEATHSIG fires when the thread that forked ends, not the agent, so
// every fork happens on one thread that lives as long as the agent.
class ForkThread {
 public:
  static ForkThread& instance() {
    static ForkThread thread;
    return thread;
  }

  pid_t run(std::function<pid_t()> work) {
    std::packaged_task<pid_t()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wakeup_.notify_one();
    return result.get();
  }

 private:
  ForkThread() : thread_([this](std::stop_token stop) { serve(stop); }) {}

  void serve(std::stop_token stop) {
    // A child's end is signalled to this thread, its parent. Were SIGCHLD
    // blocked here, the signal would stay pending instead of being dropped,
    // and wake another thread's timed wait on a socket with EINTR.
    sigset_t child_ended;
    ::sigemptyset(&child_ended);
    ::sigaddset(&child_ended, SIGCHLD);
    ::pthread_sigmask(SIG_UNBLOCK, &child_ended, nullptr);
    std::unique_lock lock(mutex_);
    while (wakeup_.wait(lock, stop, [this] { return !tasks_.empty(); })) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wakeup_;
  std::deque<std::packaged_task<pid_t()>> tasks_;
  std::jthread thread_;  // last, so it is stopped before the queue goes
};

// -errno when fork fails. The child takes no signal before its exec resets
// their handling, SIGCHLD aside: it has no children yet, and see ForkThread.
pid_t fork_child(const ChildPlan& plan) {
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::sigdelset(&all, SIGCHLD);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid < 0 ? -error : pid;
}

StartFailure start_failure(int error) { return {system_error_text(error)}; }

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ExitStatus status_of(int code, int status) {
  if (code == CLD_EXITED) return {status, std::nullopt};
  return {std::nullopt, status};
}

ExitStatus status_of(const siginfo_t& info) { return status_of(info.si_code, info.si_status); }

// One whole record, or absent at the end of the stream or on an error.
std::optional<HolderReport> read_report(int fd) {
  HolderReport report;
  std::size_t received = 0;
  while (received < sizeof report) {
    const auto n = ::read(fd, reinterpret_cast<char*>(&report) + received, sizeof report - received);
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return std::nullopt;
    }
  }
  return report;
}

std::string read_to_end(UniqueFd& fd) {
  std::string result;
  if (!fd) return result;
  const UniqueFd owned = std::move(fd);
  char buffer[65536];
  for (;;) {
    const auto n = ::read(owned.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return result;
    }
  }
}

// A child that started, with the agent's end of its report pipe.
struct Forked {
  pid_t pid;
  UniqueFd reports;
};

// Forks the child of `plan` and waits for its start, or for the record of
// why it did not start (the child then reaped). `choose_holder` runs on the
// fork thread before the fork and points the plan at the holder, or gives
// the errno of a holder it cannot give.
Result<Forked, HolderReport> fork_started(ChildPlan plan, const std::function<int(ChildPlan&)>& choose_holder) {
  const auto failed = [](int error) { return HolderReport{HolderReport::start_failed, error, 0}; };
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(errno);
  UniqueFd reports(ends[0]);
  UniqueFd report_write(ends[1]);
  if (const int error = above_standard(report_write)) return failed(error);
  plan.report_fd = report_write.get();

  int no_holder = 0;
  const pid_t pid = ForkThread::instance().run([&]() -> pid_t {
    if (plan.held && (no_holder = choose_holder(plan)) != 0) return -no_holder;
    return fork_child(plan);
  });
  if (no_holder != 0) return HolderReport{HolderReport::holder_failed, no_holder, 0};
  if (pid < 0) return failed(-pid);
  report_write.reset();

  // An unheld child's report closes unread on its exec; a holder reports its start.
  const auto report = read_report(reports.get());
  const bool started = plan.held ? report && report->kind == HolderReport::started : !report;
  if (!started) {
    reap(pid);
    return report && report->kind != HolderReport::started ? *report : failed(EIO);
  }
  return Forked{pid, std::move(reports)};
}

struct HolderFolder {
  std::mutex mutex;
  std::filesystem::path path;  // empty while none was set
};

HolderFolder& holder_folder() {
  static HolderFolder folder;
  return folder;
}

std::filesystem::path current_holder_folder() {
  HolderFolder& folder = holder_folder();
  const std::lock_guard lock(folder.mutex);
  return folder.path;
}

// Set once the system refused to make or run the holder's memfd
// (vm.memfd_noexec=2, a security policy): that holds for the agent's life,
// and each ask would log a kernel error again.
std::atomic<bool> memory_image_refused{false};

// The holder from memory, else from its copy: a system may refuse to make
// an executable memfd, or to run one. Only that refusal is kept; any other
// failure, and the copy's, is tried again at the next start.
Result<Forked, HolderReport> fork_held(const ChildPlan& plan) {
  const auto folder = current_holder_folder();
  if (folder.empty() || !memory_image_refused.load()) {
    auto forked = fork_started(plan, [](ChildPlan& chosen) {
      const int image = holder_memory_image();
      if (image < 0) return -image;
      chosen.holder_image = image;
      return 0;
    });
    if (forked || forked.failure().kind != HolderReport::holder_failed || folder.empty()) return forked;
    if (forked.failure().value == EACCES || forked.failure().value == EPERM) memory_image_refused = true;
  }
  std::string path;
  return fork_started(plan, [&](ChildPlan& chosen) {
    auto copy = holder_file_image(folder);
    if (!copy) return copy.failure();
    path = copy->string();
    chosen.holder_path = path.c_str();
    return 0;
  });
}

StartFailure holder_failure(int error) {
  StartFailure failure{std::string(kHolderFailedText) + system_error_text(error), true};
  spdlog::error("[holder] {}", failure.text);
  return failure;
}

}  // namespace

void set_holder_folder(const std::filesystem::path& folder) {
  HolderFolder& held = holder_folder();
  const std::lock_guard lock(held.mutex);
  held.path = folder;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) return "exit code: " + std::to_string(*status.code);
  if (status.signal) return "signal: " + std::to_string(*status.signal);
  return "no exit status";
}

Result<Process, StartFailure> Process::start(const ProcessSpec& spec) {
  const bool held = !spec.may_outlive_agent;
  std::vector<std::string> arguments;
  arguments.reserve(spec.arguments.size() + 3);
  if (held) {
    arguments.emplace_back("varnet-holder");
    arguments.emplace_back(spec.test_soft_kill ? kHolderSoftKill : kHolderHardKill);
  }
  arguments.push_back(spec.program.string());
  arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
  // The spec's own variables come last, so they win over the loopback ones.
  auto variables = loopback_no_proxy_variables();
  variables.insert(variables.end(), spec.environment.begin(), spec.environment.end());
  std::vector<std::string> environment = child_environment(variables);
  const auto has_nul = [](const std::vector<std::string>& items) {
    return std::any_of(items.begin(), items.end(), holds_nul);
  };
  const std::string directory = spec.working_directory ? spec.working_directory->string() : "";
  if (has_nul(arguments) || has_nul(environment) || holds_nul(directory)) {
    return start_failure(EINVAL);
  }
  const auto argv = pointers(arguments);
  const auto envp = pointers(environment);

  UniqueFd stdin_null;
  UniqueFd stdout_child, stdout_read, stderr_child, stderr_read;
  if (const int error = open_file("/dev/null", O_RDONLY, stdin_null)) return start_failure(error);
  if (const int error = open_target(spec.stdout_target, stdout_child, stdout_read)) {
    return start_failure(error);
  }
  // One file for both streams shares one offset, so neither overwrites the other.
  const auto* out_file = std::get_if<ToFile>(&spec.stdout_target);
  const auto* err_file = std::get_if<ToFile>(&spec.stderr_target);
  if (out_file && err_file && out_file->path == err_file->path) {
    const int shared = ::fcntl(stdout_child.get(), F_DUPFD_CLOEXEC, 3);
    if (shared < 0) return start_failure(errno);
    stderr_child = UniqueFd(shared);
  } else if (const int error = open_target(spec.stderr_target, stderr_child, stderr_read)) {
    return start_failure(error);
  }

  ChildPlan plan{};
  plan.program = spec.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_directory = spec.working_directory ? directory.c_str() : nullptr;
  plan.stdin_fd = stdin_null.get();
  plan.stdout_fd = stdout_child.get();
  plan.stderr_fd = stderr_child.get();
  plan.held = held;
  plan.holder_image = -1;
  plan.holder_path = nullptr;
  plan.parent = ::getpid();
  rlimit files{};
  plan.descriptor_limit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < INT_MAX ? static_cast<int>(files.rlim_cur) : 65536;
  plan.default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&plan.default_action.sa_mask);
  ::sigemptyset(&plan.empty_mask);

  auto forked = held ? fork_held(plan) : fork_started(plan, {});
  if (!forked) {
    const HolderReport& failed = forked.failure();
    return failed.kind == HolderReport::holder_failed ? holder_failure(failed.value) : start_failure(failed.value);
  }
  if (!held) forked->reports.reset();
  return Process(forked->pid, std::move(forked->reports), std::move(stdout_read), std::move(stderr_read));
}

Process::Process(int pid, UniqueFd holder_reports, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid),
      holder_reports_(std::move(holder_reports)),
      stdout_pipe_(std::move(stdout_pipe)),
      stderr_pipe_(std::move(stderr_pipe)) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      holder_reports_(std::move(other.holder_reports_)),
      reported_(std::exchange(other.reported_, std::nullopt)),
      stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    holder_reports_ = std::move(other.holder_reports_);
    reported_ = std::exchange(other.reported_, std::nullopt);
    stdout_pipe_ = std::move(other.stdout_pipe_);
    stderr_pipe_ = std::move(other.stderr_pipe_);
  }
  return *this;
}

Process::~Process() { end(); }

void Process::end() {
  stdout_pipe_.reset();
  stderr_pipe_.reset();
  if (pid_ < 0) return;
  const auto exit = check_exit();
  if (!exit) {
    // Reaped elsewhere: the pid may belong to another process by now.
    pid_ = -1;
    return;
  }
  if (!*exit) {
    kill_tree();
    // Waiting for a child the kill cannot end would hold whatever the caller
    // holds (an install lock) for ever.
    if (!wait_tree_gone(kEndConfirm)) {
      std::ignore = release();
      return;
    }
  }
  reap(std::exchange(pid_, -1));
}

bool Process::wait_tree_gone(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto exit = check_exit();
    if (!exit || *exit) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kEndPoll, deadline - now));
  }
}

struct ReleasedChild::Watch {
  explicit Watch(int child) : pid(child) {}
  const int pid;
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::optional<ExitStatus> status;
};

ReleasedChild Process::release() {
  stdout_pipe_.reset();
  stderr_pipe_.reset();
  holder_reports_.reset();
  auto watch = std::make_shared<ReleasedChild::Watch>(std::exchange(pid_, -1));
  std::thread([watch] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(watch->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const std::lock_guard lock(watch->mutex);
    watch->status = status_of(info);
    reap(watch->pid);
    watch->ended.notify_all();
  }).detach();
  return ReleasedChild(std::move(watch));
}

int ReleasedChild::pid() const { return watch_->pid; }

std::optional<ExitStatus> ReleasedChild::exit_status() const {
  const std::lock_guard lock(watch_->mutex);
  return watch_->status;
}

void ReleasedChild::kill_group() const {
  const std::lock_guard lock(watch_->mutex);
  if (!watch_->status) ::kill(-watch_->pid, SIGKILL);
}

bool ReleasedChild::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(watch_->mutex);
  return watch_->ended.wait_for(lock, limit, [&] { return watch_->status.has_value(); });
}

Result<std::optional<ExitStatus>> Process::check_exit() const {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return Failure{system_error_text(errno)};
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(child_status(status_of(info)));
}

ExitStatus Process::wait() const {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return {};
  }
  return child_status(status_of(info));
}

ExitStatus Process::child_status(const ExitStatus& ended) const {
  if (!holder_reports_) return ended;
  if (!reported_) {
    // Written before the holder ended, so it is there to read; a holder
    // killed from outside reports nothing and its own end stands.
    const auto report = read_report(holder_reports_.get());
    reported_ = report && report->kind == HolderReport::ended ? status_of(report->value, report->extra) : ended;
  }
  return *reported_;
}

void Process::await_exit(std::chrono::milliseconds limit) const {
  // A process descriptor becomes readable when the process ends, so the end is seen at once.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!ended) {
    std::this_thread::sleep_for(limit);
    return;
  }
  pollfd watched{ended.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) return;
  }
}

void Process::kill_tree() const {
  // The unreaped child keeps its pid, and so the group id, from being reused.
  if (holder_reports_) {
    ::kill(pid_, SIGTERM);
  } else {
    ::kill(-pid_, SIGKILL);
  }
}

std::string Process::read_all_stdout() { return read_to_end(stdout_pipe_); }

std::string Process::read_all_stderr() { return read_to_end(stderr_pipe_); }

std::optional<ReadPipe> Process::take_stdout_pipe() {
  if (!stdout_pipe_) return std::nullopt;
  return ReadPipe(std::move(stdout_pipe_));
}

std::optional<ReadPipe> Process::take_stderr_pipe() {
  if (!stderr_pipe_) return std::nullopt;
  return ReadPipe(std::move(stderr_pipe_));
}

std::optional<std::string> ReadPipe::read_some(std::chrono::milliseconds limit) {
  if (!fd_) return std::nullopt;
  pollfd waiting{fd_.get(), POLLIN, 0};
  const int ready =
      ::poll(&waiting, 1, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INT_MAX)));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return std::string();
  if (ready < 0) return std::nullopt;
  char buffer[8192];
  for (;;) {
    const auto n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n == 0 || errno != EINTR) return std::nullopt;
  }
}

std::string executable_name(std::string_view base_name) { return std::string(base_name); }

bool has_executable_magic(const std::filesystem::path& file) {
  const std::string head = read_file_head(file, 4);
  return head == "\177ELF" || head.starts_with("#!");
}

}  // namespace varnet::platform
