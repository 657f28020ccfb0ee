#include "platform/holder_image.hpp"

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

// The bytes of the built holder program (holder_image.c).
extern "C" const unsigned char varnet_holder_image[];
extern "C" const unsigned char varnet_holder_image_end[];

namespace varnet::platform {

namespace {

// MFD_EXEC, Linux 6.3 and later; older C library headers do not name it.
constexpr unsigned int kMemfdExecutable = 0x10U;
constexpr const char* kCopyName = "varnet-holder";

std::string_view built_holder() {
  return {reinterpret_cast<const char*>(varnet_holder_image),
          static_cast<std::size_t>(varnet_holder_image_end - varnet_holder_image)};
}

int error_or_io() { return errno != 0 ? errno : EIO; }

int make_memory_image() {
  constexpr unsigned int kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  // Where vm.memfd_noexec is set, a memfd runs only when asked for so; a
  // kernel older than the flag refuses it as unknown.
  UniqueFd written(::memfd_create("varnet-holder", kFlags | kMemfdExecutable));
  if (!written && errno == EINVAL) written = UniqueFd(::memfd_create("varnet-holder", kFlags));
  if (!written) return -errno;
  if (!write_all(written, built_holder())) return -error_or_io();
  if (::fcntl(written.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -errno;
  // A file open for writing cannot be run (ETXTBSY): the image is run through a read-only descriptor.
  const int image = ::open(("/proc/self/fd/" + std::to_string(written.get())).c_str(), O_RDONLY | O_CLOEXEC);
  return image >= 0 ? image : -errno;
}

bool read_exactly(const UniqueFd& fd, std::string& into) {
  std::size_t received = 0;
  while (received < into.size()) {
    const auto n = ::read(fd.get(), into.data() + received, into.size() - received);
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Whether the folder holds the built holder under its name: a file of this
// user's that only this user may change, the same bytes.
bool holds_built_holder(int folder) {
  const UniqueFd copy(::openat(folder, kCopyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!copy || ::fstat(copy.get(), &info) != 0) return false;
  const std::string_view built = built_holder();
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700 ||
      static_cast<std::uint64_t>(info.st_size) != built.size()) {
    return false;
  }
  std::string bytes(built.size(), '\0');
  return read_exactly(copy, bytes) && bytes == built;
}

// A fresh copy under another name first, then renamed over the old one: a
// copy that a holder runs from is never written into.
int write_copy(int folder) {
  const std::string fresh = std::string(kCopyName) + "-" + unique_suffix() + ".new";
  int error = 0;
  {
    const UniqueFd written(::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!written) return errno;
    // Closed before it runs, or the run would fail with ETXTBSY.
    if (::fchmod(written.get(), 0700) != 0 || !write_all(written, built_holder())) error = error_or_io();
  }
  if (error == 0 && ::renameat(folder, fresh.c_str(), folder, kCopyName) == 0) return 0;
  if (error == 0) error = errno;
  ::unlinkat(folder, fresh.c_str(), 0);
  return error;
}

}  // namespace

int holder_memory_image() {
  // Only the fork thread calls, so nothing else reads or writes this.
  static int kept = -1;
  if (kept >= 0) return kept;
  const int made = make_memory_image();
  if (made >= 0) kept = made;
  return made;
}

Result<std::filesystem::path, int> holder_file_image(const std::filesystem::path& folder) {
  auto opened = open_private_folder(folder);
  if (!opened) return opened.failure();
  if (!holds_built_holder(opened->get())) {
    if (const int error = write_copy(opened->get())) return error;
  }
  return folder / kCopyName;
}

}  // namespace varnet::platform
