#pragma once
// POST /v1/cut-download: the Twitch origin gate, the choice between the Kick
// cut and the general one, and the clip or failure as an answer.

#include "api/router.hpp"

namespace varnet {

Answer cut_download_answer(ApiContext& context, const Json& body, const RequestOrigin& origin);

}  // namespace varnet
