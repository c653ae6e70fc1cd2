#include <Platform/Types/URLError.hpp>
#include <Support/Collector.hpp>
#include <Support/Ports.hpp>
#include <Support/ScriptedServer.hpp>
#include <Support/ServiceTest.hpp>
#include <TarnService/TarnService.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn {
namespace {

using test::Script;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;

constexpr const char* keyPattern = "[0-9A-F-]{36}";

/// The key in the text that stands for a body.
std::string keyIn(const std::string& text) {
  const auto start = text.find('"');
  return start == text.npos ? "" : text.substr(start + 1, 36);
}

// MARK: What stands for a body

TEST(HTTPDebugSummaryTests, ShortTextsStandForThemselves) {
  std::string umlauts;
  while (umlauts.size() < 78) umlauts += "\xC3\xA4";
  const std::string rows[] = {
      "x", std::string(79, 'x'), umlauts + "x", std::string("a\0b", 3), "line\nbreak", "\"quoted\"",
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::httpDebugSummary(Data(std::string_view(text))), text);
  }
}

TEST(HTTPDebugSummaryTests, NothingIsZeroBytes) {
  EXPECT_EQ(detail::httpDebugSummary(std::optional<Data>()), "0 bytes");
  EXPECT_EQ(detail::httpDebugSummary(Data()), "0 bytes");
}

TEST(HTTPDebugSummaryTests, OtherBodiesAreKeptUnderACall) {
  std::string across(79, 'x');  // the eightieth byte is the first of two
  across += "\xC3\xA4";
  const struct {
    std::string body;
    std::string counted;
    bool isText;
  } rows[] = {
      {std::string(80, 'x'), "80 chars", true},
      {across, "80 chars", true},
      {std::string(78, 'x') + "\xC3\xA4", "79 chars", true},
      {std::string(20, 'x') + std::string(60, '\0'), "80 chars", true},
      // An accent of its own and a family of emoji: code points are counted.
      {std::string(78, 'x') + "e\xCC\x81", "80 chars", true},
      {std::string(80, 'x') + "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "83 chars", true},
      {std::string(10, '\xFF'), "10 bytes", false},
      {std::string(79, 'x') + "\xC3", "80 bytes", false},
      {std::string(200, '\x80'), "200 bytes", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.counted);
    const std::string summary = detail::httpDebugSummary(Data(std::string_view(row.body)));
    const std::string key = keyIn(summary);
    EXPECT_EQ(summary, "[" + row.counted + ": TarnService.httpDebugData(\"" + key + "\")]");
    EXPECT_THAT(key, MatchesRegex(keyPattern));
    const auto kept = TarnService::httpDebugData(key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept,
              row.isText ? HTTPDebugData(row.body) : HTTPDebugData(Data(std::string(row.body))));
  }
}

TEST(HTTPDebugSummaryTests, AFileStandsForItsContentUnlessThatIsLarge) {
  const test::TemporaryDirectory place;
  const std::string path = place.file("body.txt");
  test::writeFile(path, "from the file");
  EXPECT_EQ(detail::httpDebugSummary(URL::fileURL(path)), "from the file");
  std::filesystem::resize_file(path, 17 * 1024 * 1024);
  EXPECT_EQ(detail::httpDebugSummary(URL::fileURL(path)), "@" + path);
}

// MARK: Lines

/// Puts the settings back.
class DebugOutputTests : public test::ServiceTest {
 protected:
  ~DebugOutputTests() override {
    TarnService::verbosity = HTTPVerbosityLevel::none;
    TarnService::shouldLogCurls = false;
  }

  std::vector<LogEntry> lines() const {
    auto entries = log.entries();
    std::erase_if(entries, [](const LogEntry& entry) { return entry.level != LogLevel::debug; });
    return entries;
  }
  LogEntry line() const {
    const auto all = lines();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? LogEntry{} : all.front();
  }
};

std::vector<std::string> names(const LogDetails& details) {
  std::vector<std::string> found;
  for (const auto& [name, value] : details) found.push_back(name);
  return found;
}

const URL address("http://shop.test/items?n=5");

DataResponse answer(int status, std::optional<Data> data = Data("body"),
                    std::optional<Error> error = std::nullopt) {
  return DataResponse(std::move(data), std::nullopt,
                      std::make_shared<HTTPURLResponse>(address, status, "HTTP/1.1",
                                                        HTTPHeaderFields{{"X-Kind", "list"}}),
                      std::move(error));
}
DataResponse noAnswer() { return DataResponse(std::nullopt, std::nullopt, nullptr, std::nullopt); }

TEST_F(DebugOutputTests, ALineNamesTheRequestAndItsEnd) {
  struct Row {
    std::string end;
    std::string status;
    std::optional<Error> error;
    DataResponse response;
  };
  const Row rows[] = {
      {"RESPONSE status: 200", "200 (success)", std::nullopt, answer(200)},
      {"RESPONSE status: 404", "404 (notFound)", std::nullopt, answer(404)},
      {"RESPONSE status: 1000", "1000 (unknown)", std::nullopt, answer(299)},
      {"RESPONSE status: 1000", "1000 (unknown)", std::nullopt, noAnswer()},
      {"RESPONSE status: 1000 error: no route", "1000 (unknown)",
       Error(URLError(URLError::timedOut, "no route")), noAnswer()},
      {"RESPONSE status: 200 error: cut off", "200 (success)",
       Error(URLError(URLError::networkConnectionLost, "cut off")), answer(200)},
      {"RESPONSE Cancelled", "1000 (unknown)", Error(URLError(URLError::cancelled)), noAnswer()},
      {"RESPONSE Cancelled", "200 (success)", Error(URLError(URLError::cancelled)), answer(200)},
      // The failure of a request that was found cancelled when its answer was there is not -999.
      {"RESPONSE status: 200 error: " + HTTPResponseError::taskCancelled().message(),
       "200 (success)", Error(HTTPResponseError::taskCancelled()), answer(200)},
  };
  for (const auto level : {HTTPVerbosityLevel::brief, HTTPVerbosityLevel::verbose}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.end);
      TarnService::verbosity = level;
      const auto before = lines().size();
      DataGetRequest(address).printDebugOutput(row.error, row.response, Data("body"));
      const auto after = lines();
      ASSERT_EQ(after.size(), before + 1);
      const auto& line = after.back();
      EXPECT_EQ(line.message, "REQUEST GET 'http://shop.test/items?n=5' " + row.end);
      EXPECT_EQ(line.subsystem, "TarnService");
      EXPECT_EQ(line.category, "");
      EXPECT_EQ(line.details.at("status").description(), row.status);
      EXPECT_EQ(line.details.at("response").description(), row.response.debugDescription());
    }
  }
}

TEST_F(DebugOutputTests, TheLevelAndTheSwitchDecideOnTheDetails) {
  const Error timeout{URLError(URLError::timedOut, "late")};
  const Error cancelled{URLError(URLError::cancelled, "dropped")};
  const struct {
    HTTPVerbosityLevel level;
    bool curls;
    std::optional<Error> error;
    DataResponse response;
    std::vector<std::string> names;
    std::string errorText;
  } rows[] = {
      {HTTPVerbosityLevel::brief, false, {}, answer(200), {"response", "status"}, ""},
      {HTTPVerbosityLevel::brief, false, timeout, answer(200), {"response", "status"}, ""},
      {HTTPVerbosityLevel::brief, true, {}, answer(200), {"curl", "response", "status"}, ""},
      {HTTPVerbosityLevel::brief,
       false,
       cancelled,
       noAnswer(),
       {"error", "response", "status"},
       "Cancelled"},
      {HTTPVerbosityLevel::verbose,
       false,
       {},
       answer(200),
       {"body", "headers", "response", "status"},
       ""},
      {HTTPVerbosityLevel::verbose, false, {}, noAnswer(), {"body", "response", "status"}, ""},
      {HTTPVerbosityLevel::verbose,
       true,
       timeout,
       answer(200),
       {"body", "curl", "error", "headers", "response", "status"},
       "late"},
      {HTTPVerbosityLevel::verbose,
       false,
       cancelled,
       noAnswer(),
       {"body", "error", "response", "status"},
       "dropped"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.names) + row.errorText);
    TarnService::verbosity = row.level;
    TarnService::shouldLogCurls = row.curls;
    const DataGetRequest request(address);
    request.printDebugOutput(row.error, row.response, Data("body"));
    const auto details = lines().back().details;
    EXPECT_EQ(names(details), row.names);
    if (details.contains("error")) {
      EXPECT_EQ(details.at("error").description(), row.errorText);
    }
    if (details.contains("body")) {
      EXPECT_EQ(details.at("body").description(), "body");
    }
    if (details.contains("curl")) {
      EXPECT_EQ(details.at("curl").description(), request.curlCommand());
    }
    if (details.contains("headers")) {
      using Fields = std::map<std::string, std::string>;
      ASSERT_NE(details.at("headers").as<Fields>(), nullptr);
      EXPECT_EQ(*details.at("headers").as<Fields>(), (Fields{{"X-Kind", "list"}}));
    }
  }
}

/// Whether this pushes the oldest body out of the store: whether it keeps 80 MiB.
bool keepsLargeBodies(const std::function<void(const Data&)>& print) {
  const std::string key = detail::keepHTTPDebugData(Data("old"));
  const Data large(std::string(40 * 1024 * 1024, 'x'));
  print(large);
  print(large);
  return !TarnService::httpDebugData(key).has_value();
}

TEST_F(DebugOutputTests, OnlyVerboseLinesKeepBodies) {
  const struct {
    HTTPVerbosityLevel level;
    bool keeps;
  } rows[] = {{HTTPVerbosityLevel::none, false},
              {HTTPVerbosityLevel::brief, false},
              {HTTPVerbosityLevel::verbose, true}};
  for (const auto& row : rows) {
    TarnService::verbosity = row.level;
    EXPECT_EQ(keepsLargeBodies([](const Data& body) {
                DataGetRequest(address).printDebugOutput(std::nullopt, noAnswer(), body);
              }),
              row.keeps);
  }
  EXPECT_EQ(lines().size(), 4u);
}

// A request that notices when it is asked for anything.
struct Watched : DataGetRequestable<Watched> {
  std::shared_ptr<int> asked = std::make_shared<int>(0);
  URL url() const {
    ++*asked;
    return address;
  }
};

TEST_F(DebugOutputTests, NothingIsAskedOfTheRequestWithoutALevel) {
  const Watched request;
  TarnService::shouldLogCurls = true;
  request.printDebugOutput(std::nullopt, noAnswer(), Data("body"));
  EXPECT_EQ(*request.asked, 0);
  EXPECT_THAT(lines(), IsEmpty());
  TarnService::verbosity = HTTPVerbosityLevel::brief;
  request.printDebugOutput(std::nullopt, noAnswer(), Data("body"));
  EXPECT_GT(*request.asked, 0);
}

TEST(DebugOutputWithoutSinkTests, NothingIsAskedNorKeptWhereNobodyListens) {
  ASSERT_FALSE(Logger::isEnabled(LogLevel::debug));
  TarnService::verbosity = HTTPVerbosityLevel::verbose;
  TarnService::shouldLogCurls = true;
  const Watched request;
  EXPECT_FALSE(keepsLargeBodies(
      [&](const Data& body) { request.printDebugOutput(std::nullopt, noAnswer(), body); }));
  EXPECT_EQ(*request.asked, 0);
  TarnService::verbosity = HTTPVerbosityLevel::none;
  TarnService::shouldLogCurls = false;
}

TEST_F(DebugOutputTests, TheLogDoesNotTellWhoAsksAndTheCommandDoes) {
  TarnService::verbosity = HTTPVerbosityLevel::verbose;
  TarnService::shouldLogCurls = true;
  const DataGetRequest request(URL("http://clerk:secret@shop.test/items"));
  request.printDebugOutput(std::nullopt, noAnswer(), std::nullopt);
  EXPECT_EQ(line().message, "REQUEST GET 'http://shop.test/items' RESPONSE status: 1000");
  EXPECT_THAT(line().details.at("curl").description(),
              testing::StartsWith("curl -X GET 'http://shop.test/items' "));
  EXPECT_THAT(request.curlCommand(),
              testing::StartsWith("curl -X GET 'http://clerk:secret@shop.test/items' "));
}

struct Broken : DataGetRequestable<Broken> {
  bool hasNoURL = false;
  URL url() const {
    if (hasNoURL) throw std::runtime_error("no address");
    return address;
  }
  HTTPHeaders headers() const { throw std::runtime_error("no token"); }
};

TEST_F(DebugOutputTests, ACommandThatCannotBeMadeLeavesTheLine) {
  TarnService::verbosity = HTTPVerbosityLevel::brief;
  TarnService::shouldLogCurls = true;
  Broken().printDebugOutput(std::nullopt, answer(200), std::nullopt);
  EXPECT_THAT(names(line().details), ElementsAre("response", "status"));
  EXPECT_THROW(Broken().curlCommand(), std::runtime_error);
  expectLog(LogLevel::error, "A request can't be described: no token");
}

TEST_F(DebugOutputTests, AFailureToDescribeARequestStaysInside) {
  TarnService::verbosity = HTTPVerbosityLevel::brief;
  Broken request;
  request.hasNoURL = true;
  request.printDebugOutput(std::nullopt, answer(200), std::nullopt);
  EXPECT_THAT(lines(), IsEmpty());
  expectLog(LogLevel::error, "A request can't be described: no address");
}

// MARK: Commands

struct OwnCommand : DataGetRequestable<OwnCommand> {
  URL url = address;
  std::vector<std::string> _curlCommand() const {
    auto parts = HTTPRequestableDefaults::_curlCommand();
    parts.resize(1);
    parts.push_back("-v");
    return parts;
  }
};

TEST_F(DebugOutputTests, ARequestsOwnPartsCount) {
  const std::string command = "curl -X GET 'http://shop.test/items?n=5' -v";
  EXPECT_EQ(OwnCommand().curlCommand(), command);
  TarnService::verbosity = HTTPVerbosityLevel::brief;
  TarnService::shouldLogCurls = true;
  OwnCommand().printDebugOutput(std::nullopt, answer(200), std::nullopt);
  EXPECT_EQ(line().details.at("curl").description(), command);
}

TEST(CurlCommandTests, HasAPartForEachFieldAndTheBody) {
  const DataPostRequest request(address, Data("two words"), {{"X-Kind", "\"quoted\""}});
  std::vector<std::string> expected{"curl -X POST 'http://shop.test/items?n=5'"};
  const URLRequest urlRequest = request.urlRequest();
  for (const auto& [name, value] : urlRequest.allHTTPHeaderFields()) {
    expected.push_back(" -H \"" + name + ": " + value + "\"");
  }
  expected.push_back(" -d two words");
  EXPECT_EQ(request._curlCommand(), expected);
  EXPECT_THAT(expected, testing::IsSupersetOf({" -H \"Accept: */*\"",
                                               " -H \"Content-Type: application/octet-stream\"",
                                               " -H \"X-Kind: \"quoted\"\""}));
  std::string joined = expected[0];
  for (std::size_t index = 1; index < expected.size(); ++index) joined += " " + expected[index];
  EXPECT_EQ(request.curlCommand(), joined);
  EXPECT_THAT(joined, HasSubstr("'  -H \""));
  EXPECT_THAT(joined, HasSubstr("\"  -d two words"));
}

TEST(CurlCommandTests, StandsForTheBodyOfEveryKind) {
  const test::TemporaryDirectory place;
  test::writeFile(place.file("body.txt"), "from the file");
  struct PutFile : UploadPutRequestable<PutFile> {
    URL url = address;
    File body;
    explicit PutFile(const std::string& path) : body(URL::fileURL(path)) {}
  };
  struct Point {
    int x = 1;
  };
  EXPECT_THAT(PutFile(place.file("body.txt"))._curlCommand().back(), " -d from the file");
  EXPECT_EQ(DataPutRequest(address, Data())._curlCommand().back(), " -d 0 bytes");
  struct PostPoint : JSONPostRequestable<PostPoint, EmptyJSON> {
    URL url = address;
    Point body;
  };
  EXPECT_EQ(PostPoint()._curlCommand().back(), " -d {\"x\":1}");
  EXPECT_THAT(DataGetRequest(address).curlCommand(), Not(HasSubstr(" -d ")));
  const std::string large =
      DataPostRequest(address, Data(std::string(80, 'x')))._curlCommand().back();
  EXPECT_EQ(TarnService::httpDebugData(keyIn(large)), HTTPDebugData(std::string(80, 'x')));
  EXPECT_THAT(large, testing::StartsWith(" -d [80 chars: TarnService.httpDebugData(\""));
}

// What is sent as a request has it: the whole of what is compared.
struct Sent {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
};
std::ostream& operator<<(std::ostream& stream, const Sent& sent) {
  return stream << sent.method << ' ' << sent.target << ' ' << testing::PrintToString(sent.headers)
                << ' ' << sent.body;
}
bool operator==(const Sent& left, const Sent& right) {
  return left.method == right.method && left.target == right.target &&
         left.headers == right.headers && left.body == right.body;
}

Sent sent(const test::ReceivedRequest& request) {
  Sent result{request.method, request.target, {}, request.body};
  for (auto [name, value] : request.headers) {
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    result.headers[name] = value;
  }
  return result;
}

/// Has a shell run the commands, and curl send what they say, to the scripted server only.
class CurlTests : public test::ServiceTest {
 protected:
  CurlTests() {
    server.setHandler([](const test::ReceivedRequest&) { return Script().respond(204); });
  }

  std::string run(const std::string& command) const {
    const std::string options =
        " -s -m 10 --noproxy '*' --connect-to ::127.0.0.1:" + std::to_string(server.port());
    test::writeFile(place.file("command"), command + options);
    return test::outputOf("cd " + place.path() + " && HOME=/home/clerk CURL_HOME=" + place.path() +
                          " sh command 2>&1; true");
  }
  DataRequest request(const std::string& method, const std::string& target, const std::string& body,
                      HTTPHeaders headers = {}) const {
    return DataRequest(URL(server.url(target)), HTTPMethod{method}, Data(std::string_view(body)),
                       std::move(headers));
  }
  template <class R>
  void send(const R& value) const {
    const test::Waiter done;
    value.send(std::nullopt, done.callback());
    ASSERT_TRUE(done.waitFor());
  }

  test::ScriptedServer server;
  const test::TemporaryDirectory place;
};

TEST_F(CurlTests, ACommandRepeatsTheRequest) {
  const auto check = [this](const auto& value) {
    SCOPED_TRACE(value.curlCommand());
    const auto before = server.requestCount();
    send(value);
    run(value.curlCommand());
    ASSERT_EQ(server.requestCount(), before + 2);
    EXPECT_EQ(sent(server.request(before + 1)), sent(server.request(before)));
  };
  const auto get = [this](const std::string& target, HTTPHeaders headers = {}) {
    return DataGetRequest(URL(server.url(target)), std::move(headers));
  };
  check(get("/"));
  check(get("/items?page=2&q=a%20b"));
  check(get("/k%C3%A4se/my%20list;v=1?a=$HOME&b=~&c=%27"));
  check(get("/", {{"X-Token", "a=b; c='d'"}, {"Accept", "text/plain, */*;q=0.1"}}));
  check(get("/", {{"X-Umlaut", "k\xC3\xA4se"}, {"User-Agent", "till/1.0 (shop)"}}));
  check(DataDeleteRequest(URL(server.url("/items/7"))));
  check(request("PUT", "/items/7", "tea"));
  check(request("PATCH", "/items/7", "name=tea", {{"If-Match", "v1"}}));
  check(request("POST", "/", std::string(79, 'x')));
  check(request("POST", "/", "k\xC3\xA4se", {{"X-Kind", "cheese"}}));
  check(request("POST", "/", "[1,2.5,true]"));
  check(request("PURGE", "/cache", "all"));
}

TEST_F(CurlTests, WhatTheShellTakesForItsOwnIsNotRepeated) {
  const struct {
    std::string what;
    DataRequest request;
    std::vector<std::string> bodies;
  } rows[] = {
      {"the quotes of JSON go", request("POST", "/", R"({"a":"b"})"), {"{a:b}"}},
      {"a blank ends the body", request("POST", "/", "a b"), {"a", "a"}},
      {"no body is two words", request("POST", "/", ""), {"0", "0"}},
      {"a dollar names a variable", request("POST", "/", "$HOME"), {"/home/clerk"}},
      {"an ampersand ends the command", request("POST", "/", "a=1&b=2"), {"a=1"}},
      {"an at sign names a file", request("POST", "/", "@missing"), {""}},
      {"a kept body is a syntax error", request("POST", "/", std::string(80, 'x')), {}},
      {"bytes are kept", request("POST", "/", "\xFF\xFE"), {}},
      {"a quote in a URL ends it", request("POST", "/it's", "x"), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what + ": " + row.request.curlCommand());
    const auto before = server.requestCount();
    run(row.request.curlCommand());
    std::vector<std::string> bodies;
    for (auto index = before; index < server.requestCount(); ++index) {
      EXPECT_EQ(server.request(index).method, "POST");
      bodies.push_back(server.request(index).body);
    }
    EXPECT_EQ(bodies, row.bodies);
  }
}

TEST_F(CurlTests, FieldsThatAShellOrCurlChanges) {
  const struct {
    std::string value;
    std::optional<std::string> arrived;
  } rows[] = {
      {"W/\"7\"", "W/7"}, {"$HOME", "/home/clerk"}, {"`echo run`", "run"},
      {"a\\\\b", "a\\b"}, {"", std::nullopt},
  };
  for (const auto& row : rows) {
    const DataGetRequest request(URL(server.url("/")), {{"X-Value", row.value}});
    SCOPED_TRACE(request.curlCommand());
    const auto before = server.requestCount();
    run(request.curlCommand());
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.request(before).header("X-Value"), row.arrived);
  }
}

TEST_F(CurlTests, AnEncodedBodyIsRepeatedAsItWasBefore) {
  struct PostZipped : DataPostRequestable<PostZipped> {
    URL url;
    Data body{"plain"};
    std::optional<HTTPContentEncoderType> contentEncoder =
        HTTPContentEncoderType::of<HTTPGzipContentEncoder>();
  };
  PostZipped request;
  request.url = URL(server.url("/"));
  run(request.curlCommand());
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.request(0).header("Content-Encoding"), "gzip");
  EXPECT_EQ(server.request(0).body, "plain");
}

TEST_F(CurlTests, ALengthOfTheRequestsOwnIsSentAsItIs) {
  const auto post = request("POST", "/", "four", {{"Content-Length", "2"}});
  run(post.curlCommand());
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.request(0).header("Content-Length"), "2");
  EXPECT_EQ(server.request(0).body, "fo");
}

TEST_F(CurlTests, AHeadRequestIsRepeatedAndCurlMissesTheBody) {
  struct Head : DataRequestable<Head> {
    URL url;
    HTTPMethod method{"HEAD"};
  };
  Head head;
  head.url = URL(server.url("/"));
  server.route("/", Script().head(200, {{"Content-Length", "5"}}).close());
  send(head);
  const std::string output = run(head.curlCommand() + " -w '%{errormsg}'");
  EXPECT_EQ(sent(server.request(1)), sent(server.request(0)));
  EXPECT_THAT(output, HasSubstr("5 bytes remaining"));
}

// MARK: On the road

class DebugOutputOfSendsTests : public DebugOutputTests {
 protected:
  DebugOutputOfSendsTests() {
    server.route("/ok", Script().respond(200, {}, "hello"));
    server.route("/missing", Script().respond(404, {}, "gone"));
    server.route("/stall", Script().stall());
    TarnService::verbosity = HTTPVerbosityLevel::verbose;
  }

  /// The one line that a send leaves.
  template <class R>
  LogEntry lineOf(const R& request) {
    const auto before = lines().size();
    test::Waiter done;
    request.send(std::nullopt, done.callback());
    EXPECT_TRUE(done.waitFor());
    const auto after = lines();
    EXPECT_EQ(after.size(), before + 1);
    return after.empty() ? LogEntry{} : after.back();
  }
  std::string text(const LogEntry& entry, const std::string& name) const {
    return entry.details.at(name).description();
  }

  test::ScriptedServer server;
};

TEST_F(DebugOutputOfSendsTests, EveryEndLeavesOneLine) {
  const auto success = lineOf(DataGetRequest(URL(server.url("/ok"))));
  EXPECT_EQ(success.message, "REQUEST GET '" + server.url("/ok") + "' RESPONSE status: 200");
  EXPECT_EQ(text(success, "body"), "hello");

  const auto missing = lineOf(DataPostRequest(URL(server.url("/missing")), Data("x")));
  EXPECT_EQ(missing.message, "REQUEST POST '" + server.url("/missing") + "' RESPONSE status: 404");
  EXPECT_EQ(text(missing, "status"), "404 (notFound)");
  EXPECT_EQ(text(missing, "body"), "gone");
  // The transport had no error: that of the response is not the task's own.
  EXPECT_FALSE(missing.details.contains("error"));

  const test::RefusedPort refused;
  const auto unreachable = lineOf(DataGetRequest(URL(refused.url("/"))));
  EXPECT_EQ(unreachable.message,
            "REQUEST GET '" + refused.url("/") +
                "' RESPONSE status: 1000 error: " + text(unreachable, "error"));
  EXPECT_EQ(text(unreachable, "body"), "0 bytes");
}

TEST_F(DebugOutputOfSendsTests, DownloadsAndUploadsLeaveALineToo) {
  test::Collector<DownloadResponse<Data>> downloads;
  const DownloadRequest<Data> download(URL(server.url("/ok")));
  EXPECT_EQ(lineOf(download).message,
            "REQUEST GET '" + server.url("/ok") + "' RESPONSE status: 200");
  EXPECT_EQ(text(lines().back(), "body"), "0 bytes");
  expectKeptDownloads(this->downloads().size());

  struct PostBytes : UploadPostRequestable<PostBytes> {
    URL url;
    Data body{"bytes"};
  };
  PostBytes upload;
  upload.url = URL(server.url("/ok"));
  EXPECT_EQ(lineOf(upload).message,
            "REQUEST POST '" + server.url("/ok") + "' RESPONSE status: 200");
}

struct Cancelable : DataGetRequestable<Cancelable>, HTTPRequestCancelable<Cancelable> {
  URL url;
  UUID cancellationIdentifier;
};

TEST_F(DebugOutputOfSendsTests, ACancelledTaskIsSaidToBeCancelled) {
  Cancelable request;
  request.url = URL(server.url("/stall"));
  test::Waiter done;
  request.send(std::nullopt, done.callback());
  ASSERT_TRUE(server.waitForStalls(1));
  request.cancel();
  ASSERT_TRUE(done.waitFor());
  EXPECT_EQ(line().message, "REQUEST GET '" + server.url("/stall") + "' RESPONSE Cancelled");
}

TEST_F(DebugOutputOfSendsTests, ARequestThatNeverBecameATaskLeavesNoLine) {
  struct Homeless : DataGetRequestable<Homeless> {};
  test::Waiter done;
  Homeless().send(std::nullopt, done.callback());
  ASSERT_TRUE(done.waitFor());
  EXPECT_THAT(lines(), IsEmpty());
  expectLog(LogLevel::error, "Failure sending request Homeless: Malformed URL: /");
}

TEST_F(DebugOutputOfSendsTests, TheNextCompletionSeesAChangedLevel) {
  lineOf(DataGetRequest(URL(server.url("/ok"))));
  TarnService::verbosity = HTTPVerbosityLevel::none;
  test::Waiter done;
  DataGetRequest(URL(server.url("/ok"))).send(std::nullopt, done.callback());
  ASSERT_TRUE(done.waitFor());
  EXPECT_EQ(lines().size(), 1u);
}

struct OwnOutput : DataGetRequestable<OwnOutput> {
  URL url;
  void printDebugOutput(const std::optional<Error>&, const DataResponse&,
                        const std::optional<Data>&) const {
    throw std::runtime_error("own output");
  }
};

TEST_F(DebugOutputOfSendsTests, AnOutputOfItsOwnThatThrowsDoesNotLoseTheCompletion) {
  OwnOutput request;
  request.url = URL(server.url("/ok"));
  test::Collector<DataResponse> responses;
  request.send(std::nullopt, responses.callback());
  ASSERT_TRUE(responses.waitFor(1));
  EXPECT_EQ(responses.value(0).result.body(), Data("hello"));
  expectLog(LogLevel::fault, "A request's printDebugOutput threw: own output");
}

}  // namespace
}  // namespace tarn
