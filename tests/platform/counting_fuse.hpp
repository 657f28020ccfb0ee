#pragma once
// A FUSE file system served from memory that holds one empty file, "file",
// and counts how often its attributes are asked for: a process that holds
// that file shows whether a reader of /proc reaches through to its file
// system, as a hung network or FUSE mount would make it wait.

#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace varnet::platform::testing {

class CountingFuse {
 public:
  // Mounted on `mount_point`, which must be an empty folder; see mounted().
  explicit CountingFuse(std::filesystem::path mount_point)
      : mount_point_(std::move(mount_point)), device_(::open("/dev/fuse", O_RDWR | O_CLOEXEC)) {
    const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
    if (device_ < 0 ||
        ::mount("varnet-test", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return;
    }
    mounted_ = true;
    serving_ = std::thread([this] { serve(); });
  }
  ~CountingFuse() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    const std::uint64_t one = 1;
    static_cast<void>(::write(stop_, &one, sizeof one));
    if (serving_.joinable()) serving_.join();
    ::close(stop_);
    if (device_ >= 0) ::close(device_);
  }
  CountingFuse(const CountingFuse&) = delete;
  CountingFuse& operator=(const CountingFuse&) = delete;

  // False where no FUSE mount can be made (no /dev/fuse, not allowed).
  bool mounted() const { return mounted_; }
  std::filesystem::path file() const { return mount_point_ / "file"; }
  int attribute_reads() const { return attribute_reads_; }

 private:
  static constexpr std::uint64_t kFileNode = 2;

  static fuse_attr file_attributes() {
    fuse_attr attributes{};
    attributes.ino = kFileNode;
    attributes.mode = S_IFREG | 0644;
    attributes.nlink = 1;
    attributes.blksize = 4096;
    return attributes;
  }

  void reply(const fuse_in_header& request, int error, const void* body = nullptr, std::size_t size = 0) {
    std::vector<char> bytes(sizeof(fuse_out_header) + size);
    const fuse_out_header head{static_cast<std::uint32_t>(bytes.size()), -error, request.unique};
    std::memcpy(bytes.data(), &head, sizeof head);
    if (size > 0) std::memcpy(bytes.data() + sizeof head, body, size);
    static_cast<void>(::write(device_, bytes.data(), bytes.size()));
  }

  // Every attribute is asked for again each time (no time to keep them), so none is answered from a cache.
  void answer(const fuse_in_header& request, const char* body) {
    switch (request.opcode) {
      case FUSE_INIT: {
        fuse_init_out init{};
        init.major = FUSE_KERNEL_VERSION;
        init.minor = FUSE_KERNEL_MINOR_VERSION;
        init.max_write = 4096;
        reply(request, 0, &init, sizeof init);
        return;
      }
      case FUSE_LOOKUP: {
        if (std::strcmp(body, "file") != 0 || request.nodeid != FUSE_ROOT_ID) return reply(request, ENOENT);
        fuse_entry_out entry{};
        entry.nodeid = kFileNode;
        entry.attr = file_attributes();
        return reply(request, 0, &entry, sizeof entry);
      }
      case FUSE_GETATTR: {
        fuse_attr_out attributes{};
        if (request.nodeid == kFileNode) {
          ++attribute_reads_;
          attributes.attr = file_attributes();
        } else {
          attributes.attr.ino = FUSE_ROOT_ID;
          attributes.attr.mode = S_IFDIR | 0755;
          attributes.attr.nlink = 2;
        }
        return reply(request, 0, &attributes, sizeof attributes);
      }
      case FUSE_OPEN: {
        const fuse_open_out opened{};
        return reply(request, 0, &opened, sizeof opened);
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE: return reply(request, 0);
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT: return;  // never answered
      default: return reply(request, ENOSYS);
    }
  }

  void serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 4096);
    for (;;) {
      pollfd fds[2] = {{device_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const auto length = ::read(device_, buffer.data(), buffer.size());
      if (length < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
      fuse_in_header request{};
      std::memcpy(&request, buffer.data(), sizeof request);
      buffer[static_cast<std::size_t>(length) - 1] = '\0';
      answer(request, buffer.data() + sizeof request);
    }
  }

  std::filesystem::path mount_point_;
  int device_;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  bool mounted_ = false;
  std::atomic<int> attribute_reads_{0};
  std::thread serving_;
};

}  // namespace varnet::platform::testing
