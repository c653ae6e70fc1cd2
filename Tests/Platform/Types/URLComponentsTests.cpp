#include <Platform/Types/URLComponents.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

using Text = std::optional<std::string>;
using Items = std::vector<URLQueryItem>;

const std::nullopt_t none = std::nullopt;

TEST(URLComponentsTests, RoundTripsURLs) {
  const char* rows[] = {
      "http://h",
      "http://h/",
      "HTTP://H/a",
      "http://u:p@h:80/a/b?q=1&r#f",
      "http://u@h",
      "http://:p@h",
      "http://u:@h",
      "http://a%40b:c%3Ad@h",
      "http://[::1]:8080/a",
      "http://m%C3%BCnchen.de/",
      "http://h?",
      "http://h#",
      "http://h/?#",
      "http://h/a%20b%2Fc%C3%BC?d%20e+f#g%20h",
      "http://h/a/../b//c/",
      "http:///p",
      "file:///tmp/a%20b",
      "mailto:a@b",
      "urn:isbn:1",
      "//h/p",
      "/",
      "a/b:c",
      "?q",
      "#f",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    const auto fromURL = URLComponents::from(URL(text));
    ASSERT_TRUE(fromURL);
    EXPECT_EQ(fromURL->string(), text);
    EXPECT_EQ(fromURL->url(), URL(text));
    const auto fromText = URLComponents::from(text);
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->string(), text);
  }
}

TEST(URLComponentsTests, RefusesTextThatIsNoURIReference) {
  for (const char* text : {"http://h/a b", "http://h:x/", "http://[::1", "ht tp://h", "\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URLComponents::from(text));
  }
}

TEST(URLComponentsTests, ReadsParts) {
  const auto components =
      *URLComponents::from("HTTP://a%40b:c%3Ad@m%C3%BC:81/x%20y%2Fz?q%20r=1%262#s%20t");
  EXPECT_EQ(components.scheme(), "HTTP");
  EXPECT_EQ(components.user(), "a@b");
  EXPECT_EQ(components.password(), "c:d");
  EXPECT_EQ(components.host(), "m\xC3\xBC");
  EXPECT_EQ(components.port(), 81);
  EXPECT_EQ(components.path(), "/x y/z");
  EXPECT_EQ(components.percentEncodedPath(), "/x%20y%2Fz");
  EXPECT_EQ(components.query(), "q r=1&2");
  EXPECT_EQ(components.percentEncodedQuery(), "q%20r=1%262");
  EXPECT_EQ(components.fragment(), "s t");
}

TEST(URLComponentsTests, PartsAreAbsentWhereTheURLHasNone) {
  for (const auto& components : {URLComponents(), *URLComponents::from("")}) {
    EXPECT_EQ(components.scheme(), none);
    EXPECT_EQ(components.user(), none);
    EXPECT_EQ(components.password(), none);
    EXPECT_EQ(components.host(), none);
    EXPECT_EQ(components.port(), none);
    EXPECT_EQ(components.path(), "");
    EXPECT_EQ(components.query(), none);
    EXPECT_EQ(components.queryItems(), none);
    EXPECT_EQ(components.fragment(), none);
    EXPECT_EQ(components.url(), none);
    EXPECT_EQ(components.string(), none);
  }
}

TEST(URLComponentsTests, ResolvesAgainstTheBaseOnlyWhenAsked) {
  const auto url = *URL::parse("b?q", URL("http://h/a/"));
  EXPECT_EQ(URLComponents::from(url, true)->string(), "http://h/a/b?q");
  EXPECT_EQ(URLComponents::from(url, false)->string(), "b?q");
  const auto same = *URL::parse("", URL("http://h/a"));
  EXPECT_EQ(URLComponents::from(same, true)->string(), "http://h/a");
  EXPECT_EQ(URLComponents::from(same, false)->path(), "");
  EXPECT_EQ(URLComponents::from(same, false)->host(), none);
}

TEST(URLComponentsTests, PutsAURLTogether) {
  URLComponents components;
  components.setScheme("https");
  components.setUser("a@b/c");
  components.setPassword("d:e?f");
  components.setHost("example.com");
  components.setPort(8443);
  components.setPath("/x y");
  components.setQuery("q=\xC3\xBC#");
  components.setFragment("f g");
  EXPECT_EQ(components.string(),
            "https://a%40b%2Fc:d%3Ae%3Ff@example.com:8443/x%20y?q=%C3%BC%23#f%20g");
  EXPECT_EQ(components.user(), "a@b/c");
  EXPECT_EQ(components.password(), "d:e?f");

  components.setUser(none);
  components.setPassword(none);
  components.setPort(none);
  components.setPath("");
  components.setQuery(none);
  components.setFragment(none);
  EXPECT_EQ(components.string(), "https://example.com");
  components.setScheme(none);
  EXPECT_EQ(components.string(), "//example.com");
}

TEST(URLComponentsTests, PathSetterEncodesWhatAPathMayNotHold) {
  struct Row {
    std::string path;
    const char* encoded;
  };
  const Row rows[] = {
      {"", ""},
      {"/", "/"},
      {"/api/v1/users", "/api/v1/users"},
      {"/a b", "/a%20b"},
      {"/a?b", "/a%3Fb"},
      {"/a#b", "/a%23b"},
      {"/100%", "/100%25"},
      {"/a%2Fb", "/a%252Fb"},
      {"/[x]", "/%5Bx%5D"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {"/gr\xC3\xBC\xC3\x9F", "/gr%C3%BC%C3%9F"},
      {"/\xF0\x9F\x98\x80", "/%F0%9F%98%80"},
      {"/a\r\nb\tc", "/a%0D%0Ab%09c"},
      {std::string("/a\0b", 4), "/a%00b"},
      {"/\x7F\xFF", "/%7F%FF"},
      {"/a//b/../c/.", "/a//b/../c/."},
      {"//a", "//a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto components = *URLComponents::from("http://h/old?q#f");
    components.setPath(row.path);
    EXPECT_EQ(components.percentEncodedPath(), row.encoded);
    EXPECT_EQ(components.path(), row.path);
    const auto url = components.url();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "http://h" + std::string(row.encoded) + "?q#f");
    EXPECT_EQ(url->path(), row.path);
  }
}

TEST(URLComponentsTests, HostSetterEncodesAndBrackets) {
  struct Row {
    const char* host;
    Text url;
  };
  const Row rows[] = {
      {"example.com", "http://example.com/p"},
      {"m\xC3\xBCnchen.de", "http://m%C3%BCnchen.de/p"},
      {"::1", "http://[::1]/p"},
      {"[::1]", "http://[::1]/p"},
      {"127.0.0.1", "http://127.0.0.1/p"},
      {"", "http:///p"},
      {"a_b-c", "http://a_b-c/p"},
      {"a b", none},
      {"a/b", none},
      {"a?b", none},
      {"a#b", none},
      {"a@b", none},
      {"a:80", none},
      {"[::1]:80", none},
      {"[::1]@evil", none},
      {"[::1", none},
      {"a\r\nb", none},
      {"a%2Fb", none},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    auto components = *URLComponents::from("http://h/p");
    components.setHost(row.host);
    EXPECT_EQ(components.string(), row.url);
  }
}

TEST(URLComponentsTests, RefusesPartsThatMakeNoURL) {
  struct Row {
    const char* name;
    void (*change)(URLComponents&);
  };
  const Row rows[] = {
      {"path without slash", [](URLComponents& parts) { parts.setPath("a"); }},
      {"path that moves into the host", [](URLComponents& parts) { parts.setPath(".evil.com/"); }},
      {"path that moves into the port", [](URLComponents& parts) { parts.setPath(":80/"); }},
      {"path that makes the host a user",
       [](URLComponents& parts) { parts.setPath("@evil.com/"); }},
      {"two slashes without host",
       [](URLComponents& parts) { parts.setHost(none), parts.setPath("//x"); }},
      {"two slashes without host and scheme",
       [](URLComponents& parts) {
         parts.setScheme(none), parts.setHost(none), parts.setPath("//x");
       }},
      {"colon in the first segment",
       [](URLComponents& parts) {
         parts.setScheme(none), parts.setHost(none), parts.setPath("a:b");
       }},
      {"empty scheme", [](URLComponents& parts) { parts.setScheme(""); }},
      {"scheme with digit first", [](URLComponents& parts) { parts.setScheme("1http"); }},
      {"scheme with space", [](URLComponents& parts) { parts.setScheme("ht tp"); }},
      {"scheme with colon", [](URLComponents& parts) { parts.setScheme("a:b"); }},
      {"scheme with host", [](URLComponents& parts) { parts.setScheme("http://evil/"); }},
      {"scheme with line break", [](URLComponents& parts) { parts.setScheme("http\r\n"); }},
      {"negative port", [](URLComponents& parts) { parts.setPort(-1); }},
      {"port above 65535", [](URLComponents& parts) { parts.setPort(65536); }},
      {"encoded path with space",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/a b"); }},
      {"encoded path with query",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/a?b"); }},
      {"encoded path with fragment",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/a#b"); }},
      {"encoded path with bad escape",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/%zz"); }},
      {"encoded path cut in an escape",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/%2"); }},
      {"encoded path with line break",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/\r\n"); }},
      {"encoded path with NUL",
       [](URLComponents& parts) { parts.setPercentEncodedPath(std::string("/\0", 2)); }},
      {"encoded path, not ASCII",
       [](URLComponents& parts) { parts.setPercentEncodedPath("/\xC3\xBC"); }},
      {"encoded query with fragment",
       [](URLComponents& parts) { parts.setPercentEncodedQuery("a#b"); }},
      {"encoded query with space",
       [](URLComponents& parts) { parts.setPercentEncodedQuery("a b"); }},
      {"encoded query with line break",
       [](URLComponents& parts) { parts.setPercentEncodedQuery("a\nb"); }},
      {"encoded query, not ASCII",
       [](URLComponents& parts) { parts.setPercentEncodedQuery("\xC3\xBC"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto components = *URLComponents::from("http://h/p");
    row.change(components);
    EXPECT_EQ(components.url(), none);
    EXPECT_EQ(components.string(), none);
  }
}

TEST(URLComponentsTests, AcceptsEncodedPartsAsTheyStand) {
  auto components = *URLComponents::from("http://h/p");
  components.setPercentEncodedPath("/a%2Fb%20c");
  components.setPercentEncodedQuery("x=%26&y=a+b/?");
  EXPECT_EQ(components.string(), "http://h/a%2Fb%20c?x=%26&y=a+b/?");
  EXPECT_EQ(components.path(), "/a/b c");
  components.setPercentEncodedQuery(none);
  EXPECT_EQ(components.string(), "http://h/a%2Fb%20c");
}

TEST(URLComponentsTests, BrokenEscapesStayWhenDecoded) {
  URLComponents components;
  components.setPercentEncodedPath("%zz%4%41%");
  EXPECT_EQ(components.path(), "%zz%4A%");
}

TEST(URLComponentsTests, EncodesQueryItems) {
  struct Row {
    Items items;
    const char* query;
  };
  const Row rows[] = {
      {{}, ""},
      {{{"n", "5"}}, "n=5"},
      {{{"n", "5"}, {"on", "true"}}, "n=5&on=true"},
      {{{"n", none}}, "n"},
      {{{"n", ""}}, "n="},
      {{{"", "v"}}, "=v"},
      {{{"", ""}}, "="},
      {{{"a", none}, {"b", "1"}, {"a", "2"}}, "a&b=1&a=2"},
      {{{"a b", "c d"}}, "a%20b=c%20d"},
      {{{"a&b", "c&d"}}, "a%26b=c%26d"},
      {{{"a=b", "c=d"}}, "a%3Db=c%3Dd"},
      {{{"a+b", "c+d"}}, "a%2Bb=c%2Bd"},
      {{{"a;b", "c;d"}}, "a%3Bb=c%3Bd"},
      {{{"a#b", "c#d"}}, "a%23b=c%23d"},
      {{{"a%b", "100%25"}}, "a%25b=100%2525"},
      {{{"t", "2020-01-02T03:04:05Z"}}, "t=2020-01-02T03:04:05Z"},
      {{{"u", "http://h/p?q"}}, "u=http://h/p?q"},
      {{{"p", "-._~!$'()*,:@/?"}}, "p=-._~!$'()*,:@/?"},
      {{{"x", "\"<>[]\\^`{|}"}}, "x=%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {{{"\xC3\xBC", "\xE2\x82\xAC"}}, "%C3%BC=%E2%82%AC"},
      {{{"x", "a\r\nb"}}, "x=a%0D%0Ab"},
      {{{"x", std::string("\0\x7F\xFF", 3)}}, "x=%00%7F%FF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    auto components = *URLComponents::from("http://h/p?old#f");
    components.setQueryItems(row.items);
    EXPECT_EQ(components.percentEncodedQuery(), row.query);
    EXPECT_EQ(components.string(), "http://h/p?" + std::string(row.query) + "#f");
    EXPECT_EQ(components.queryItems(), row.items);
    EXPECT_EQ(URLComponents::from(*components.url())->queryItems(), row.items);
  }
}

TEST(URLComponentsTests, QueryItemsSurviveFormDecoding) {
  std::string everything;
  for (int character = 0; character < 256; ++character) everything += static_cast<char>(character);
  URLComponents components = *URLComponents::from("http://h/");
  components.setQueryItems(Items{{everything, everything}});
  const std::string query = *components.percentEncodedQuery();
  EXPECT_EQ(query.find_first_of("+;& #"), std::string::npos);
  EXPECT_EQ(query.find('='), query.rfind('='));
  EXPECT_EQ(components.queryItems(), (Items{{everything, everything}}));
}

TEST(URLComponentsTests, ReadsQueryItems) {
  struct Row {
    const char* url;
    std::optional<Items> items;
  };
  const Row rows[] = {
      {"http://h", none},
      {"http://h?", Items{}},
      {"http://h?a", Items{{"a", none}}},
      {"http://h?a=", Items{{"a", ""}}},
      {"http://h?a=b=c", Items{{"a", "b=c"}}},
      {"http://h?a+b=c+d", Items{{"a+b", "c+d"}}},
      {"http://h?a%26b=c%3Dd&e", Items{{"a&b", "c=d"}, {"e", none}}},
      {"http://h?a;b=c", Items{{"a;b", "c"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(URLComponents::from(row.url)->queryItems(), row.items);
  }
}

TEST(URLComponentsTests, NoQueryItemsRemovesTheQuery) {
  auto components = *URLComponents::from("http://h/p?q#f");
  components.setQueryItems(none);
  EXPECT_EQ(components.string(), "http://h/p#f");
}

TEST(URLComponentsTests, ChangingThePathKeepsTheQuery) {
  auto components = *URLComponents::from(URL("http://u:p@h:81/api?key=1"), true);
  components.setPath("/api/v1/users");
  EXPECT_EQ(components.string(), "http://u:p@h:81/api/v1/users?key=1");
}

// However the parts became a URL, by way of its text or as what is left of the URL they come from.
TEST(URLComponentsTests, PathQueryAndFragmentOfAnyURLCanBeReplaced) {
  const char* bases[] = {"https://shop.test",
                         "https://shop.test/",
                         "HTTPS://Shop.test:8443/api/v1?old=1#old",
                         "http://tea:p%20w@shop.test:80/a%2Fb/",
                         "http://tea@shop.test",
                         "http://:pw@shop.test",
                         "http://@shop.test",
                         "http://shop.test:/",
                         "http://shop.test:080/a",
                         "http://[::1]:8080/a",
                         "//shop.test/a",
                         "file:///tmp/a",
                         "mailto:tea@shop.test",
                         "relative/path",
                         "/absolute/path"};
  const char* paths[] = {"", "/", "/a b/\xC3\xA9", "//a", "/a:b", "a", "a:b", "/%41?#[]"};
  const std::optional<std::string> queries[] = {std::nullopt, "", "a=b c&d=\xC3\xA9", "?/#[]%"};
  for (const char* base : bases) {
    for (const char* path : paths) {
      for (const auto& query : queries) {
        SCOPED_TRACE(std::string(base) + " with " + path + " and " + query.value_or("no query"));
        auto kept = URLComponents::from(URL(base)).value();
        kept.setPath(path);
        kept.setQuery(query);
        kept.setFragment(query);
        auto rewritten = kept;
        rewritten.setPort(kept.port());
        const auto url = kept.url();
        const auto expected = rewritten.url();
        ASSERT_EQ(url, expected);
        if (!url) continue;
        EXPECT_EQ(url->scheme(), expected->scheme());
        EXPECT_EQ(url->user(), expected->user());
        EXPECT_EQ(url->password(), expected->password());
        EXPECT_EQ(url->host(), expected->host());
        EXPECT_EQ(url->port(), expected->port());
        EXPECT_EQ(url->percentEncodedPath(), expected->percentEncodedPath());
        EXPECT_EQ(url->query(), expected->query());
        EXPECT_EQ(url->fragment(), expected->fragment());
        EXPECT_EQ(url->redacted(), expected->redacted());
      }
    }
  }
}

TEST(URLComponentsTests, UserAndPasswordOfAURLCanBeReplaced) {
  auto components = *URLComponents::from("https://shop.test/a?b");
  components.setUser("tea");
  EXPECT_EQ(components.string(), "https://tea@shop.test/a?b");
  components = *URLComponents::from("https://tea@shop.test/a?b");
  components.setPassword("pw");
  EXPECT_EQ(components.string(), "https://tea:pw@shop.test/a?b");
}

TEST(URLComponentsTests, URLSharesNothingWithTheComponents) {
  auto components = *URLComponents::from("http://h/a");
  const URL before = *components.url();
  components.setPath("/b");
  EXPECT_EQ(before.absoluteString(), "http://h/a");
  EXPECT_EQ(before.baseURL(), none);
}

}  // namespace
}  // namespace tarn
