#pragma once
// POST /v1/cut-download/install: installs what the clip cuts need and says
// what is ready.

#include "api/answers.hpp"
#include "core/settings.hpp"
#include "tools/tool_install.hpp"

#include <filesystem>

namespace varnet {

// What the install route reads.
struct ToolsRouteContext {
  const Settings& settings;
  const std::filesystem::path& data_folder;  // where the media tools live
  ToolsState& tools;
};

Answer cut_tools_install_answer(const ToolsRouteContext& context, const RequestOrigin& origin);

}  // namespace varnet
