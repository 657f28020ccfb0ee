#pragma once
// POST /v1/cut-download/install: installs what the clip cuts need and says
// what is ready.

#include "api/answers.hpp"

namespace varnet {

struct ApiContext;

Answer cut_tools_install_answer(ApiContext& context, const RequestOrigin& origin);

}  // namespace varnet
