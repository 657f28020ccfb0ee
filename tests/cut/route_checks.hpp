#pragma once
// What the cut tests check of every answer of the route.

#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnet::testing {

// The API's CORS headers for the site's Origin, which every answer of the
// cut route carries but an origin refusal: without them the site's page
// cannot read why a cut failed.
inline void expect_site_cors(const RawResponse& response, const std::string& name) {
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "https://orlenta.example") << name;
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET,POST,PUT,OPTIONS") << name;
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "Content-Type,Accept") << name;
  EXPECT_EQ(response.header("Access-Control-Allow-Private-Network"), "true") << name;
  EXPECT_EQ(response.header("Vary"), "Origin") << name;
}

}  // namespace varnet::testing
