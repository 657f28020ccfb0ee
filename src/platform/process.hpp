#pragma once
// Outside programs as hidden children: no terminal, null stdin, chosen
// stdout/stderr, a process group of their own, nothing inherited but the
// three standard streams, and a parent-death signal unless the child is to
// outlive the agent. Stands in for hidden Windows processes and job objects.

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace varnet::platform {

// Where a child's output stream goes.
struct ToNull {};
struct ToFile {
  std::filesystem::path path;  // created or truncated, mode 0600
};
struct ToPipe {};  // read with Process::read_all_*, or line by line by a ChildRun
using OutputTarget = std::variant<ToNull, ToFile, ToPipe>;

// The parent's end of a child's piped stream, read while the child runs.
class ReadPipe {
 public:
  explicit ReadPipe(UniqueFd fd) : fd_(std::move(fd)) {}

  // The bytes that arrived within `limit`: empty when none did, absent at
  // the end of the stream or on a read error.
  std::optional<std::string> read_some(std::chrono::milliseconds limit);

 private:
  UniqueFd fd_;
};

struct ProcessSpec {
  std::filesystem::path program;       // absolute path; no search path lookup
  std::vector<std::string> arguments;  // after the program name
  // Set on top of the agent's environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
  OutputTarget stdout_target = ToNull{};
  OutputTarget stderr_target = ToNull{};
  // Address-space limit of the child and of everything it starts.
  std::optional<std::uint64_t> memory_limit_bytes;
  // No parent-death signal and a session of its own, so the child may go on
  // after the agent ends; see Process::release.
  bool may_outlive_agent = false;
};

// What a child's process group holds at one moment.
struct GroupUsage {
  std::size_t processes = 0;         // live members, zombies not counted
  std::uint64_t resident_bytes = 0;  // their resident memory summed
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
};

// "exit code: 3" or "signal: 9".
std::string exit_status_text(const ExitStatus& status);

class Process {
 public:
  // The system's text when the program cannot be started; an exit of the
  // started program is never reported as a start failure.
  static Result<Process> start(const ProcessSpec& spec);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  // Kills the group if the child still runs, then reaps it; nothing for a
  // released child.
  ~Process();

  int pid() const { return pid_; }

  // Whether the child has ended, without reaping it, so its pid cannot be
  // reused while this object lives. Absent while it runs.
  std::optional<ExitStatus> try_exit() const;
  // Blocks until the child ends; does not reap.
  ExitStatus wait() const;
  // Returns once the child has ended or `limit` has passed, whichever is first; does not reap.
  void await_exit(std::chrono::milliseconds limit) const;

  // SIGKILL to the child's whole process group.
  void kill_group() const;
  // True once no live member of the group is left (zombies do not count),
  // checked every 25 ms for at most `limit`.
  bool wait_group_gone(std::chrono::milliseconds limit) const;
  // Live members of the child's group, the child included while it runs.
  std::size_t live_group_members() const;
  // The same members and their resident memory, from one look at /proc.
  GroupUsage group_usage() const;

  // Everything the child writes to a piped stream, until it closes it.
  std::string read_all_stdout();
  std::string read_all_stderr();
  // Hands a piped stream over for reading piece by piece; absent when the
  // stream is not piped or was taken already.
  std::optional<ReadPipe> take_stdout_pipe();
  std::optional<ReadPipe> take_stderr_pipe();

  // Hands the child off: it is never killed nor waited for on this object's
  // account, and its piped streams are closed; a thread of its own reaps it
  // if it ends while the agent runs.
  class ReleasedChild release();

 private:
  Process(int pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
  void end();
  int pid_ = -1;
  UniqueFd stdout_pipe_;
  UniqueFd stderr_pipe_;
};

// A child handed off by Process::release. It may outlive the agent; while
// the agent runs, its reaper notes how it ended, and a kill never reaches a
// reused pid because the reaper reaps only under the same lock.
class ReleasedChild {
 public:
  int pid() const;
  // How it ended; absent while it runs.
  std::optional<ExitStatus> exit_status() const;
  // SIGKILL to its group, unless it has ended already.
  void kill_group() const;
  // True once it has ended, waiting at most `limit`.
  bool wait_ended(std::chrono::milliseconds limit) const;

 private:
  friend class Process;
  struct Watch;
  explicit ReleasedChild(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  std::shared_ptr<Watch> watch_;
};

// A program's file name on this platform: "yt-dlp" here, "yt-dlp.exe" on Windows.
std::string executable_name(std::string_view base_name);
// Whether a file starts like a program this platform can run (ELF or "#!").
bool has_executable_magic(const std::filesystem::path& file);

}  // namespace varnet::platform
