#pragma once
// Outside programs as hidden children: no terminal, null stdin, chosen
// stdout/stderr, a process group of their own, nothing inherited but the
// three standard streams. Unless it is to outlive the agent, a child runs
// under a holder of its own that ends everything the child starts, whatever
// its group or session, when the child ends, when the run is killed and when
// the agent dies. Stands in for hidden Windows processes and job objects
// that kill on close.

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
  // No holder, no parent-death signal and a session of its own, so the
  // child may go on after the agent ends; see Process::release.
  bool may_outlive_agent = false;
  // Tests only: the holder's kills send SIGTERM, so a child that ignores it
  // stands for one no kill can end (a process stuck in the kernel).
  bool test_soft_kill = false;
};

// What a child's tree (the child and everything it started) holds at one moment.
struct TreeUsage {
  std::size_t processes = 0;                 // live ones, zombies not counted
  std::uint64_t resident_bytes = 0;          // their resident memory summed
  std::uint64_t largest_resident_bytes = 0;  // that of the largest one
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
};

// "exit code: 3" or "signal: 9".
std::string exit_status_text(const ExitStatus& status);

// What a held child fails with when its holder cannot start, before the
// system's text: no program can run then, whichever was asked for.
inline constexpr std::string_view kHolderFailedText = "não foi possível iniciar o processo auxiliar das ferramentas: ";

// Why a child did not start.
struct StartFailure {
  std::string text;     // the system's text; for the holder, kHolderFailedText and the system's text
  bool holder = false;  // the holder could not start, not the program

  // What a caller answers: the holder's text, else the caller's own for a program that did not start.
  std::string answer(std::string program_failure) const {
    if (holder) return text;
    return program_failure;
  }
};

// Where the holder's copy goes when the system refuses to run it from
// memory: a folder of the agent's own (see holder_image.hpp). Without one,
// a held child runs only from memory.
void set_holder_folder(const std::filesystem::path& folder);

class Process {
 public:
  // Why the program cannot be started; an exit of the started program is
  // never reported as a start failure. A holder that cannot start is also
  // written to the log.
  static Result<Process, StartFailure> start(const ProcessSpec& spec);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  // Kills the tree if the child still runs, then reaps it; nothing for a
  // released child. A child the kill does not end within 2 s is left to a
  // reaper of its own rather than waited for; one whose exit cannot be
  // checked (reaped behind the agent's back) is neither killed nor reaped.
  ~Process();

  // The agent's own child: the holder of a held child, else the child itself.
  int pid() const { return pid_; }

  // Whether the child has ended, without reaping it, so its pid cannot be
  // reused while this object lives: absent while it runs, the system's text
  // when the check itself fails. A held child counts as ended once nothing
  // of its tree is left; the status is the child's own.
  Result<std::optional<ExitStatus>> check_exit() const;
  // Blocks until the child ends; does not reap.
  ExitStatus wait() const;
  // Returns once the child has ended or `limit` has passed, whichever is first; does not reap.
  void await_exit(std::chrono::milliseconds limit) const;

  // Ends the child's whole tree: asks the holder of a held child, or sends
  // SIGKILL to the group of one that is not.
  void kill_tree() const;
  // True once the child has ended, checked every 25 ms for at most `limit`.
  bool wait_tree_gone(std::chrono::milliseconds limit) const;
  // The child's live tree and its resident memory, from one look at /proc.
  TreeUsage tree_usage() const;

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
  Process(int pid, UniqueFd holder_reports, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
  void end();
  // The child's status, given its holder's (or its own when not held).
  ExitStatus child_status(const ExitStatus& ended) const;
  int pid_ = -1;
  UniqueFd holder_reports_;  // valid for a held child
  mutable std::optional<ExitStatus> reported_;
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
