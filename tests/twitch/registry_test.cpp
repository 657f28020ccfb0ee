/*
 * Exercises the registry that ties a request id and its origin to a cancel flag, through
 * registering, cancelling, releasing and expiry. Time comes from a clock that the tests move by
 * hand, so the 900-second lifetime is checked without waiting. A registration returns a guard that
 * frees its key when destroyed, while a cancel leaves a marker that blocks the key until it
 * expires.
 */
#include "support/broken_lock.hpp"
#include "twitch/operation_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varnet {
namespace {

using namespace std::chrono_literals;

const std::string kOrigin = "https://orlenta.example";
// 32 characters, the shortest id the rule accepts.
const std::string kId = std::string(32, 'a');

Json body_with(const Json& request_id) { return Json{{"requestId", request_id}}; }

struct RegistryTest : ::testing::Test {
  std::chrono::steady_clock::time_point now{};
  // Room for 256 entries and a marker lifetime of 900 seconds. The clock reads the member now at
  // each call, so adding to it moves the registry's time.
  TwitchOperationRegistry registry{256, 900s, [this] { return now; }};

  // The guard dies on return, so a 200 leaves no entry behind and the same id can be tried again.
  int register_status(const std::string& id, const std::string& origin = kOrigin) {
    auto guard = register_twitch_operation(registry, body_with(id), origin);
    return guard ? 200 : guard.failure().status;
  }
};

TEST_F(RegistryTest, BodyWithoutRequestIdRunsUnregistered) {
  for (const Json& body : {Json::object(), Json::array({1}), Json("text")}) {
    // Both guards are alive at once without a conflict, and each has its own flag, so cancelling
    // one could not stop the other.
    auto first = register_twitch_operation(registry, body, kOrigin);
    auto second = register_twitch_operation(registry, body, kOrigin);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->registered());
    EXPECT_NE(first->cancel_flag(), second->cancel_flag());
  }
  EXPECT_TRUE(registry.entries().empty());
}

TEST_F(RegistryTest, RequestIdsOutsideTheRuleAreRefused) {
  // A null id is refused, whereas a missing one runs unregistered. The last two ids are long
  // enough and fail for their characters alone: a dot, and a two-byte letter outside ASCII.
  for (const Json& id : {Json(nullptr), Json(42), Json(std::string(31, 'a')), Json(std::string(129, 'a')),
                         Json(std::string(31, 'a') + "."), Json(std::string(31, 'a') + "\xC3\xA9")}) {
    auto guard = register_twitch_operation(registry, body_with(id), kOrigin);
    ASSERT_FALSE(guard) << id.dump();
    EXPECT_EQ(guard.failure(), (Failure{"requestId Twitch inválido.", 400}));
  }
  // The accepted ids sit on the length limits, 32 and 128, and use letters, digits, "-" and "_".
  for (const std::string& id : {std::string(32, '-'), std::string(128, '_'), "Az09-_" + std::string(26, 'x')}) {
    EXPECT_EQ(register_status(id), 200) << id;
  }
}

TEST_F(RegistryTest, AnEndedOperationFreesItsKeyAtOnce) {
  {
    auto guard = register_twitch_operation(registry, body_with(kId), kOrigin);
    ASSERT_TRUE(guard && guard->registered());
    EXPECT_EQ(register_status(kId), 409);
    // The key is the origin and the id together, so the same id from another origin does not
    // collide.
    EXPECT_EQ(register_status(kId, "https://app.orlenta.example"), 200);
  }
  EXPECT_TRUE(registry.entries().empty());
  EXPECT_EQ(register_status(kId), 200);
}

TEST_F(RegistryTest, ReleaseRunsWhenTheOperationThrows) {
  try {
    auto guard = register_twitch_operation(registry, body_with(kId), kOrigin);
    ASSERT_TRUE(guard);
    throw std::runtime_error("tool failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(registry.entries().empty());
}

TEST_F(RegistryTest, ACancelBeforeTheOperationBlocksItFor900Seconds) {
  ASSERT_TRUE(cancel_twitch_operation(registry, kOrigin, kId));
  EXPECT_EQ(register_status(kId), 499);
  EXPECT_EQ(register_status(kId, "https://app.orlenta.example"), 200);
  now += 899s;
  // Refused attempts do not renew the marker: despite the tries at 0 and 899 seconds, it is gone
  // at exactly 900.
  EXPECT_EQ(register_status(kId), 499);
  now += 1s;
  EXPECT_EQ(register_status(kId), 200);
}

TEST_F(RegistryTest, ACancelledRunningOperationAnswers499BeforeItsOwn409AndStaysAMarker) {
  auto guard = register_twitch_operation(registry, body_with(kId), kOrigin);
  ASSERT_TRUE(guard);
  ASSERT_TRUE(cancel_twitch_operation(registry, kOrigin, kId));
  EXPECT_TRUE(guard->cancel_flag()->load());
  EXPECT_EQ(register_status(kId), 499);

  now += 5000s;  // active entries never expire
  // The release turns the cancelled entry into a marker instead of removing it, and its 900
  // seconds have not been used up by the 5000 spent running.
  release_twitch_operation(*guard);
  ASSERT_EQ(registry.entries().size(), 1u);
  EXPECT_FALSE(registry.entries().front().active);
  now += 800s;
  ASSERT_TRUE(cancel_twitch_operation(registry, kOrigin, kId));  // renews the 900 s
  now += 800s;
  // 1600 seconds after the release but 800 after the renewal, so still blocked; 100 more reach the
  // renewed limit of 900.
  EXPECT_EQ(register_status(kId), 499);
  now += 100s;
  EXPECT_EQ(register_status(kId), 200);
}

TEST_F(RegistryTest, AFullRegistryRefusesOnlyNewKeysUntilMarkersExpire) {
  auto running = register_twitch_operation(registry, body_with(kId), kOrigin);
  ASSERT_TRUE(running);
  // One running entry and 255 markers fill the 256 places. The number appended to 32 letters makes
  // each id distinct and keeps it within the length rule.
  for (int i = 1; i < 256; ++i) {
    ASSERT_TRUE(cancel_twitch_operation(registry, kOrigin, std::string(32, 'm') + std::to_string(i)));
  }
  ASSERT_EQ(registry.entries().size(), 256u);
  const std::string fresh(40, 'f');
  EXPECT_EQ(register_status(fresh), 429);
  EXPECT_EQ(cancel_twitch_operation(registry, kOrigin, fresh).failure(),
            (Failure{"Limite de operações Twitch atingido.", 429}));
  // Known keys are still answered when the registry is full: 409 for the running one, and its
  // cancel succeeds because it needs no new place.
  EXPECT_EQ(register_status(kId), 409);
  EXPECT_TRUE(cancel_twitch_operation(registry, kOrigin, kId));
  EXPECT_EQ(register_status(kId), 499);

  now += 901s;  // the 255 markers expire; the cancelled running operation does not
  EXPECT_EQ(register_status(fresh), 200);
  // The entry left is the cancelled running operation; the fresh registration was already
  // released.
  EXPECT_EQ(registry.entries().size(), 1u);
}

TEST_F(RegistryTest, ABrokenLockRefusesRegistrationsAndCancels) {
  auto guard = register_twitch_operation(registry, body_with(kId), kOrigin);
  ASSERT_TRUE(guard);
  testing::break_lock(registry.guarded_entries());
  const Failure unavailable{"Registro Twitch indisponível.", 500};
  EXPECT_EQ(register_twitch_operation(registry, body_with(std::string(33, 'b')), kOrigin).failure(), unavailable);
  EXPECT_EQ(cancel_twitch_operation(registry, kOrigin, kId).failure(), unavailable);
  // Runs on the broken lock too: a release has no result to report a failure through, so it must
  // simply return.
  release_twitch_operation(*guard);
  // A body without an id does not need the registry, so it still succeeds.
  EXPECT_TRUE(register_twitch_operation(registry, Json::object(), kOrigin));
}

}  // namespace
}  // namespace varnet
