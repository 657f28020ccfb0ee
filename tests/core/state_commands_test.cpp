#include "core/state_commands.hpp"

#include "support/broken_lock.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

using testing::break_lock;
using testing::LogCapture;

SiteCommand command_for(const std::string& job_id) { return {"fp", "s1", std::nullopt, Json{{"jobId", job_id}}}; }

void queue(LocalState& state, const std::string& job_id) {
  ASSERT_TRUE(state.command_queue.with([&](CommandQueue& q) { q.push_back(command_for(job_id)); }));
}

std::uint64_t polls(LocalState& state) {
  std::uint64_t count = 0;
  EXPECT_TRUE(state.command_polls.with([&](std::uint64_t& value) { count = value; }));
  return count;
}

std::vector<std::string> taken_ids(LocalState& state) {
  auto result = take_commands(state);
  std::vector<std::string> ids;
  for (const auto& command : result.value()) ids.push_back(command.job["jobId"]);
  return ids;
}

TEST(LocalStateCreate, InstanceIdFromStartTime) {
  const auto state = LocalState::create();
  EXPECT_TRUE(state->instance_id.starts_with("varnet-"));
  EXPECT_GT(std::stoll(state->instance_id.substr(7)), 1'700'000'000);
}

TEST(TakeCommands, DeliversInArrivalOrderOnceAndCountsEveryPoll) {
  const auto state = LocalState::create();
  LogCapture log;
  EXPECT_TRUE(taken_ids(*state).empty());
  EXPECT_TRUE(log.lines().empty());

  queue(*state, "a");
  queue(*state, "b");
  queue(*state, "c");
  EXPECT_EQ(taken_ids(*state), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(taken_ids(*state).empty());
  EXPECT_EQ(polls(*state), 3u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [jobs] 3 comando(s) entregue(s) à WebView"});
}

TEST(TakeCommands, BrokenLocks) {
  const auto counter_broken = LocalState::create();
  queue(*counter_broken, "a");
  break_lock(counter_broken->command_polls);
  EXPECT_EQ(taken_ids(*counter_broken), std::vector<std::string>{"a"});

  const auto queue_broken = LocalState::create();
  break_lock(queue_broken->command_queue);
  const auto result = take_commands(*queue_broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().text, "Fila do Varnet indisponível.");
  EXPECT_EQ(polls(*queue_broken), 1u);
}

TEST(PublishJob, StoresAnyRecordUnchangedAndReplaces) {
  const auto state = LocalState::create();
  for (const std::string record : {R"({"status":"running"})", R"("text")", "7", "null"}) {
    EXPECT_TRUE(publish_job(*state, "job", record).ok());
    EXPECT_TRUE(state->job_store.with([&](JobStore& store) { EXPECT_EQ(*store.at("job"), record); }));
  }
  EXPECT_TRUE(publish_job(*state, "", "1").ok());  // an empty id is a key like any other
  EXPECT_TRUE(state->job_store.with([&](JobStore& store) { EXPECT_EQ(store.size(), 2u); }));
}

TEST(StateCommands, BrokenLockTexts) {
  const auto store_broken = LocalState::create();
  break_lock(store_broken->job_store);
  EXPECT_EQ(publish_job(*store_broken, "j", "1").failure().text, "Estado de jobs do Varnet indisponível.");

  const auto stamp_broken = LocalState::create();
  break_lock(stamp_broken->webview_ready_at);
  EXPECT_EQ(webview_ready(*stamp_broken).failure().text, "Estado do WebView indisponível.");
}

TEST(WebviewReady, SetsTheStampAndMovesItForward) {
  const auto state = LocalState::create();
  EXPECT_TRUE(webview_ready(*state).ok());
  std::optional<std::string> first;
  ASSERT_TRUE(state->webview_ready_at.with([&](auto& stamp) { first = stamp; }));
  ASSERT_TRUE(first);
  EXPECT_TRUE(webview_ready(*state).ok());
  EXPECT_TRUE(state->webview_ready_at.with([&](auto& stamp) { EXPECT_GE(std::stoll(*stamp), std::stoll(*first)); }));
}

}  // namespace
}  // namespace varnet
