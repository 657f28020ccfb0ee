#pragma once
// The cancel flag of one Twitch operation: shared by its registry entry, its
// guard and its work folder, set only by a cancel, never cleared.

#include "core/result.hpp"

#include <atomic>
#include <memory>

namespace varnet {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag new_cancel_flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

// (499, "Operação Twitch cancelada."): what every reader of a set flag answers.
inline Failure twitch_cancelled() { return Failure{"Operação Twitch cancelada.", 499}; }

}  // namespace varnet
