#include <Platform/URLLoading/Detail/ResponseCache.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarn::test {
namespace {

using detail::CacheControl;
using detail::ResponseCache;
using detail::StoredAnswer;
using std::chrono::seconds;

const detail::WallTime start{seconds(784111777)};  // Sun, 06 Nov 1994 08:49:37 GMT

URLRequest request(const std::string& path, const URLRequest::HeaderFields& fields = {}) {
  URLRequest result(URL("http://example.com" + path));
  result.setAllHTTPHeaderFields(fields);
  return result;
}

ResponseCache::Entry answer(const URLRequest& to, const HTTPHeaderFields& fields,
                            std::size_t size = 1, detail::ExchangeTimes times = {start, start}) {
  auto head = std::make_shared<const HTTPURLResponse>(to.url(), 200, "HTTP/1.1", fields);
  return std::make_shared<const StoredAnswer>(to, std::move(head), times,
                                              Data(std::string(size, 'a')));
}

std::string keyOf(const char* url) {
  return ResponseCache::keyOf(detail::Origin::of(URL(url)).value(), URL(url));
}

/// The cache with requests for keys.
struct Cache : ResponseCache {
  using ResponseCache::ResponseCache;
  static std::string keyOf(const URLRequest& request) {
    return test::keyOf(request.url().absoluteString().c_str());
  }
  Entry find(const URLRequest& request) { return ResponseCache::find(keyOf(request), request); }
  void store(const URLRequest& request, Entry entry) {
    ResponseCache::store(keyOf(request), request, std::move(entry));
  }
  void renew(const URLRequest& request, const Entry& entry, Entry renewed) {
    ResponseCache::renew(keyOf(request), entry, std::move(renewed));
  }
};

// -- Age and freshness

struct AgeRow {
  const char* name;
  HTTPHeaderFields fields;
  int onItsWay;  // seconds between request and answer
  int later;
  std::int64_t age;
};

const char* const firstYear = "Mon, 01 Jan 0001 00:00:00 GMT";
const char* const farYear = "Mon, 01 Jan 2300 00:00:00 GMT";
const char* const lastYear = "Fri, 31 Dec 9999 23:59:59 GMT";

TEST(StoredAnswer, GrowsOld) {
  const std::string before = "Sun, 06 Nov 1994 08:48:37 GMT";
  const std::string after = "Sun, 06 Nov 1994 08:50:37 GMT";
  for (const auto& row : std::vector<AgeRow>{
           {"new", {}, 0, 0, 0},
           {"resident", {}, 0, 7, 7},
           {"slow to come", {}, 5, 7, 12},
           {"from another cache", {{"Age", "100"}}, 0, 7, 107},
           {"slowly from another cache", {{"Age", "100"}}, 5, 7, 112},
           {"by its date", {{"Date", before}}, 0, 7, 67},
           {"by date and age, the date more", {{"Date", before}, {"Age", "10"}}, 0, 0, 60},
           {"by date and age, the age more", {{"Date", before}, {"Age", "100"}}, 0, 0, 100},
           {"its date in the future", {{"Date", after}}, 0, 7, 7},
           {"its date long ago", {{"Date", firstYear}}, 0, 7, 2993100584},  // since 1900
           {"its date far off", {{"Date", farYear}}, 0, 7, 7},
           {"its date as far off as can be", {{"Date", lastYear}}, 0, 7, 7},
           {"two ages", {{"Age", "10"}, {"Age", "20"}}, 0, 0, 10},
           {"unreadable age", {{"Age", "-1"}}, 0, 7, 7},
           {"unreadable date", {{"Date", "now"}}, 0, 7, 7},
           {"the clock put back", {{"Age", "10"}}, -5, -7, 10}}) {
    SCOPED_TRACE(row.name);
    const auto kept = answer(request("/"), row.fields, 1, {start - seconds(row.onItsWay), start});
    EXPECT_EQ(kept->age(start + seconds(row.later)), seconds(row.age));
  }
}

struct LifetimeRow {
  const char* name;
  HTTPHeaderFields fields;
  std::int64_t lifetime;
};

TEST(StoredAnswer, StaysFreshForSoLong) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string later = "Sun, 06 Nov 1994 08:50:37 GMT";
  const std::string before = "Sun, 06 Nov 1994 08:39:37 GMT";
  for (const auto& row : std::vector<LifetimeRow>{
           {"max-age", {{"Cache-Control", "max-age=60"}}, 60},
           {"max-age before all", {{"Cache-Control", "max-age=5"}, {"Expires", later}}, 5},
           {"Expires", {{"Expires", later}, {"Date", date}}, 60},
           {"Expires without Date", {{"Expires", later}}, 60},
           {"Expires before Date", {{"Expires", date}, {"Date", later}}, 0},
           {"Expires in two digits", {{"Expires", "Sunday, 06-Nov-94 08:50:37 GMT"}}, 60},
           {"Expires as asctime", {{"Expires", "Sun Nov  6 08:50:37 1994"}}, 60},
           {"two Expires", {{"Expires", later}, {"Expires", later}}, 0},
           {"unreadable Expires", {{"Expires", "never"}, {"Last-Modified", before}}, 0},
           {"a tenth", {{"Last-Modified", before}, {"Date", date}}, 60},
           {"a tenth of a few seconds", {{"Last-Modified", "Sun, 06 Nov 1994 08:49:28 GMT"}}, 0},
           {"a day", {{"Last-Modified", "Sun, 06 Nov 1904 08:49:37 GMT"}}, 86400},
           {"unreadable date", {{"Last-Modified", "once"}}, 0},
           {"Expires never", {{"Expires", lastYear}}, 3349869022},  // until 2100 ends
           {"Expires far off", {{"Expires", farYear}}, 3349869022},
           {"Expires long ago", {{"Expires", firstYear}}, 0},
           {"Expires never, from far off", {{"Expires", lastYear}, {"Date", farYear}}, 0},
           {"Expires, from long ago", {{"Expires", later}, {"Date", firstYear}}, 60},
           {"changed long ago", {{"Last-Modified", firstYear}}, 86400},
           {"changed far off", {{"Last-Modified", farYear}}, 0},
           {"changed as far off as can be", {{"Last-Modified", lastYear}}, 0},
           {"nothing", {}, 0}}) {
    SCOPED_TRACE(row.name);
    const auto kept = answer(request("/"), row.fields);
    const auto usableAt = [&](std::int64_t age) {
      return kept->isUsable(CacheControl(), start + seconds(age));
    };
    EXPECT_FALSE(usableAt(row.lifetime));
    if (row.lifetime > 0) {
      EXPECT_TRUE(usableAt(row.lifetime - 1));
    }
  }
}

TEST(StoredAnswer, CostsItsFieldsSelectorsAndBody) {
  const std::size_t share = 1024;
  const auto kept = answer(request("/a"), {{"ETag", "\"a\""}}, 100);
  EXPECT_EQ(kept->cost(), share + 4 + 3 + 100);
  const auto varying = answer(request("/a", {{"X-Lang", "da"}}), {{"Vary", "X-Lang"}}, 100);
  EXPECT_EQ(varying->cost(), share + 4 + 6 + 6 + 3 + 100);
  const auto personal = answer(request("/a", {{"Authorization", "Basic a"}}), {}, 100);
  EXPECT_EQ(personal->cost(), share + 8 + 100);
}

TEST(StoredAnswer, IsNotJudgedByWhatItSaysOfTheConnection) {
  const auto kept =
      answer(request("/"),
             {{"Connection", "close, expires, ETag"}, {"Expires", farYear}, {"ETag", "\"a\""}});
  EXPECT_FALSE(kept->isUsable(CacheControl(), start));
  EXPECT_EQ(kept->entityTag(), std::nullopt);
}

TEST(StoredAnswer, ServesNothingOfTheConnection) {
  const auto kept = answer(request("/"), {{"Connection", "close, X-Hop"},
                                          {"X-Hop", "1"},
                                          {"Keep-Alive", "timeout=5"},
                                          {"Proxy-Authenticate", "Basic realm=a"},
                                          {"Proxy-Authorization", "Basic a"},
                                          {"TE", "trailers"},
                                          {"trailer", "X-End"},
                                          {"Transfer-Encoding", "chunked"},
                                          {"Upgrade", "h2c"},
                                          {"Content-Encoding", "gzip"},
                                          {"X-Own", "1"}});
  EXPECT_EQ(kept->headFor(URL("http://example.com/"), {})->allHeaderFields(),
            (HTTPHeaderFields{{"Content-Encoding", "gzip"}, {"X-Own", "1"}}));
}

// -- The store

TEST(ResponseCache, FindsByOriginAndTarget) {
  for (const char* same : {"http://example.com", "http://EXAMPLE.com/", "HTTP://example.com:80/#a",
                           "http://user:secret@example.com/", "http://user@example.com"}) {
    EXPECT_EQ(keyOf(same), "http://example.com:80/") << same;
  }
  EXPECT_EQ(keyOf("https://u:p@[::1]/a/B?c=%20D#e"), "https://[::1]:443/a/B?c=%20D");
  EXPECT_EQ(keyOf("http://example.com:443?a"), "http://example.com:443/?a");
}

TEST(ResponseCache, NeverCostsMoreThanItsCapacity) {
  Cache cache(100'000);
  for (int i = 0; i < 100; ++i) {
    const auto asked = request("/" + std::to_string(i % 30));
    cache.store(asked, answer(asked, {}, static_cast<std::size_t>(i * 89)));
    EXPECT_LE(cache.cost(), 100'000u);
    EXPECT_NE(cache.find(asked), nullptr);
  }
  EXPECT_GE(cache.cost(), 90'000u);
  cache.clear();
  EXPECT_EQ(cache.cost(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCache, CountsWhatItHolds) {
  Cache cache(100'000);
  const auto one = request("/1");
  const auto entry = answer(one, {}, 10);
  cache.store(one, entry);
  EXPECT_EQ(cache.cost(), entry->cost() + std::string("http://example.com:80/1").size());
  const auto cost = cache.cost();
  cache.store(one, answer(one, {}, 20));
  EXPECT_EQ(cache.cost(), cost + 10);
  EXPECT_EQ(cache.size(), 1u);
  cache.invalidate(keyOf("http://example.com/1#x"));
  EXPECT_EQ(cache.cost(), 0u);
  EXPECT_EQ(cache.find(one), nullptr);
}

TEST(ResponseCache, KeepsNothingLargerThanATenthOfItself) {
  Cache cache(20'000);
  const auto asked = request("/");
  const std::size_t rest = answer(asked, {}, 0)->cost() + Cache::keyOf(asked).size();
  cache.store(asked, answer(asked, {}, 2'000 - rest));
  EXPECT_EQ(cache.size(), 1u);
  cache.store(asked, answer(asked, {}, 2'001 - rest));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCache, DropsWhatWasNotUsedForLongest) {
  Cache cache(20'000);
  const std::size_t rest =
      answer(request("/0"), {}, 0)->cost() + Cache::keyOf(request("/0")).size();
  for (int i = 0; i < 10; ++i) {
    const auto asked = request("/" + std::to_string(i));
    cache.store(asked, answer(asked, {}, 2'000 - rest));
  }
  EXPECT_NE(cache.find(request("/0")), nullptr);
  const auto more = request("/more");
  cache.store(more, answer(more, {}, 900));
  EXPECT_NE(cache.find(request("/0")), nullptr);
  EXPECT_EQ(cache.find(request("/1")), nullptr);
  EXPECT_NE(cache.find(more), nullptr);
}

TEST(ResponseCache, FindsTheLatestOfThoseThatFit) {
  Cache cache(100'000);
  const auto danish = request("/", {{"X-Lang", "da"}});
  const auto english = request("/", {{"X-Lang", "en"}});
  const auto varying = answer(danish, {{"Vary", "X-Lang"}}, 1, {start, start + seconds(1)});
  cache.store(danish, varying);
  EXPECT_EQ(cache.find(english), nullptr);
  const auto forAll = answer(english, {}, 1, {start, start + seconds(2)});
  cache.store(english, forAll);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(danish), forAll);
  EXPECT_EQ(cache.find(english), forAll);
  const auto newer = answer(danish, {{"Vary", "X-Lang"}}, 1, {start, start + seconds(3)});
  cache.store(danish, newer);
  EXPECT_EQ(cache.find(danish), newer);
  EXPECT_EQ(cache.find(english), nullptr);  // what it would have selected was older
}

TEST(ResponseCache, RenewsOnlyWhatIsStillThere) {
  Cache cache(100'000);
  const auto asked = request("/");
  const auto old = answer(asked, {});
  const auto renewed = answer(asked, {{"X-New", "1"}});
  cache.renew(asked, old, renewed);
  EXPECT_EQ(cache.size(), 0u);
  cache.store(asked, old);
  cache.renew(asked, old, renewed);
  EXPECT_EQ(cache.find(asked), renewed);
  cache.renew(asked, old, answer(asked, {}));
  EXPECT_EQ(cache.find(asked), renewed);
}

TEST(ResponseCache, KeepsSoManyAnswersOfOneAddress) {
  Cache cache(1'000'000);
  for (int i = 0; i < 40; ++i) {
    const auto asked = request("/", {{"X-Id", std::to_string(i)}});
    cache.store(asked, answer(asked, {{"Vary", "X-Id"}}, 1, {start, start + seconds(i)}));
  }
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_EQ(cache.find(request("/", {{"X-Id", "23"}})), nullptr);
  EXPECT_NE(cache.find(request("/", {{"X-Id", "24"}})), nullptr);
}

}  // namespace
}  // namespace tarn::test
