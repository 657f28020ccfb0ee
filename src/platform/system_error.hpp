#pragma once
// The system's text for an error number.

#include <string>

namespace varnet::platform {

// In English whatever the locale (GTK sets the process locale, and these
// texts reach the page).
std::string system_error_text(int error);

}  // namespace varnet::platform
