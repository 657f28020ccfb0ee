/*
 * Checks the URL parser by writing each parsed URL back out and comparing the text, which covers
 * parsing and serialising together. Separate tests look at the parsed query and fragment directly,
 * and at the looser question of whether a text starts with a scheme at all.
 */
#include "net/http_url.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// Ports are compared as numbers: 0443 becomes 443, the https default, and is dropped, while 8080
// stays. 65536 is one above the largest port and fails.
TEST(HttpUrl, NormalisedAsABrowserWould) {
  const struct {
    const char* text;
    const char* serialized;  // nullptr: does not parse
  } cases[] = {
      {"HTTPS://Example.ORG", "https://example.org/"},
      {"https://example.org:443/a", "https://example.org/a"},
      {"http://example.org:80", "http://example.org/"},
      {"http://example.org:8080/", "http://example.org:8080/"},
      {"https://example.org:0443/x", "https://example.org/x"},
      {"  https://example.org/\t", "https://example.org/"},
      {"https://example.org/a/./b/../c", "https://example.org/a/c"},
      {"https://example.org/a/%2E%2e/b", "https://example.org/b"},
      {"https://example.org/../../x", "https://example.org/x"},
      {"https://example.org/a/..", "https://example.org/"},
      {"https://example.org/a\\b", "https://example.org/a/b"},
      {"https://example.org/a b\"<>", "https://example.org/a%20b%22%3C%3E"},
      {"https://example.org/caf\xC3\xA9", "https://example.org/caf%C3%A9"},
      {"https://u:p@example.org/?q#f", "https://u:p@example.org/?q#f"},
      {"http://127.1:3000", "http://127.0.0.1:3000/"},
      {"http://[0::1]:3000", "http://[::1]:3000/"},
      {"https:example.org", "https://example.org/"},
      {"https://", nullptr},
      {"https://:443", nullptr},
      {"https://exa mple.org", nullptr},
      {"https://example.org:65536", nullptr},
      {"https://example.org:12a", nullptr},
      {"http://999.1.1.1:80", nullptr},
      {"http://[::g]:80", nullptr},
      {"ftp://example.org", nullptr},
      {"example.org", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = parse_http_url(c.text);
    EXPECT_EQ(url ? serialize(*url) : "<none>", c.serialized ? c.serialized : "<none>") << c.text;
  }
}

TEST(HttpUrl, EmptyQueryAndFragmentAreStillPresent) {
  const auto url = parse_http_url("https://example.org/?#");
  ASSERT_TRUE(url);
  // An absent query would not equal an empty string, so this also proves that the query is
  // present.
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");
  EXPECT_FALSE(parse_http_url("https://example.org/")->query);
}

TEST(UrlScheme, Recognised) {
  // The scheme need not be one that parse_http_url accepts: ftp passes here and fails there. It
  // has to start with a letter, which rules out 1abc.
  for (const char* text : {"ftp://x", "orlenta://connect", "a+b.c-d:rest", "mailto:x"})
    EXPECT_TRUE(has_url_scheme(text)) << text;
  for (const char* text : {"not a url", ":nothing", "1abc://x", "ab cd://x", ""})
    EXPECT_FALSE(has_url_scheme(text)) << text;
}

}  // namespace
}  // namespace varnet
