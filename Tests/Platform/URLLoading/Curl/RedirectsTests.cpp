#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/Curl/Redirects.hpp>
#include <Platform/URLLoading/LoadingFixture.hpp>
#include <Support/Compression.hpp>

#include <gtest/gtest.h>

#include <tuple>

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
  int status;
  const char* method;
  const char* newMethod;
  bool keepsBody;
};

void PrintTo(const MethodRow& row, std::ostream* out) { *out << row.status << " " << row.method; }

class RedirectMethod : public testing::TestWithParam<MethodRow> {};

TEST_P(RedirectMethod, IsKeptOrTurnedIntoGet) {
  const auto& row = GetParam();
  const bool sendsBody = std::string(row.method) != "GET" && std::string(row.method) != "HEAD";
  RedirectServer server(row.status);
  auto request = RecordedSession::request(server.url("/from"));
  request.setHTTPMethod(row.method);
  request.setValue("application/json", "Content-Type");
  request.setValue("kept", "X-Own");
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
  EXPECT_EQ(second.method, row.newMethod);
  EXPECT_EQ(second.header("X-Own"), "kept");
  if (row.keepsBody) {
    EXPECT_EQ(second.body, "{\"a\":1}");
    EXPECT_EQ(second.header("Content-Type"), "application/json");
  } else {
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(second.header("Content-Length"), std::nullopt);
    EXPECT_EQ(second.header("Content-Type").has_value(), !sendsBody);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RedirectMethod,
    testing::Values(MethodRow{301, "GET", "GET", false}, MethodRow{302, "GET", "GET", false},
                    MethodRow{303, "GET", "GET", false}, MethodRow{307, "GET", "GET", false},
                    MethodRow{308, "GET", "GET", false}, MethodRow{301, "POST", "GET", false},
                    MethodRow{302, "POST", "GET", false}, MethodRow{303, "POST", "GET", false},
                    MethodRow{307, "POST", "POST", true}, MethodRow{308, "POST", "POST", true},
                    MethodRow{301, "PUT", "PUT", true}, MethodRow{302, "PUT", "PUT", true},
                    MethodRow{303, "PUT", "GET", false}, MethodRow{307, "PUT", "PUT", true},
                    MethodRow{308, "PUT", "PUT", true}, MethodRow{301, "PATCH", "PATCH", true},
                    MethodRow{303, "PATCH", "GET", false}, MethodRow{308, "PATCH", "PATCH", true},
                    MethodRow{302, "DELETE", "DELETE", true},
                    MethodRow{303, "DELETE", "GET", false}, MethodRow{301, "HEAD", "HEAD", false},
                    MethodRow{303, "HEAD", "HEAD", false}, MethodRow{307, "HEAD", "HEAD", false}));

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
  const char* location;
  const char* to;  // path, query and fragment
};

TEST(Redirects, TargetsAreResolvedAgainstTheAddress) {
  for (const auto& row : std::vector<ResolutionRow>{
           {"/a/b", "c", "/a/c"},
           {"/a/b", "../c?d=e", "/c?d=e"},
           {"/a/b", "/c/./d/../e", "/c/e"},
           {"/a/b?x=1", "?y=2", "/a/b?y=2"},
           {"/a/b", "/with space", "/with%20space"},
           {"/a/b", "/\xC3\xA4", "/%C3%A4"},
           {"/a/b#part", "/c", "/c#part"},
           {"/a/b#part", "/c#own", "/c#own"},
       }) {
    SCOPED_TRACE(row.location);
    const URLRequest request(URL(std::string("http://127.0.0.1:81") + row.from));
    const HTTPURLResponse response(request.url(), 302, "HTTP/1.1", {{"Location", row.location}});
    const auto next = detail::redirectedRequest(request, response);
    ASSERT_TRUE(std::holds_alternative<URLRequest>(next));
    auto resolved = std::get<URLRequest>(next).url().absoluteString();
    for (auto at = resolved.find("%c3%a4"); at != std::string::npos; at = resolved.find("%c3%a4")) {
      resolved.replace(at, 6, "%C3%A4");
    }
    EXPECT_EQ(resolved, std::string("http://127.0.0.1:81") + row.to);
  }
}

TEST(Redirects, SecretsStayWithinTheirOrigin) {
  RedirectServer other(200);
  for (const bool crosses : {false, true}) {
    SCOPED_TRACE(crosses);
    RedirectServer server(302, crosses ? other.url("/to") : "/to");
    auto request = RecordedSession::request(server.url("/from"));
    request.setAllHTTPHeaderFields({{"authorization", "Bearer secret"},
                                    {"Cookie", "a=b"},
                                    {"Host", "example.com"},
                                    {"X-Own", "kept"}});
    RecordedSession session;
    EXPECT_EQ(session.load(request).code(), 0);
    const auto second = crosses ? other.request(0) : server.request(1);
    EXPECT_EQ(second.header("X-Own"), "kept");
    EXPECT_EQ(second.header("Authorization").has_value(), !crosses);
    EXPECT_EQ(second.header("Cookie").has_value(), !crosses);
    EXPECT_EQ(second.header("Host") == "example.com", !crosses);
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
