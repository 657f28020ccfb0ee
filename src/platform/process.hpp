#pragma once
// Outside programs as hidden children: no terminal, null stdin, chosen
// stdout/stderr, a process group of their own, nothing inherited but the
// three standard streams, and a parent-death signal. Stands in for hidden
// Windows processes and job objects.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varnet::platform {

// Where a child's output stream goes.
struct ToNull {};
struct ToFile {
  std::filesystem::path path;  // created or truncated, mode 0600
};
struct ToPipe {};  // the parent reads it with Process::read_all_*
using OutputTarget = std::variant<ToNull, ToFile, ToPipe>;

// The parent's end of a child's piped stream, read while the child runs.
class ReadPipe {
 public:
  explicit ReadPipe(int fd) : fd_(fd) {}
  ReadPipe(ReadPipe&& other) noexcept;
  ReadPipe& operator=(ReadPipe&& other) noexcept;
  ~ReadPipe();

  // The bytes that arrived within `limit`: empty when none did, absent at
  // the end of the stream or on a read error.
  std::optional<std::string> read_some(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

struct ProcessSpec {
  std::filesystem::path program;  // absolute path; no search path lookup
  std::vector<std::string> arguments;  // after the program name
  // Set on top of the agent's environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
  OutputTarget stdout_target = ToNull{};
  OutputTarget stderr_target = ToNull{};
  // Address-space limit of the child and of everything it starts.
  std::optional<std::uint64_t> memory_limit_bytes;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
};

// The text of an exit status: "exit code: 3" or "signal: 9".
std::string describe(const ExitStatus& status);

class Process {
 public:
  // The error text (from the system) when the program cannot be started; an
  // exit of the started program is never reported as a start failure.
  static std::variant<Process, std::string> start(const ProcessSpec& spec);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  // Kills the group if the child still runs, then reaps it.
  ~Process();

  int pid() const { return pid_; }

  // Whether the child has ended, without reaping it, so its pid cannot be
  // reused while this object lives. Absent while it runs.
  std::optional<ExitStatus> try_exit() const;
  // Blocks until the child ends; does not reap.
  ExitStatus wait() const;
  // Asks every `poll` until the child ends or the deadline passes; absent
  // when it still runs at the deadline. Does not reap.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline,
                                       std::chrono::milliseconds poll) const;

  // SIGKILL to the child's whole process group.
  void kill_group() const;
  // True once no live member of the group is left (zombies do not count),
  // checked every 25 ms for at most `limit`.
  bool wait_group_gone(std::chrono::milliseconds limit) const;
  // Live members of the child's group, the child included while it runs.
  std::size_t live_group_members() const;

  // Everything the child writes to a piped stream, until it closes it.
  std::string read_all_stdout();
  std::string read_all_stderr();
  // Hands a piped stream over for reading piece by piece; absent when the
  // stream is not piped or was taken already.
  std::optional<ReadPipe> take_stdout_pipe();
  std::optional<ReadPipe> take_stderr_pipe();

 private:
  Process(int pid, int stdout_pipe, int stderr_pipe);
  void release();
  int pid_ = -1;
  int stdout_pipe_ = -1;
  int stderr_pipe_ = -1;
};

// A program's file name on this platform: "yt-dlp" here, "yt-dlp.exe" on Windows.
std::string executable_name(std::string_view base_name);
// Whether a file starts like a program this platform can run (ELF or "#!").
bool has_executable_magic(const std::filesystem::path& file);

}  // namespace varnet::platform
