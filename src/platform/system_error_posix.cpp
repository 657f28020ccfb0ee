#include "platform/system_error.hpp"

#include <cstring>

namespace varnet::platform {

std::string system_error_text(int error) {
  if (const char* text = strerrordesc_np(error)) return text;
  return "error " + std::to_string(error);
}

}  // namespace varnet::platform
