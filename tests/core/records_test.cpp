#include "core/records.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

TEST(SiteCommandForms, DirectFormKeepsFieldOrderValueFormSorts) {
  const SiteCommand command{"fp", "s1", std::nullopt, Json{{"platform", "kick"}, {"jobId", "j1"}}};
  EXPECT_EQ(compact_json(direct_form(command)),
            R"({"projectFingerprint":"fp","sessionId":"s1","siteOrigin":null,"job":{"jobId":"j1","platform":"kick"}})");
  EXPECT_EQ(compact_json(value_form(command)),
            R"({"job":{"jobId":"j1","platform":"kick"},"projectFingerprint":"fp","sessionId":"s1","siteOrigin":null})");

  const SiteCommand with_origin{"fp", "s1", "https://orlenta.example", Json::object()};
  EXPECT_EQ(direct_form(with_origin)["siteOrigin"], "https://orlenta.example");
}

TEST(HandshakeRecordForm, SortedWithTheOneSnakeCaseKey) {
  EXPECT_EQ(compact_json(value_form(HandshakeRecord{"tok", "https://app.orlenta.example", "1700000000"})),
            R"({"received_at":"1700000000","siteOrigin":"https://app.orlenta.example","token":"tok"})");
}

}  // namespace
}  // namespace varnet
