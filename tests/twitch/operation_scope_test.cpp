/*
 * Checks that opening a Twitch operation takes a registry entry, the busy lock and a work folder
 * together, and that all three are given back whether the operation throws or the opening itself
 * fails midway. Each test opens a scope on a fresh TwitchState and then looks at the registry, the
 * lock and the disk.
 */
#include "twitch/operation_scope.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varnet {
namespace {

const std::string kOrigin = "varnet://localhost";
const Json kBody{{"requestId", std::string(32, 'a')}};

TEST(TwitchOperationScope, HoldsEntryLockAndFolderAndGivesThemBackEvenWhenTheOperationThrows) {
  const Settings settings;
  TwitchState state(settings);
  std::filesystem::path folder;
  try {
    // Lives inside the try block, so the throw below destroys it before the handler runs and the
    // checks after the handler see the released state.
    const auto scope = open_twitch_operation(settings, state, kBody, kOrigin);
    ASSERT_TRUE(scope) << scope.failure().text;
    folder = scope->work_dir().path();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(state.registry.entries().size(), 1u);
    EXPECT_EQ(state.registry.entries()[0].cancel, scope->cancel_flag()) << "a cancel reaches the folder's tool runs";
    EXPECT_FALSE(state.busy.try_take());
    // Taken by another request: refused at once, its registration given back.
    const Json other{{"requestId", std::string(32, 'b')}};
    EXPECT_EQ(open_twitch_operation(settings, state, other, kOrigin).failure(),
              (Failure{"Outra operação Twitch está em andamento.", 429}));
    EXPECT_EQ(state.registry.entries().size(), 1u);
    throw std::runtime_error("tool runner failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(state.registry.entries().empty());
  EXPECT_TRUE(state.busy.try_take());
}

TEST(TwitchOperationScope, ARefusedStepGivesBackWhatWasTakenBeforeIt) {
  const Settings settings;
  TwitchState state(settings);
  {
    testing::TempDir temp;
    // Points the temporary folder at a path that does not exist, so creating the work folder
    // fails.
    const testing::TempFolderEnv missing(temp.path() / "missing");
    EXPECT_EQ(open_twitch_operation(settings, state, kBody, kOrigin).failure(),
              (Failure{"Não foi possível criar a pasta temporária Twitch.", 500}));
  }
  EXPECT_TRUE(state.registry.entries().empty());
  // The lock taken by this check is given back at the end of the statement; otherwise the same
  // check at the end of the test would fail.
  EXPECT_TRUE(state.busy.try_take());

  // Leaves a cancel marker under the same origin and id, so the next opening is refused at
  // registration.
  ASSERT_TRUE(cancel_twitch_operation(state.registry, kOrigin, std::string(32, 'a')));
  EXPECT_EQ(open_twitch_operation(settings, state, kBody, kOrigin).failure(),
            (Failure{"Operação Twitch cancelada.", 499}));
  EXPECT_TRUE(state.busy.try_take());
}

}  // namespace
}  // namespace varnet
