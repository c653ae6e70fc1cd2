#include <Platform/Files/Locale.hpp>
#include <Platform/Types/URLComponents.hpp>
#include <Platform/URLLoading/Detail/SharedHeaderFields.hpp>
#include <Support/IdleTransport.hpp>
#include <TarnService/RequestModel/DataRequestable.hpp>
#include <TarnService/RequestModel/UserAgent.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tarn {
namespace {

using testing::ElementsAre;
using testing::Pair;

using CachePolicy = URLRequest::CachePolicy;

/// A request whose address a test chooses.
struct Addressed : DataGetRequestable<Addressed> {
  URL baseURL = URL("http://shop.test/api");
  std::string path;
  HTTPQueryItems queryItems;
  HTTPHeaders headers;
  HTTPMethod method = HTTPMethod::get;
  HTTPMediaType acceptType = HTTPMediaType::any;
};

Addressed addressed(const URL& baseURL, std::string path, HTTPQueryItems queryItems = {}) {
  Addressed request;
  request.baseURL = baseURL;
  request.path = std::move(path);
  request.queryItems = std::move(queryItems);
  return request;
}

template <class Request>
std::string refusedAddress(const Request& request) {
  try {
    request.urlRequest();
  } catch (const HTTPRequestError& error) {
    return error.urlText();
  }
  return "(not refused)";
}

// MARK: The address

TEST(RequestURLTests, JoinsTheBasesPathAndThePath) {
  struct Row {
    std::string baseURL;
    std::string path;
    std::string url;
  };
  const Row rows[] = {
      {"http://shop.test/api/v1/", "users", "http://shop.test/api/v1/users"},
      {"http://shop.test/api/v1/", "/users", "http://shop.test/api/v1/users"},
      {"http://shop.test/api/v1", "users", "http://shop.test/api/v1/users"},
      {"http://shop.test/api/v1/", "", "http://shop.test/api/v1/"},
      {"http://shop.test/api/v1", "", "http://shop.test/api/v1/"},
      {"http://shop.test/api", "items", "http://shop.test/api/items"},
      {"http://shop.test/api", "items/", "http://shop.test/api/items/"},
      {"http://shop.test/api", "items/7", "http://shop.test/api/items/7"},
      {"http://shop.test/api", "//items", "http://shop.test/api//items"},
      {"http://shop.test/api", "/", "http://shop.test/api/"},
      {"http://shop.test", "", "http://shop.test/"},
      {"http://shop.test", "users", "http://shop.test/users"},
      {"http://shop.test/", "", "http://shop.test/"},
      {"http://shop.test//a//b//", "c", "http://shop.test/a/b/c"},
      {"https://shop.test:8443/api", "users", "https://shop.test:8443/api/users"},
      {"http://[::1]:8080/api", "users", "http://[::1]:8080/api/users"},
      {"http://clerk:key@shop.test/api", "users", "http://clerk:key@shop.test/api/users"},
      {"http://shop.test/api?page=1", "users", "http://shop.test/api/users"},
      {"http://shop.test/api#top", "users", "http://shop.test/api/users#top"},
      {"http://shop.test/my%20shop", "users", "http://shop.test/my%20shop/users"},
      {"http://shop.test/k%C3%A4se", "users", "http://shop.test/k%C3%A4se/users"},
      // A component that is nothing but a slash is left out, wherever it comes from.
      {"http://shop.test/a/%2F/b", "c", "http://shop.test/a/b/c"},
      {"http://shop.test/a%2Fb", "c", "http://shop.test/a/b/c"},
      {"http://shop.test/api", "my items", "http://shop.test/api/my%20items"},
      {"http://shop.test/api", "k\xC3\xA4se", "http://shop.test/api/k%C3%A4se"},
      {"http://shop.test/api", "what?", "http://shop.test/api/what%3F"},
      {"http://shop.test/api", "no#1", "http://shop.test/api/no%231"},
      {"http://shop.test/api", "100%", "http://shop.test/api/100%25"},
      {"http://shop.test/api", "a%20b", "http://shop.test/api/a%2520b"},
      {"http://shop.test/api", "line\r\nbreak", "http://shop.test/api/line%0D%0Abreak"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baseURL + " + " + row.path);
    const auto request = addressed(URL(row.baseURL), row.path);
    EXPECT_EQ(request.url().absoluteString(), row.url);
    EXPECT_EQ(request.urlRequest().url().absoluteString(), row.url);
    EXPECT_EQ(request._url(), URL(row.url));
  }
}

TEST(RequestURLTests, ResolvesARelativeBase) {
  const URL base = *URL::parse("v1/", URL("http://shop.test/api/"));
  EXPECT_EQ(addressed(base, "users").url().absoluteString(), "http://shop.test/api/v1/users");
}

TEST(RequestURLTests, AddsTheQueryItems) {
  const auto request = addressed(URL("http://shop.test/api"), "items",
                                 {{"n", 5},
                                  {"on", true},
                                  {"ratio", 1.0},
                                  {"none", std::optional<int>()},
                                  {"text", "a&b=c+d e"},
                                  {"umlaut", "\xC3\xA4"},
                                  {"empty", ""},
                                  {"na me", 'x'}});
  const auto components = URLComponents::from(request.url());
  ASSERT_TRUE(components.has_value());
  const auto queryItems = components->queryItems();
  ASSERT_TRUE(queryItems.has_value());
  std::map<std::string, std::string> items;
  for (const auto& item : *queryItems) items[item.name] = item.value.value();
  EXPECT_THAT(items, ElementsAre(Pair("empty", ""), Pair("n", "5"), Pair("na me", "x"),
                                 Pair("none", "nil"), Pair("on", "true"), Pair("ratio", "1.0"),
                                 Pair("text", "a&b=c+d e"), Pair("umlaut", "\xC3\xA4")));
}

TEST(RequestURLTests, EncodesTheQueryItems) {
  const auto text = [](HTTPQueryItems items) {
    return addressed(URL("http://shop.test"), "i", std::move(items)).url().absoluteString();
  };
  EXPECT_EQ(text({{"n", 5}}), "http://shop.test/i?n=5");
  EXPECT_EQ(text({{"q", "a&b=c+d e"}}), "http://shop.test/i?q=a%26b%3Dc%2Bd%20e");
  EXPECT_EQ(text({{"q", "\xC3\xA4#?"}}).find("http://shop.test/i?q=%C3%A4%23"), 0u);
  EXPECT_EQ(text({{"q&r", 1}}), "http://shop.test/i?q%26r=1");
}

TEST(RequestURLTests, QueryItemsTakeThePlaceOfTheBasesQuery) {
  EXPECT_EQ(addressed(URL("http://shop.test/api?page=1"), "i", {{"n", 5}}).url().query(), "n=5");
}

TEST(RequestURLTests, HasNoQueryWithoutQueryItems) {
  const auto url = addressed(URL("http://shop.test/api"), "items").url();
  EXPECT_FALSE(url.query().has_value());
  EXPECT_EQ(url.absoluteString().find('?'), std::string::npos);
}

TEST(RequestURLTests, ARequestWithoutAddressIsRefused) {
  struct NoAddress : DataGetRequestable<NoAddress> {};
  EXPECT_EQ(NoAddress().baseURL(), URL::empty());
  EXPECT_EQ(NoAddress().path(), "");
  EXPECT_TRUE(NoAddress().queryItems().empty());
  EXPECT_EQ(NoAddress().url(), URL::empty());
  EXPECT_EQ(refusedAddress(NoAddress()), "/");
  EXPECT_EQ(URL::empty().absoluteString(), "/");
}

TEST(RequestURLTests, AnAddressThatMakesNoURLIsRefused) {
  const auto request = addressed(URL::empty(), "//evil");
  EXPECT_FALSE(request._url().has_value());
  EXPECT_EQ(request.url(), URL::empty());
  EXPECT_EQ(refusedAddress(request), "///evil");
}

TEST(RequestURLTests, TheEmptyURLIsRefusedWhereTheRequestHasItFromItself) {
  struct Stored : DataGetRequestable<Stored> {
    URL url = URL("/");
    URL baseURL = URL("http://shop.test/");
    std::string path = "items";
    HTTPQueryItems queryItems = {{"a", 1}, {"b", true}};
  };
  EXPECT_EQ(refusedAddress(Stored()), "http://shop.test/itemsa=1,b=true");
  EXPECT_THROW(Stored().createURL(), HTTPRequestError);
  EXPECT_THROW(Stored().generateRequest(), HTTPRequestError);
}

TEST(RequestURLTests, CreatesTheURLThatItHas) {
  EXPECT_EQ(addressed(URL("http://shop.test"), "items").createURL(), URL("http://shop.test/items"));
}

TEST(RequestURLTests, WritesTheAddressForPeople) {
  const URL base("http://shop.test/api");
  EXPECT_EQ(addressed(base, "").urlString(), "http://shop.test/api");
  EXPECT_EQ(addressed(base, "my items").urlString(), "http://shop.test/apimy items");
  EXPECT_EQ(addressed(base, "/items", {{"n", 5}}).urlString(), "http://shop.test/api/itemsn=5");
  EXPECT_EQ(addressed(base, "/items", {{"n", 5}, {"on", true}, {"t", "a b&c"}}).urlString(),
            "http://shop.test/api/itemsn=5,on=true,t=a b&c");
  EXPECT_EQ(addressed(*URL::parse("v1", URL("http://shop.test/api/")), "/x").urlString(),
            "http://shop.test/api/v1/x");
}

// MARK: Header fields

class RequestHeaderTests : public testing::Test {
 protected:
  RequestHeaderTests() { Locale::setPreferredLanguages(std::vector<std::string>{"en"}); }
  ~RequestHeaderTests() override { Locale::setPreferredLanguages(std::nullopt); }

  static std::string acceptLanguage(const std::vector<std::string>& languages) {
    Locale::setPreferredLanguages(languages);
    return Addressed().urlRequest().allHTTPHeaderFields().at("Accept-Language");
  }
};

TEST_F(RequestHeaderTests, EveryRequestHasTheDefaults) {
  EXPECT_THAT(
      Addressed().urlRequest().allHTTPHeaderFields(),
      ElementsAre(Pair("Accept", "*/*"), Pair("Accept-Encoding", "gzip;q=1.0, compress;q=0.5"),
                  Pair("Accept-Language", "en;q=1.0"), Pair("User-Agent", userAgent())));
}

TEST_F(RequestHeaderTests, AddsTheRequestsOwn) {
  Addressed request;
  request.headers = {{"X-Shop", "tea"}, {"Authorization", "Bearer abc"}};
  const auto fields = request.urlRequest().allHTTPHeaderFields();
  EXPECT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields.at("X-Shop"), "tea");
  EXPECT_EQ(fields.at("Authorization"), "Bearer abc");
}

TEST_F(RequestHeaderTests, TheRequestsOwnReplaceTheDefaults) {
  for (const std::string name : {"Accept", "User-Agent", "Accept-Language", "Accept-Encoding"}) {
    SCOPED_TRACE(name);
    Addressed request;
    request.headers = {{name, "mine"}};
    const auto fields = request.urlRequest().allHTTPHeaderFields();
    EXPECT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields.at(name), "mine");
  }
}

TEST_F(RequestHeaderTests, TheSameNameInAnotherCaseIsAddedBeside) {
  Addressed request;
  request.headers = {{"accept", "text/html"}};
  const auto fields = request.urlRequest().allHTTPHeaderFields();
  EXPECT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields.at("Accept"), "*/*");
  EXPECT_EQ(fields.at("accept"), "text/html");
}

TEST_F(RequestHeaderTests, NamesSixLanguagesAtMost) {
  EXPECT_EQ(acceptLanguage({"de-CH", "fr", "it", "rm", "en-GB", "es", "pt", "ja"}),
            "de-CH;q=1.0, fr;q=0.9, it;q=0.8, rm;q=0.7, en-GB;q=0.6, es;q=0.5");
  EXPECT_EQ(acceptLanguage({"de", "fr", "it", "rm", "en", "es"}),
            "de;q=1.0, fr;q=0.9, it;q=0.8, rm;q=0.7, en;q=0.6, es;q=0.5");
}

TEST_F(RequestHeaderTests, NamesAsManyLanguagesAsThereAre) {
  EXPECT_EQ(acceptLanguage({"de"}), "de;q=1.0");
  EXPECT_EQ(acceptLanguage({"de", "zh-Hant-TW"}), "de;q=1.0, zh-Hant-TW;q=0.9");
}

TEST_F(RequestHeaderTests, RefusesWhatWouldBreakOutOfItsLine) {
  const std::string withNull("a\0b", 3);
  const HTTPHeaders rows[] = {{{"X-Shop", "tea\r\nX-Forged: 1"}},
                              {{"X-Shop", "tea\r"}},
                              {{"X-Shop", "\ntea"}},
                              {{"X-Shop", withNull}},
                              {{"X Shop", "tea"}},
                              {{"", "tea"}},
                              {{"X-Shop:", "tea"}},
                              {{"X-Shop\n", "tea"}},
                              {{withNull, "tea"}},
                              {{"K\xC3\xA4se", "tea"}},
                              {{"Accept", "*/*\r\n"}}};
  for (const auto& headers : rows) {
    SCOPED_TRACE(headers.begin()->first + ": " + headers.begin()->second);
    Addressed request;
    request.headers = headers;
    EXPECT_THROW(request.urlRequest(), InvalidRequestError);
  }
}

TEST_F(RequestHeaderTests, RefusesAMethodThatIsNoToken) {
  for (const std::string method : {"", "GET /", "GET\r\n", "GET\r\nHost: evil", "G\tT", "GÄT"}) {
    SCOPED_TRACE(method);
    Addressed request;
    request.method = HTTPMethod(method);
    EXPECT_THROW(request.urlRequest(), InvalidRequestError);
  }
}

TEST_F(RequestHeaderTests, RefusesAnAcceptTypeThatWouldBreakOutOfItsLine) {
  Addressed request;
  request.acceptType = HTTPMediaType("text/html\r\nX-Forged: 1");
  EXPECT_THROW(request.urlRequest(), InvalidRequestError);
}

// The records of finished requests hold them.
TEST_F(RequestHeaderTests, EqualRequestsShareTheirFields) {
  Addressed request;
  request.headers = {{"X-Shop", "tea"}};
  const auto first = request.urlRequest();
  request.path = "elsewhere";
  EXPECT_EQ(&request.urlRequest().allHTTPHeaderFields(), &first.allHTTPHeaderFields());
}

TEST_F(RequestHeaderTests, EqualRequestsShareTheirFieldsWhateverIsSentBetweenThem) {
  Addressed tea;
  tea.headers = {{"X-Shop", "tea"}};
  Addressed coffee;
  coffee.headers = {{"X-Shop", "coffee"}};
  const auto firstTea = tea.urlRequest();
  const auto firstCoffee = coffee.urlRequest();
  std::vector<URLRequest> others;
  for (int number = 0; number < 100; ++number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(&tea.urlRequest().allHTTPHeaderFields(), &firstTea.allHTTPHeaderFields());
    EXPECT_EQ(&coffee.urlRequest().allHTTPHeaderFields(), &firstCoffee.allHTTPHeaderFields());
    Addressed other;
    other.headers = {{"X-Trace", std::to_string(number)}};
    others.push_back(other.urlRequest());
    EXPECT_EQ(others.back().allHTTPHeaderFields().at("X-Trace"), std::to_string(number));
  }
}

TEST_F(RequestHeaderTests, FieldsGoWithTheLastRequestThatHasThem) {
  Addressed request;
  request.headers = {{"Authorization", "Bearer abc"}};
  std::optional<URLRequest> first = request.urlRequest();
  const detail::SharedHeaderFields fields(*first);
  URLRequest third{URL()};
  std::optional<URLRequest> second = request.urlRequest();
  first.reset();
  EXPECT_TRUE(fields.shareWith(third));
  third.setAllHTTPHeaderFields({});
  second.reset();
  EXPECT_FALSE(fields.shareWith(third));
}

TEST_F(RequestHeaderTests, FieldsAreSharedOnlyWhereAllOfThemAreEqual) {
  struct Row {
    const char* name;
    HTTPHeaders first;
    HTTPHeaders second;
  };
  const Row rows[] = {
      {"one more", {}, {{"X-Shop", "tea"}}},
      {"one less", {{"X-Shop", "tea"}}, {}},
      {"another value", {{"X-Shop", "tea"}}, {{"X-Shop", "coffee"}}},
      {"another name", {{"X-Shop", "tea"}}, {{"X-Till", "tea"}}},
      {"the default back", {{"Accept", "mine"}}, {}},
      {"the default replaced", {}, {{"Accept", "mine"}}},
      {"the default named", {{"Accept", "mine"}}, {{"Accept-Language", "en;q=1.0"}}},
      {"the last left out", {{"A", "1"}, {"Z", "2"}}, {{"A", "1"}}},
      {"one more at the end", {{"A", "1"}}, {{"A", "1"}, {"Z", "2"}}},
      {"one more beside a replaced one", {{"Accept", "a"}}, {{"Accept", "a"}, {"X", "1"}}},
  };
  for (const auto& [name, firstHeaders, secondHeaders] : rows) {
    SCOPED_TRACE(name);
    Addressed first;
    first.headers = firstHeaders;
    Addressed second;
    second.headers = secondHeaders;
    const auto firstRequest = first.urlRequest();
    const auto secondRequest = second.urlRequest();
    EXPECT_NE(secondRequest.allHTTPHeaderFields(), firstRequest.allHTTPHeaderFields());
    for (const auto& [field, value] : secondHeaders) {
      EXPECT_EQ(secondRequest.allHTTPHeaderFields().at(field), value);
    }
    EXPECT_EQ(&first.urlRequest().allHTTPHeaderFields(), &firstRequest.allHTTPHeaderFields());
  }
}

TEST_F(RequestHeaderTests, EachRequestHasItsOwnFieldsWhateverWasSentBefore) {
  for (int round = 0; round < 3; ++round) {
    for (int kind = 0; kind < 7; ++kind) {
      SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind));
      Locale::setPreferredLanguages(std::vector<std::string>{kind % 2 == 0 ? "en" : "de"});
      Addressed request;
      request.acceptType = kind < 3 ? HTTPMediaType::json : HTTPMediaType::any;
      request.headers = {{"X-Kind", std::to_string(kind / 2)}};
      auto urlRequest = request.urlRequest();
      const auto& fields = urlRequest.allHTTPHeaderFields();
      EXPECT_EQ(fields.size(), 5u);
      EXPECT_EQ(fields.at("Accept"), request.acceptType.rawValue);
      EXPECT_EQ(fields.at("Accept-Language"), kind % 2 == 0 ? "en;q=1.0" : "de;q=1.0");
      EXPECT_EQ(fields.at("X-Kind"), std::to_string(kind / 2));
      urlRequest.setValue("text/html", "Accept");  // of this one alone
    }
  }
}

// MARK: Settings

std::shared_ptr<test::IdleProducer> idleProducer() {
  URLSessionConfiguration configuration;
  configuration.requestCachePolicy = CachePolicy::returnCacheDataElseLoad;
  configuration.timeoutIntervalForRequest = TimeInterval(12.5);
  return std::make_shared<test::IdleProducer>(configuration);
}

/// On a producer of the application's own.
template <class Self>
struct OnIdleProducer : HTTPGetRequestable<Self> {
  using Response = DataResponse;
  using TaskProducer = test::IdleProducer;
  URL baseURL() const { return URL("http://shop.test"); }
};

struct Inheriting : OnIdleProducer<Inheriting> {
  std::shared_ptr<test::IdleProducer> taskProducer = idleProducer();
};
struct InheritingByFunction : OnIdleProducer<InheritingByFunction> {
  std::shared_ptr<test::IdleProducer> taskProducer() const { return idleProducer(); }
};
struct Impatient : OnIdleProducer<Impatient> {
  std::shared_ptr<test::IdleProducer> taskProducer = idleProducer();
  TimeInterval timeoutInterval = TimeInterval(0.25);
  CachePolicy cachePolicy() const { return CachePolicy::reloadIgnoringLocalCacheData; }
};

TEST(RequestSettingsTests, AreThoseOfTheProducersSession) {
  EXPECT_EQ(Inheriting().urlRequest().timeoutInterval(), TimeInterval(12.5));
  EXPECT_EQ(Inheriting().urlRequest().cachePolicy(), CachePolicy::returnCacheDataElseLoad);
  EXPECT_EQ(InheritingByFunction().timeoutInterval(), TimeInterval(12.5));
  EXPECT_EQ(InheritingByFunction().cachePolicy(), CachePolicy::returnCacheDataElseLoad);
}

TEST(RequestSettingsTests, AreThoseOfAnOrdinarySessionByDefault) {
  EXPECT_EQ(Addressed().urlRequest().timeoutInterval(), TimeInterval(60));
  EXPECT_EQ(Addressed().urlRequest().cachePolicy(), CachePolicy::useProtocolCachePolicy);
}

TEST(RequestSettingsTests, AreTheRequestsOwnWhereItHasThem) {
  EXPECT_EQ(Impatient().urlRequest().timeoutInterval(), TimeInterval(0.25));
  EXPECT_EQ(Impatient().urlRequest().cachePolicy(), CachePolicy::reloadIgnoringLocalCacheData);
}

TEST(RequestSettingsTests, SendsWithoutWaitingForConnectivityByDefault) {
  struct Patient : DataGetRequestable<Patient> {
    bool shouldWaitForConnectivity = true;
    bool shouldSend() const { return false; }
  };
  EXPECT_TRUE(Addressed().shouldSend());
  EXPECT_FALSE(Addressed()._shouldWaitForConnectivity());
  EXPECT_TRUE(Patient()._shouldWaitForConnectivity());
  EXPECT_FALSE(detail::property::shouldSend(Patient()));
  EXPECT_NO_THROW(Addressed().validate());
  EXPECT_NO_THROW(Addressed().process(DataResponse(DataResult::success(std::nullopt))));
}

// MARK: Overrides

struct ByFunction : DataRequestable<ByFunction> {
  HTTPMethod method() const { return HTTPMethod::patch; }
  URL baseURL() const { return URL("http://shop.test/by"); }
  std::string path() const { return "function"; }
  HTTPQueryItems queryItems() const { return {{"n", 5}}; }
  HTTPHeaders headers() const { return {{"X-By", "function"}}; }
  HTTPMediaType acceptType() const { return HTTPMediaType::json; }
  TimeInterval timeoutInterval() const { return TimeInterval(3); }
  CachePolicy cachePolicy() const { return CachePolicy::returnCacheDataDontLoad; }
  bool shouldWaitForConnectivity() const { return true; }
};

struct ByField : DataRequestable<ByField> {
  HTTPMethod method = HTTPMethod::patch;
  URL baseURL = URL("http://shop.test/by");
  std::string path = "field";
  HTTPQueryItems queryItems = {{"n", 5}};
  HTTPHeaders headers = {{"X-By", "field"}};
  HTTPMediaType acceptType = HTTPMediaType::json;
  TimeInterval timeoutInterval = TimeInterval(3);
  CachePolicy cachePolicy = CachePolicy::returnCacheDataDontLoad;
  bool shouldWaitForConnectivity = true;
};

template <class Request>
void expectOverridden(const std::string& way) {
  static_assert(HTTPRequestable<Request>);
  const Request request;
  const URLRequest urlRequest = request.urlRequest();
  EXPECT_EQ(urlRequest.httpMethod(), "PATCH");
  EXPECT_EQ(urlRequest.url().absoluteString(), "http://shop.test/by/" + way + "?n=5");
  EXPECT_EQ(request.urlString(), "http://shop.test/by" + way + "n=5");
  EXPECT_EQ(urlRequest.value("X-By"), way);
  EXPECT_EQ(urlRequest.value("Accept"), "application/json");
  EXPECT_EQ(urlRequest.timeoutInterval(), TimeInterval(3));
  EXPECT_EQ(urlRequest.cachePolicy(), CachePolicy::returnCacheDataDontLoad);
  EXPECT_TRUE(request._shouldWaitForConnectivity());
}

TEST(RequestOverrideTests, CountAsFunctions) { expectOverridden<ByFunction>("function"); }
TEST(RequestOverrideTests, CountAsFields) { expectOverridden<ByField>("field"); }

TEST(RequestOverrideTests, OfTheURLLeaveTheRestOfTheAddressAside) {
  struct Function : DataGetRequestable<Function> {
    URL url() const { return URL("http://shop.test/elsewhere"); }
    std::string path() const { return "ignored"; }
    HTTPQueryItems queryItems() const { return {{"n", 5}}; }
  };
  struct Field : DataGetRequestable<Field> {
    URL url = URL("http://shop.test/elsewhere");
    std::string path = "ignored";
    HTTPQueryItems queryItems = {{"n", 5}};
  };
  EXPECT_EQ(Function().urlRequest().url(), URL("http://shop.test/elsewhere"));
  EXPECT_EQ(Field().urlRequest().url(), URL("http://shop.test/elsewhere"));
}

TEST(RequestOverrideTests, OfTheURLRequestMayBuildOnTheDefault) {
  struct Signed : DataGetRequestable<Signed> {
    URL baseURL() const { return URL("http://shop.test"); }
    URLRequest urlRequest() const {
      URLRequest request = generateRequest();
      request.setValue("signed", "X-Signature");
      return request;
    }
  };
  EXPECT_EQ(Signed().urlRequest().value("X-Signature"), "signed");
  EXPECT_EQ(Signed().urlRequest().value("Accept"), "*/*");
}

// MARK: Acceptance

struct Lenient : DataGetRequestable<Lenient> {
  bool isAcceptable(HTTPStatus statusCode) const {
    return statusCode == HTTPStatus::notFound || statusCode == HTTPStatus::unknown;
  }
};

template <class Request>
bool accepts(const URLResponse* response) {
  const Request request;
  const HTTPRequestableDefaults<Request>& defaults = request;
  return defaults.isAcceptable(response);
}

template <class Request>
bool accepts(int statusCode) {
  const HTTPURLResponse response(URL("http://shop.test/"), statusCode, "HTTP/1.1", {});
  return accepts<Request>(&response);
}

TEST(RequestAcceptanceTests, Is200To206ByDefault) {
  const Addressed request;
  for (std::int64_t code = -10; code <= 1010; ++code) {
    const bool expected = code >= 200 && code <= 206;
    EXPECT_EQ(request.isAcceptable(HTTPStatus::of(code)), expected) << code;
    EXPECT_EQ(accepts<Addressed>(static_cast<int>(code)), expected) << code;
  }
}

TEST(RequestAcceptanceTests, CountsAnOverrideForAnswersToo) {
  EXPECT_TRUE(accepts<Lenient>(404));
  EXPECT_FALSE(accepts<Lenient>(200));
  EXPECT_TRUE(accepts<Lenient>(418));  // no code of the table, so unknown
  EXPECT_TRUE(accepts<Lenient>(1000));
}

TEST(RequestAcceptanceTests, TakesNothingButAnHTTPAnswer) {
  const URLResponse file(URL("file:///tmp/x"), std::nullopt, -1, std::nullopt);
  EXPECT_FALSE(accepts<Addressed>(nullptr));
  EXPECT_FALSE(accepts<Addressed>(&file));
  EXPECT_FALSE(accepts<Lenient>(nullptr));
  EXPECT_FALSE(accepts<Lenient>(&file));
}

// MARK: Bodies

struct Text {
  std::string text;
  Data asData() const { return Data(std::string_view(text)); }
};
struct Unprintable {
  Data asData() const { throw std::range_error("no bytes"); }
};

template <class Self>
struct PostToShop : DataPostRequestable<Self> {
  URL baseURL() const { return URL("http://shop.test"); }
};

struct PostBytes : PostToShop<PostBytes> {
  Data body = Data("bytes");
};
struct PostText : PostToShop<PostText> {
  Text body{"text"};
  HTTPMediaType contentType = HTTPMediaType::textPlain;
  HTTPHeaders headers;
};
struct PostTextByFunction : PostToShop<PostTextByFunction> {
  Text body() const { return {"made"}; }
  HTTPMediaType contentType() const { return HTTPMediaType("text/made"); }
};
struct PostUnprintable : PostToShop<PostUnprintable> {
  URL baseURL = URL("http://shop.test");
  Unprintable body;
  HTTPMediaType contentType = HTTPMediaType::textPlain;
  std::optional<HTTPContentEncoderType> contentEncoder;
};

/// Puts the bytes into brackets.
class Brackets : public HTTPContentEncoderDefaults<Brackets> {
 public:
  explicit Brackets(const Data& originalData)
      : text_("[" + std::string(originalData.view()) + "]") {}
  HTTPContentEncodingType encodingType() const { return HTTPContentEncodingType("brackets"); }
  Data encodedData() const { return Data(std::string_view(text_)); }

 private:
  std::string text_;
};
struct RefusesToStart : HTTPContentEncoderDefaults<RefusesToStart> {
  explicit RefusesToStart(const Data&) { throw std::length_error("does not start"); }
  HTTPContentEncodingType encodingType() const { return HTTPContentEncodingType::gzip; }
  Data encodedData() const { return {}; }
};
struct RefusesToEncode : HTTPContentEncoderDefaults<RefusesToEncode> {
  explicit RefusesToEncode(const Data&) {}
  HTTPContentEncodingType encodingType() const { return HTTPContentEncodingType::gzip; }
  Data encodedData() const { throw std::overflow_error("does not encode"); }
};
struct NamesItselfBadly : HTTPContentEncoderDefaults<NamesItselfBadly> {
  explicit NamesItselfBadly(const Data&) {}
  HTTPContentEncodingType encodingType() const { return HTTPContentEncodingType("a\nb"); }
  Data encodedData() const { return {}; }
};

struct PostEncoded : PostToShop<PostEncoded> {
  Data body = Data("bytes");
  std::optional<HTTPContentEncoderType> contentEncoder = HTTPContentEncoderType::of<Brackets>();
  HTTPHeaders headers;
};
struct PostEncodedByFunction : PostToShop<PostEncodedByFunction> {
  Data body = Data("bytes");
  HTTPContentEncoderType contentEncoder() const { return HTTPContentEncoderType::of<Brackets>(); }
};

TEST(RequestBodyTests, BytesAreAnOctetStream) {
  const auto request = PostBytes().urlRequest();
  EXPECT_EQ(request.allHTTPHeaderFields().at("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(request.value("Content-Encoding").has_value());
  EXPECT_EQ(request.httpBody(), Data("bytes"));
  EXPECT_EQ(request.value("Accept"), "*/*");
}

TEST(RequestBodyTests, BytesAreNotCopied) {
  const PostBytes post;
  EXPECT_EQ(post.urlRequest().httpBody()->bytes(), post.body.bytes());
}

TEST(RequestBodyTests, NoBytesAreABodyAllTheSame) {
  PostBytes post;
  post.body = Data();
  ASSERT_TRUE(post.urlRequest().httpBody().has_value());
  EXPECT_TRUE(post.urlRequest().httpBody()->empty());
}

TEST(RequestBodyTests, AnyOtherBodySaysWhatItIs) {
  EXPECT_EQ(PostText().urlRequest().value("Content-Type"), "text/plain");
  EXPECT_EQ(PostText().urlRequest().httpBody(), Data("text"));
  EXPECT_EQ(PostTextByFunction().urlRequest().value("Content-Type"), "text/made");
  EXPECT_EQ(PostTextByFunction().urlRequest().httpBody(), Data("made"));
}

TEST(RequestBodyTests, ContentTypeWinsOverTheRequestsHeader) {
  PostText post;
  post.headers = {{"Content-Type", "text/html"}, {"content-type", "text/xml"}};
  const auto fields = post.urlRequest().allHTTPHeaderFields();
  EXPECT_EQ(fields.at("Content-Type"), "text/plain");
  EXPECT_EQ(fields.at("content-type"), "text/xml");
}

TEST(RequestBodyTests, AnEncoderEncodesItAndSaysSo) {
  const auto request = PostEncoded().urlRequest();
  EXPECT_EQ(request.httpBody(), Data("[bytes]"));
  EXPECT_EQ(request.allHTTPHeaderFields().at("Content-Encoding"), "brackets");
  EXPECT_EQ(request.allHTTPHeaderFields().at("Content-Type"), "application/octet-stream");
  const auto byFunction = PostEncodedByFunction().urlRequest();
  EXPECT_EQ(byFunction.httpBody(), Data("[bytes]"));
  EXPECT_EQ(byFunction.value("Content-Encoding"), "brackets");
}

TEST(RequestBodyTests, TheEncodersNameWinsOverTheRequestsHeader) {
  PostEncoded post;
  post.headers = {{"Content-Encoding", "identity"}};
  EXPECT_EQ(post.urlRequest().allHTTPHeaderFields().at("Content-Encoding"), "brackets");
}

TEST(RequestBodyTests, GenerateRequestLeavesTheBodyOut) {
  const auto request = PostEncoded().generateRequest();
  EXPECT_FALSE(request.httpBody().has_value());
  EXPECT_FALSE(request.value("Content-Type").has_value());
  EXPECT_EQ(request.httpMethod(), "POST");
}

TEST(RequestBodyTests, WhatTheBodyThrowsPassesUnchanged) {
  PostUnprintable post;
  EXPECT_THROW(post.urlRequest(), std::range_error);
  post.contentEncoder = HTTPContentEncoderType::of<RefusesToStart>();
  EXPECT_THROW(post.urlRequest(), std::range_error);
}

TEST(RequestBodyTests, WhatTheEncoderThrowsPassesUnchanged) {
  PostEncoded post;
  post.contentEncoder = HTTPContentEncoderType::of<RefusesToStart>();
  EXPECT_THROW(post.urlRequest(), std::length_error);
  post.contentEncoder = HTTPContentEncoderType::of<RefusesToEncode>();
  EXPECT_THROW(post.urlRequest(), std::overflow_error);
}

TEST(RequestBodyTests, AMalformedURLIsFoundBeforeTheBodyIsAskedFor) {
  PostUnprintable post;
  post.baseURL = URL::empty();
  EXPECT_EQ(refusedAddress(post), "/");
}

TEST(RequestBodyTests, RefusesNamesThatWouldBreakOutOfTheirLine) {
  PostText text;
  text.contentType = HTTPMediaType("text/plain\r\nX-Forged: 1");
  EXPECT_THROW(text.urlRequest(), InvalidRequestError);
  PostEncoded encoded;
  encoded.contentEncoder = HTTPContentEncoderType::of<NamesItselfBadly>();
  EXPECT_THROW(encoded.urlRequest(), InvalidRequestError);
}

}  // namespace
}  // namespace tarn
