#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/Curl/Redirects.hpp>
#include <Platform/URLLoading/LoadingFixture.hpp>
#include <Support/Compression.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace tarn::test {
namespace {

Script redirect(int status, const std::string& location, std::string body = "moved") {
  return Script().respond(status, {{"Location", location}}, std::move(body));
}

/// A server with a redirect at /from and an answer at /to.
struct RedirectServer : ScriptedServer {
  explicit RedirectServer(int status, const std::string& location = "/to") {
    route("/from", redirect(status, location));
    route("/to", Script().respond(200, {}, "there"));
  }
};

struct MethodRow {
  const char* method;
  std::vector<const char*> newMethods;  // for 301, 302, 303, 307 and 308
};

void PrintTo(const MethodRow& row, std::ostream* out) { *out << row.method; }

class RedirectMethod : public testing::TestWithParam<MethodRow> {};

TEST_P(RedirectMethod, IsKeptOrTurnedIntoGet) {
  constexpr int statuses[] = {301, 302, 303, 307, 308};
  const std::string method = GetParam().method;
  const bool sendsBody = method != "GET" && method != "HEAD";
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    SCOPED_TRACE(statuses[i]);
    RedirectServer server(statuses[i]);
    auto request = RecordedSession::request(server.url("/from"));
    request.setHTTPMethod(method);
    request.setAllHTTPHeaderFields(
        {{"content-type", "application/json"}, {"Content-Language", "en"}, {"X-Own", "kept"}});
    if (sendsBody) request.setHTTPBody(Data("{\"a\":1}"));
    RecordedSession session;
    const auto loaded = session.load(request);
    EXPECT_EQ(loaded.code(), 0);
    EXPECT_EQ(loaded.status(), 200);
    EXPECT_EQ(loaded.response->url().absoluteString(), server.url("/to"));
    EXPECT_EQ(loaded.task->currentRequest().url().absoluteString(), server.url("/to"));
    EXPECT_EQ(loaded.task->originalRequest().url().absoluteString(), server.url("/from"));
    ASSERT_EQ(server.requestCount(), 2u);
    const auto second = server.request(1);
    EXPECT_EQ(second.method, GetParam().newMethods[i]);
    EXPECT_EQ(second.header("X-Own"), "kept");
    const bool sameMethod = second.method == method;
    EXPECT_EQ(second.body, sendsBody && sameMethod ? "{\"a\":1}" : "");
    EXPECT_EQ(second.header("Content-Length").has_value(), sendsBody && sameMethod);
    // They go with the method: a request that stays GET keeps them, as odd as they are.
    EXPECT_EQ(second.header("Content-Type").has_value(), sameMethod);
    EXPECT_EQ(second.header("Content-Language").has_value(), sameMethod);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RedirectMethod,
    testing::Values(MethodRow{"GET", {"GET", "GET", "GET", "GET", "GET"}},
                    MethodRow{"HEAD", {"HEAD", "HEAD", "HEAD", "HEAD", "HEAD"}},
                    MethodRow{"POST", {"GET", "GET", "GET", "POST", "POST"}},
                    MethodRow{"PUT", {"PUT", "PUT", "GET", "PUT", "PUT"}},
                    MethodRow{"PATCH", {"PATCH", "PATCH", "GET", "PATCH", "PATCH"}},
                    MethodRow{"DELETE", {"DELETE", "DELETE", "GET", "DELETE", "DELETE"}}));

TEST(Redirects, ATaskCanBeAskedMeanwhile) {
  constexpr int steps = 15;
  ScriptedServer server;
  for (int i = 0; i < steps; ++i) {
    server.route("/" + std::to_string(i), redirect(302, "/" + std::to_string(i + 1)));
  }
  server.route("/" + std::to_string(steps), Script().respond(200, {}, "there"));
  RecordedSession session;
  const auto task = session->dataTask(RecordedSession::request(server.url("/0")));
  bool wasComplete = true;  // whatever was seen of it
  std::size_t addresses = 0;
  std::thread asks([&] {
    std::string last;
    for (bool isOver = false; !isOver;) {
      isOver = task->state() == URLSessionTask::State::completed;
      const auto address = task->currentRequest().url().absoluteString();
      wasComplete = wasComplete && address.starts_with(server.url("/"));
      if (std::exchange(last, address) != address) ++addresses;
      const auto response = task->response();
      wasComplete = wasComplete && (!response || response->url().lastPathComponent() == "15");
      wasComplete = wasComplete && !task->error();
    }
  });
  const auto loaded = session.finished(session.start(task));
  asks.join();
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_TRUE(wasComplete);
  EXPECT_GE(addresses, 1u);
  EXPECT_EQ(task->currentRequest().url().absoluteString(), server.url("/15"));
}

TEST(Redirects, OtherAnswersAreTheOutcome) {
  ScriptedServer server;
  const std::vector<std::pair<int, HeaderList>> answers{
      {300, {{"Location", "/to"}}}, {304, {{"Location", "/to"}}}, {305, {{"Location", "/to"}}},
      {306, {{"Location", "/to"}}}, {201, {{"Location", "/to"}}}, {302, {}},
      {302, {{"Location", ""}}},
  };
  RecordedSession session;
  for (const auto& [status, headers] : answers) {
    SCOPED_TRACE(status);
    server.route("/from", Script().respond(status, headers, status == 304 ? "" : "body"));
    const auto loaded = session.load(server.url("/from"));
    EXPECT_EQ(loaded.code(), 0);
    EXPECT_EQ(loaded.status(), status);
    EXPECT_EQ(loaded.text(), status == 304 ? "" : "body");
    EXPECT_TRUE(loaded.record.redirects.empty());
  }
  EXPECT_EQ(server.requestCount(), answers.size());
}

TEST(Redirects, SixteenAreFollowedAndNoMore) {
  for (const int count : {16, 17}) {
    SCOPED_TRACE(count);
    ScriptedServer server;
    for (int i = 0; i < count; ++i) {
      server.route("/" + std::to_string(i), redirect(302, "/" + std::to_string(i + 1)));
    }
    server.route("/" + std::to_string(count), Script().respond(200, {}, "there"));
    RecordedSession session;
    const auto loaded = session.load(server.url("/0"));
    EXPECT_EQ(loaded.code(), count == 16 ? 0 : URLError::httpTooManyRedirects);
    EXPECT_EQ(server.requestCount(), 17u);
    EXPECT_EQ(loaded.record.redirects.size(), 16u);
  }
}

TEST(Redirects, ALoopEnds) {
  ScriptedServer server;
  server.route("/", redirect(301, "/"));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::httpTooManyRedirects);
}

struct TargetRow {
  const char* location;
  std::int64_t code;
};

TEST(Redirects, TargetsThatCannotBeFollowed) {
  for (const auto& row : std::vector<TargetRow>{{"ftp://127.0.0.1/x", URLError::unsupportedURL},
                                                {"file:///etc/passwd", URLError::unsupportedURL},
                                                {"javascript:alert(1)", URLError::unsupportedURL},
                                                {"data:text/plain,x", URLError::unsupportedURL},
                                                {"mailto:a@b", URLError::unsupportedURL},
                                                {"FTP://127.0.0.1/x", URLError::unsupportedURL},
                                                {"ws://127.0.0.1/x", URLError::unsupportedURL},
                                                {"about:blank", URLError::unsupportedURL},
                                                {"c:d", URLError::unsupportedURL},
                                                {"//", URLError::badURL},
                                                {"http://127.0.0.1:port/", URLError::badURL},
                                                {"http://a b/", URLError::badURL},
                                                {"http://", URLError::badURL},
                                                {"http://[::1/", URLError::badURL},
                                                {"http://127.0.0.1:99999/", URLError::badURL}}) {
    SCOPED_TRACE(row.location);
    RedirectServer server(302, row.location);
    RecordedSession session;
    const auto loaded = session.load(server.url("/from"));
    EXPECT_EQ(loaded.code(), row.code);
    EXPECT_TRUE(loaded.record.redirects.empty());
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

struct ResolutionRow {
  const char* from;
  std::string location;  // "%o" stands for the server's host and port
  const char* target;    // path and query, as they are sent
  const char* fragment = nullptr;
};

TEST(Redirects, TargetsAreResolvedAgainstTheAddress) {
  for (auto row : std::vector<ResolutionRow>{
           {"/a/b", "c", "/a/c"},
           {"/a/b", "./c", "/a/c"},
           {"/a/b/", "..", "/a/"},
           {"/a/b", "../c?d=e", "/c?d=e"},
           {"/a/b", "../../../c", "/c"},
           {"/a/b", "/c/./d/../e", "/c/e"},
           {"/a/b", "./c:d", "/a/c:d"},
           {"/a/b?x=1", "?y=2", "/a/b?y=2"},
           {"/a/b?x=1", "c", "/a/c"},
           {"/a/b", "/c//d;e=f", "/c//d;e=f"},
           {"/a/b", "/c?to=http://h/../d", "/c?to=http://h/../d"},
           {"/a/b", "/with space", "/with%20space"},
           {"/a/b", "/c?with space", "/c?with%20space"},
           {"/a/b", "/%7Ec%2Fd", "/%7Ec%2Fd"},
           {"/a/b", "/\xC3\xA4", "/%c3%a4"},
           {"/a/b", "/\xE4", "/%e4"},
           {"/a/b", "http://%o/c", "/c"},
           {"/a/b", "HTTP://%o/c", "/c"},
           {"/a/b", "http://%o", "/"},
           {"/a/b", "http://%o?c", "/?c"},
           {"/a/b", "//%o/c", "/c"},
           {"/a/b#part", "/c", "/c", "part"},
           {"/a/b#part", "/c#own", "/c", "own"},
           {"/a/b#part", "/c#", "/c"},
           {"/a/b", "/c#own", "/c", "own"},
       }) {
    SCOPED_TRACE(std::string(row.from) + " " + row.location);
    ScriptedServer server;
    if (const auto at = row.location.find("%o"); at != std::string::npos) {
      row.location.replace(at, 2, "127.0.0.1:" + std::to_string(server.port()));
    }
    std::atomic<int> count = 0;
    server.setHandler([&](const ReceivedRequest&) {
      return ++count == 1 ? redirect(302, row.location) : Script().respond(200, {}, "there");
    });
    RecordedSession session;
    const auto loaded = session.load(server.url(row.from));
    EXPECT_EQ(loaded.text(), "there");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.request(1).target, row.target);
    const auto fragment = loaded.response->url().fragment();
    EXPECT_EQ(fragment, row.fragment ? std::optional<std::string>(row.fragment) : std::nullopt);
    ASSERT_EQ(loaded.record.redirects.size(), 1u);
    EXPECT_EQ(loaded.record.redirects[0].second, loaded.response->url().absoluteString());
  }
}

TEST(Redirects, SecretsStayWithinTheirOrigin) {
  const auto certificate = trustedAuthority().issue();
  ScriptedServer plain;
  ScriptedServer otherPlain;
  TLSOptions tls;
  tls.certFile = certificate.certFile;
  tls.keyFile = certificate.keyFile;
  ScriptedServer secure(tls);
  const auto there = Script().respond(200, {}, "there");
  for (auto* server : {&plain, &otherPlain, &secure}) server->route("/to", there);
  struct Row {
    const char* name;
    ScriptedServer& from;
    std::string location;
    ScriptedServer& to;
    bool crosses;
  };
  for (const auto& row : std::vector<Row>{
           {"the same", plain, "/to", plain, false},
           {"the same in full", plain, plain.url("/to"), plain, false},
           {"another host", plain, plain.localhostUrl("/to"), plain, true},
           {"another port", plain, otherPlain.url("/to"), otherPlain, true},
           {"http to https", plain, secure.url("/to"), secure, true},
           {"https to http", secure, plain.url("/to"), plain, true},
           {"https to itself", secure, secure.url("/to"), secure, false},
       }) {
    SCOPED_TRACE(row.name);
    row.from.route("/from", redirect(302, row.location));
    auto request = RecordedSession::request(row.from.url("/from"));
    request.setAllHTTPHeaderFields({{"authorization", "Bearer secret"},
                                    {"Cookie", "a=b"},
                                    {"Host", "example.com"},
                                    {"Proxy-Authorization", "Basic secret"},
                                    {"X-Own", "kept"}});
    RecordedSession session;
    EXPECT_EQ(session.load(request).text(), "there");
    const auto second = row.to.requests().back();
    EXPECT_EQ(second.path(), "/to");
    EXPECT_EQ(second.header("X-Own"), "kept");
    for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"}) {
      EXPECT_EQ(second.header(name).has_value(), !row.crosses) << name;
    }
    EXPECT_EQ(second.header("Host") == "example.com", !row.crosses);
  }
}

TEST(Redirects, NamesAndPasswordsOfTheAddressStayWithinTheirOrigin) {
  RedirectServer other(200);
  for (const bool crosses : {false, true}) {
    SCOPED_TRACE(crosses);
    RedirectServer server(302, crosses ? other.url("/to") : "/to");
    const auto port = std::to_string(server.port());
    RecordedSession session;
    const auto loaded = session.load("http://alice:pass@127.0.0.1:" + port + "/from");
    EXPECT_EQ(loaded.code(), 0);
    EXPECT_EQ(server.request(0).header("Authorization"), "Basic YWxpY2U6cGFzcw==");
    const auto second = crosses ? other.request(0) : server.request(1);
    EXPECT_EQ(second.header("Authorization").has_value(), !crosses);
    EXPECT_EQ(loaded.response->url().user(), std::nullopt);
  }
}

TEST(Redirects, ATargetsOwnUserInformationIsDropped) {
  RedirectServer other(200);
  const auto target = "http://eve:pw@127.0.0.1:" + std::to_string(other.port()) + "/to";
  RedirectServer server(302, target);
  RecordedSession session;
  const auto loaded = session.load(server.url("/from"));
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(other.request(0).header("Authorization"), std::nullopt);
  EXPECT_EQ(loaded.response->url().absoluteString(), other.url("/to"));
}

TEST(Redirects, TheDelegateIsAskedAndItsRequestIsTheOneFollowed) {
  RedirectServer server(302);
  server.route("/elsewhere", Script().respond(200, {}, "elsewhere"));
  RecordedSession session;
  session.delegate().onRedirect = [&](URLSessionTask&, URLRequest offered, const auto& answer) {
    EXPECT_EQ(offered.url().absoluteString(), server.url("/to"));
    offered.setURL(URL(server.url("/elsewhere")));
    answer(offered);
  };
  const auto loaded = session.load(server.url("/from"));
  EXPECT_EQ(loaded.text(), "elsewhere");
  ASSERT_EQ(loaded.record.redirects.size(), 1u);
  EXPECT_EQ(loaded.record.redirects[0].first, 302);
  EXPECT_EQ(loaded.task->currentRequest().url().absoluteString(), server.url("/elsewhere"));
}

TEST(Redirects, ADeclinedRedirectIsTheAnswerWithItsBody) {
  for (const bool encoded : {false, true}) {
    SCOPED_TRACE(encoded);
    ScriptedServer server;
    HeaderList headers{{"Location", "/to"}};
    if (encoded) headers.emplace_back("Content-Encoding", "gzip");
    server.route("/from", Script().respond(302, headers, encoded ? gzip("moved") : "moved"));
    RecordedSession session;
    session.delegate().onRedirect = [](URLSessionTask& task, const URLRequest&,
                                       const auto& answer) {
      EXPECT_EQ(task.response(), nullptr);
      answer(std::nullopt);
    };
    const auto loaded = session.load(server.url("/from"));
    EXPECT_EQ(loaded.code(), 0);
    EXPECT_EQ(loaded.status(), 302);
    EXPECT_EQ(loaded.text(), "moved");
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

TEST(Redirects, ADeclinedRedirectWithALongBodyIsStreamed) {
  ScriptedServer server;
  const std::string body(3 << 20, 'b');
  server.route("/from", redirect(302, "/to", body));
  RecordedSession session;
  session.delegate().onRedirect = [](URLSessionTask&, const URLRequest&, const auto& answer) {
    answer(std::nullopt);
  };
  const auto loaded = session.load(server.url("/from"));
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.text(), body);
}

// The idle timer is set lazily: it looks at the transfer once in a while although bytes come.
TEST(Redirects, ADeclinedAnswerWithALongBodyMayOutlastTheIdleTime) {
  const std::string start(512 * 1024, 's');
  const std::string rest(16, 'r');
  struct {
    int status;
    HeaderList headers;
  } const rows[] = {{302, {{"Location", "/to"}}}, {401, {{"WWW-Authenticate", "Basic realm=x"}}}};
  for (auto [status, headers] : rows) {
    SCOPED_TRACE(status);
    headers.emplace_back("Content-Length", std::to_string(start.size() + rest.size()));
    ScriptedServer server;
    server.route(
        "/from",
        Script().head(status, headers).send(start).drip(rest, 1, std::chrono::milliseconds(100)));
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = TimeInterval(0.5);
    RecordedSession session(configuration);
    session.delegate().onRedirect = [](URLSessionTask&, const URLRequest&, const auto& answer) {
      answer(std::nullopt);
    };
    const auto loaded = session.load(server.url("/from"));
    EXPECT_EQ(loaded.code(), 0);
    EXPECT_EQ(loaded.status(), status);
    EXPECT_EQ(loaded.text(), start + rest);
    EXPECT_LE(loaded.record.challenges.size(), 1u);
  }
}

TEST(Redirects, AnEndlessBodyDoesNotHoldUpTheRedirect) {
  ScriptedServer server;
  server.route("/from", Script().head(302, {{"Location", "/to"}}).repeatForever("endless "));
  server.route("/to", Script().respond(200, {}, "there"));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/from")).text(), "there");
}

TEST(Redirects, ABodyThatBreaksOffDoesNotMatter) {
  ScriptedServer server;
  server.route(
      "/from",
      Script().head(302, {{"Location", "/to"}, {"Content-Length", "100"}}).send("short").close());
  server.route("/to", Script().respond(200, {}, "there"));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/from")).text(), "there");
}

TEST(Redirects, TheConnectionIsUsedAgain) {
  RedirectServer server(302);
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/from")).text(), "there");
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(Redirects, AnAnswerThatIsNeverGivenCancelsTheTask) {
  RedirectServer server(302);
  RecordedSession session;
  session.delegate().onRedirect = [](URLSessionTask&, const URLRequest&, const auto&) {};
  EXPECT_EQ(session.load(server.url("/from")).code(), URLError::cancelled);
}

TEST(Redirects, OnlyTheFirstAnswerCounts) {
  RedirectServer server(302);
  RecordedSession session;
  session.delegate().onRedirect = [](URLSessionTask&, const URLRequest& offered,
                                     const auto& answer) {
    answer(offered);
    answer(std::nullopt);
  };
  EXPECT_EQ(session.load(server.url("/from")).text(), "there");
}

TEST(Redirects, ATaskCanBeCancelledWhileTheDelegateThinks) {
  RedirectServer server(302);
  RecordedSession session;
  RecordingDelegate::RedirectAnswer kept;
  session.delegate().onRedirect = [&](URLSessionTask& task, const URLRequest&, const auto& answer) {
    kept = answer;
    task.cancel();
  };
  const auto loaded = session.load(server.url("/from"));
  EXPECT_EQ(loaded.code(), URLError::cancelled);
  kept(std::nullopt);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(Redirects, TheDelegatesRequestMustBeHTTPToo) {
  RedirectServer server(302);
  RecordedSession session;
  session.delegate().onRedirect = [](URLSessionTask&, URLRequest offered, const auto& answer) {
    offered.setURL(URL("file:///etc/passwd"));
    answer(offered);
  };
  EXPECT_EQ(session.load(server.url("/from")).code(), URLError::unsupportedURL);
}

}  // namespace
}  // namespace tarn::test
