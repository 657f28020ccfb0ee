#include "platform/holder_image.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

// The bytes of the built holder program (holder_image.c).
extern "C" const unsigned char varnet_holder_image[];
extern "C" const unsigned char varnet_holder_image_end[];

namespace varnet::platform {

namespace {

int make_image() {
  const UniqueFd written(::memfd_create("varnet-holder", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!written) return -errno;
  const std::string_view bytes(reinterpret_cast<const char*>(varnet_holder_image),
                               static_cast<std::size_t>(varnet_holder_image_end - varnet_holder_image));
  if (!write_all(written, bytes)) return errno != 0 ? -errno : -EIO;
  if (::fcntl(written.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -errno;
  // A file open for writing cannot be run (ETXTBSY): the image is run through a read-only descriptor.
  const int image = ::open(("/proc/self/fd/" + std::to_string(written.get())).c_str(), O_RDONLY | O_CLOEXEC);
  return image >= 0 ? image : -errno;
}

}  // namespace

int holder_image() {
  static const int image = make_image();
  return image;
}

}  // namespace varnet::platform
