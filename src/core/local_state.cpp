/*
 * Creates the shared state, its instance id stamped with the epoch time of creation.
 */
#include "core/local_state.hpp"

#include "core/epoch_time.hpp"

namespace varnet {

std::shared_ptr<LocalState> LocalState::create() {
  auto state = std::make_shared<LocalState>();
  state->instance_id = "varnet-" + now_epoch_text();
  return state;
}

}  // namespace varnet
