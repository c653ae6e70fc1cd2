#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/LoadingFixture.hpp>
#include <Support/Ports.hpp>

#include <gtest/gtest.h>

#include <array>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarn::test {
namespace {

using Milliseconds = std::chrono::milliseconds;
using Seconds = std::chrono::duration<double>;

// -- Time-outs

class Elapsed {
 public:
  double seconds() const { return Seconds(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

URLRequest impatient(const std::string& url, double seconds) {
  return URLRequest(URL(url), URLRequest::CachePolicy::useProtocolCachePolicy,
                    TimeInterval(seconds));
}

struct StallRow {
  const char* name;
  Script script;
};

void PrintTo(const StallRow& row, std::ostream* out) { *out << row.name; }

class IdleTimeOut : public testing::TestWithParam<StallRow> {};

TEST_P(IdleTimeOut, EndsWhatDoesNotMove) {
  ScriptedServer server;
  server.route("/", GetParam().script);
  RecordedSession session;
  const Elapsed elapsed;
  const auto loaded = session.load(impatient(server.url("/"), 0.3));
  EXPECT_EQ(loaded.code(), URLError::timedOut);
  EXPECT_GE(elapsed.seconds(), 0.29);
  EXPECT_LT(elapsed.seconds(), 5.0);
  EXPECT_TRUE(server.waitForConnectionsClosed(1));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, IdleTimeOut,
    testing::Values(StallRow{"no answer", Script().stall()},
                    StallRow{"after an interim answer", Script().interim(103).stall()},
                    StallRow{"within the head", Script().send("HTTP/1.1 200 OK\r\nX: ").stall()},
                    StallRow{"after the head",
                             Script().head(200, {{"Content-Length", "9"}}).stall()},
                    StallRow{"within the body",
                             Script().head(200, {{"Content-Length", "9"}}).send("part").stall()}));

TEST(TimeOut, CountsWhileConnecting) {
  const UnansweredPort port;
  RecordedSession session;
  EXPECT_EQ(session.load(impatient(port.url(), 0.3)).code(), URLError::timedOut);
}

TEST(TimeOut, OfTheSessionHoldsForRequestsWithoutTheirOwn) {
  auto configuration = URLSessionConfiguration::ephemeral();
  configuration.timeoutIntervalForRequest = TimeInterval(0.3);
  ScriptedServer server;
  server.route("/", Script().stall());
  RecordedSession session(configuration);
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::timedOut);
}

TEST(TimeOut, DoesNotEndWhatDripsOn) {
  ScriptedServer server;
  server.route(
      "/",
      Script().head(200, {{"Content-Length", "12"}}).drip("drip drip on", 1, Milliseconds(100)));
  RecordedSession session;
  const auto loaded = session.load(impatient(server.url("/"), 0.6));
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.text(), "drip drip on");
}

TEST(TimeOut, StartsAnewWithEachSignOfLife) {
  ScriptedServer server;
  server.route("/", Script()
                        .delay(Milliseconds(250))
                        .interim(103)
                        .delay(Milliseconds(250))
                        .head(200, {{"Content-Length", "2"}})
                        .delay(Milliseconds(250))
                        .send("ok"));
  RecordedSession session;
  EXPECT_EQ(session.load(impatient(server.url("/"), 0.6)).text(), "ok");
}

TEST(TimeOut, OfTheResourceEndsWhateverItsProgress) {
  auto configuration = URLSessionConfiguration::ephemeral();
  configuration.timeoutIntervalForResource = TimeInterval(0.5);
  ScriptedServer server;
  server.route("/", Script().head(200).drip(std::string(10000, 'x'), 1, Milliseconds(50)));
  RecordedSession session(configuration);
  const Elapsed elapsed;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.code(), URLError::timedOut);
  EXPECT_GT(loaded.record.body.size(), 0u);
  EXPECT_GE(elapsed.seconds(), 0.49);
}

TEST(TimeOut, OfTheResourceCoversRedirects) {
  auto configuration = URLSessionConfiguration::ephemeral();
  configuration.timeoutIntervalForResource = TimeInterval(0.5);
  ScriptedServer server;
  server.route("/", Script().delay(Milliseconds(100)).respond(302, {{"Location", "/"}}));
  RecordedSession session(configuration);
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::timedOut);
}

TEST(TimeOut, StandsStillWhileQueuedBehindTheHostLimit) {
  auto configuration = URLSessionConfiguration::ephemeral();
  configuration.httpMaximumConnectionsPerHost = 1;
  ScriptedServer server;
  server.route("/slow", Script().delay(Milliseconds(700)).respond(200));
  RecordedSession session(configuration);
  session.start(server.url("/slow"));
  EXPECT_EQ(session.load(impatient(server.url("/quick"), 0.3)).code(), 0);
}

TEST(TimeOut, StandsStillWhileSuspended) {
  ScriptedServer server;
  server.route("/",
               Script().head(200, {{"Content-Length", "8"}}).send("part").stall().send("rest"));
  ScriptedServer clock;
  clock.route("/", Script().delay(Milliseconds(700)).respond(200));
  RecordedSession session;
  const auto task = session.start(impatient(server.url("/"), 0.3));
  ASSERT_TRUE(session.delegate().waitForBytes(task->taskIdentifier(), 4));
  task->suspend();
  session.load(clock.url("/"));
  server.releaseStalls();
  task->resume();
  const auto loaded = session.finished(task);
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.text(), "partrest");
}

TEST(TimeOut, StandsStillWhileTheDelegateDecidesOnARedirect) {
  ScriptedServer server;
  server.route("/", Script().respond(302, {{"Location", "/to"}}));
  server.route("/to", Script().respond(200, {}, "there"));
  ScriptedServer clock;
  clock.route("/", Script().delay(Milliseconds(700)).respond(200));
  RecordedSession session;
  RecordingDelegate::RedirectAnswer answer;
  std::optional<URLRequest> offered;
  session.delegate().onRedirect = [&](URLSessionTask&, const URLRequest& request,
                                      const auto& reply) {
    offered = request;
    answer = reply;
  };
  const auto task = session.start(impatient(server.url("/"), 0.3));
  ASSERT_TRUE(session.delegate().waitForRedirects(task->taskIdentifier(), 1));
  session.load(clock.url("/"));
  answer(offered);
  EXPECT_EQ(session.finished(task).text(), "there");
}

TEST(TimeOut, ASlowUploadIsProgress) {
  const std::string body(6 << 20, 'u');
  ScriptedServer server;
  // The client can't send on before the server reads, a little at a time.
  server.setHandler(
      [](const ReceivedRequest&) {
        return Script().delay(Milliseconds(300)).readBody().respond(200);
      },
      ScriptedServer::When::headRead);
  RecordedSession session;
  auto request = impatient(server.url("/"), 2.0);
  request.setHTTPMethod("PUT");
  request.setHTTPBody(Data(body));
  EXPECT_EQ(session.load(request).code(), 0);
  EXPECT_EQ(server.request(0).body.size(), body.size());
}

// -- What is sent

struct BodyRow {
  const char* method;
  const char* body;  // null for none, "" for an empty one
  std::optional<std::string> contentLength;
};

TEST(Sending, BodiesOfEveryMethod) {
  for (const auto& row : std::vector<BodyRow>{
           {"GET", nullptr, std::nullopt},
           {"GET", "payload", "7"},
           {"POST", nullptr, "0"},
           {"POST", "", "0"},
           {"POST", "payload", "7"},
           {"PUT", nullptr, "0"},
           {"PUT", "payload", "7"},
           {"PATCH", nullptr, "0"},
           {"PATCH", "payload", "7"},
           {"DELETE", nullptr, std::nullopt},
           {"DELETE", "payload", "7"},
           {"OPTIONS", nullptr, std::nullopt},
           {"M-SEARCH", "payload", "7"},
           {"get", nullptr, std::nullopt},
       }) {
    SCOPED_TRACE(std::string(row.method) + " " + (row.body ? row.body : "-"));
    ScriptedServer server;
    server.route("/", Script().respond(200, {}, "ok"));
    RecordedSession session;
    auto request = RecordedSession::request(server.url("/"));
    request.setHTTPMethod(row.method);
    if (row.body != nullptr) request.setHTTPBody(Data(std::string_view(row.body)));
    EXPECT_EQ(session.load(request).text(), "ok");
    const auto received = server.request(0);
    EXPECT_EQ(received.method, row.method);
    EXPECT_EQ(received.body, row.body ? row.body : "");
    EXPECT_EQ(received.header("Content-Length"), row.contentLength);
    for (const char* name : {"Expect", "Accept", "Content-Type", "User-Agent", "Accept-Encoding",
                             "Transfer-Encoding", "Cookie", "Authorization"}) {
      EXPECT_EQ(received.header(name), std::nullopt) << name;
    }
  }
}

TEST(Sending, HeadHasNoBodyEitherWay) {
  ScriptedServer server;
  server.route("/", Script().respond(200, {{"Content-Length", "1000"}}));
  RecordedSession session;
  auto request = RecordedSession::request(server.url("/"));
  request.setHTTPMethod("HEAD");
  request.setHTTPBody(Data("payload"));
  const auto loaded = session.load(request);
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.response->expectedContentLength(), 1000);
  EXPECT_EQ(loaded.record.dataEvents, 0);
  EXPECT_EQ(server.request(0).method, "HEAD");
  EXPECT_EQ(server.request(0).body, "");
}

TEST(Sending, HeaderFieldsGoOutAsTheyAre) {
  ScriptedServer server;
  RecordedSession session;
  auto request = RecordedSession::request(server.url("/"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(Data("12345"));
  request.setAllHTTPHeaderFields({{"x-lower", "a  b"},
                                  {"X-Empty", ""},
                                  {"X-Blank", "  "},
                                  {"Accept", "application/json"},
                                  {"Content-Type", "text/x"},
                                  {"User-Agent", "me/1"},
                                  {"Host", "example.com"},
                                  {"X-Colon", "a: b;c"},
                                  {"Content-Length", "3"},
                                  {"Transfer-Encoding", "chunked"},
                                  {"Expect", "100-continue"},
                                  {"Upgrade", "websocket"},
                                  {"TE", "trailers"}});
  session.load(request);
  const auto received = server.request(0);
  EXPECT_EQ(received.body, "12345");
  EXPECT_NE(received.rawHead.find("\r\nx-lower: a  b\r\n"), std::string::npos) << received.rawHead;
  EXPECT_EQ(received.header("X-Empty"), "");
  EXPECT_EQ(received.header("X-Blank"), "");
  EXPECT_EQ(received.header("Accept"), "application/json");
  EXPECT_EQ(received.header("Content-Type"), "text/x");
  EXPECT_EQ(received.header("User-Agent"), "me/1");
  EXPECT_EQ(received.headerValues("Host"), std::vector<std::string>{"example.com"});
  EXPECT_EQ(received.header("X-Colon"), "a: b;c");
  EXPECT_EQ(received.headerValues("Content-Length"), std::vector<std::string>{"5"});
  for (const char* name : {"Transfer-Encoding", "Expect", "Upgrade", "TE"}) {
    EXPECT_EQ(received.header(name), std::nullopt) << name;
  }
}

TEST(Sending, AFragmentStaysAtHome) {
  ScriptedServer server;
  RecordedSession session;
  session.load(server.url("/a%20b/?q=%26#fragment"));
  EXPECT_EQ(server.request(0).target, "/a%20b/?q=%26");
}

TEST(Sending, ALargeBodyArrivesWhole) {
  std::string body;
  while (body.size() < (16 << 20)) body += "block " + std::to_string(body.size());
  ScriptedServer server;
  server.route("/", Script().respond(201));
  RecordedSession session;
  auto request = RecordedSession::request(server.url("/"));
  request.setHTTPMethod("PUT");
  request.setHTTPBody(Data(body));
  EXPECT_EQ(session.load(request).status(), 201);
  EXPECT_EQ(server.request(0).body, body);
}

TEST(Sending, AnEarlyAnswerEndsTheUpload) {
  ScriptedServer server;
  server.route("/",
               Script::afterHead().respond(413, {{"Connection", "close"}}, "too large").close());
  RecordedSession session;
  auto request = RecordedSession::request(server.url("/"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(Data(std::string(64 << 20, 'x')));
  const auto loaded = session.load(request);
  // The server may reset the connection before its answer was read.
  if (loaded.code() == 0) {
    EXPECT_EQ(loaded.status(), 413);
    EXPECT_EQ(loaded.text(), "too large");
  } else {
    EXPECT_EQ(loaded.code(), URLError::networkConnectionLost);
  }
}

TEST(Sending, NamesAndPasswordsOfTheAddressBecomeBasicCredentials) {
  ScriptedServer server;
  RecordedSession session;
  session.load("http://alice:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/x");
  EXPECT_EQ(server.request(0).header("Authorization"), "Basic YWxpY2U6cEBzcw==");
  EXPECT_EQ(server.request(0).target, "/x");
}

// -- What comes back

TEST(Receiving, DuplicateFieldsAreJoinedAndNamesHaveNoCase) {
  ScriptedServer server;
  server.route("/", Script().send("HTTP/1.1 200 Fine\r\nX-A: 1\r\nx-a:2\r\nX-B:  spaced \t\r\n"
                                  "X-Folded: one\r\n two\r\n\tthree\r\nX-Empty:\r\n"
                                  "HTTP/1.1: odd\r\nContent-Length: 0\r\n\r\n"));
  RecordedSession session;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.header("x-A"), "1, 2");
  EXPECT_EQ(loaded.header("X-B"), "spaced");
  EXPECT_EQ(loaded.header("x-folded"), "one two three");
  EXPECT_TRUE(loaded.response->allHeaderFields().contains("X-Empty"));
  EXPECT_EQ(loaded.header("HTTP/1.1"), "odd");
}

TEST(Receiving, InterimAnswersAndTrailersArePassedOver) {
  ScriptedServer server;
  server.route("/", Script()
                        .interim(102, {{"X-Interim", "1"}})
                        .interim(103, {{"Link", "x"}})
                        .respondChunked(200, {{"X-Final", "1"}}, {"hel", "lo"},
                                        {{"X-Trailer", "1"}, {"X-Final", "2"}}));
  RecordedSession session;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.text(), "hello");
  EXPECT_EQ(loaded.status(), 200);
  EXPECT_EQ(loaded.header("X-Final"), "1");
  EXPECT_FALSE(loaded.response->allHeaderFields().contains("X-Interim"));
  EXPECT_FALSE(loaded.response->allHeaderFields().contains("X-Trailer"));
  EXPECT_EQ(loaded.response->expectedContentLength(), -1);
}

TEST(Receiving, AChunkedBodyHasNoKnownLengthWhateverIsAnnounced) {
  ScriptedServer server;
  server.route("/", Script().respondChunked(200, {{"Content-Length", "99"}}, {"hello"}));
  RecordedSession session;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.text(), "hello");
  EXPECT_EQ(loaded.response->expectedContentLength(), -1);
}

TEST(Receiving, AHugeAnnouncementReservesLittle) {
  ScriptedServer server;
  server.route(
      "/", Script().head(200, {{"Content-Length", "9000000000000000000"}}).send("part").close());
  RecordedSession session;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.code(), URLError::networkConnectionLost);
  EXPECT_EQ(loaded.text(), "part");
}

// -- Connections

TEST(Connections, AreUsedAgain) {
  ScriptedServer server;
  RecordedSession session;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(session.load(server.url("/")).status(), 404);
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(Connections, AreNotSharedBetweenSessions) {
  ScriptedServer server;
  RecordedSession one;
  RecordedSession two;
  one.load(server.url("/"));
  two.load(server.url("/"));
  EXPECT_EQ(server.connectionCount(), 2u);
}

/// A session with idle connections, of which some have been sent an answer nobody asked for.
class UnaskedAnswers : public testing::Test {
 protected:
  void prepare(const std::vector<bool>& areUnasked) {
    for (std::size_t i = 0; i < areUnasked.size(); ++i) {
      Script script;
      script.stall().respond(200, {}, "first").stall();
      if (areUnasked[i]) script.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
      server_.route("/" + std::to_string(i), script);
    }
    server_.route("/second", Script().respond(200, {}, "second"));
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (std::size_t i = 0; i < areUnasked.size(); ++i) {
      tasks.push_back(session_.start(server_.url("/" + std::to_string(i))));
    }
    server_.releaseStalls(areUnasked.size());
    for (const auto& task : tasks) EXPECT_EQ(session_.finished(task).text(), "first");
    server_.releaseStalls(areUnasked.size());
    for (const auto& request : server_.requests()) {
      if (!areUnasked[std::stoul(request.target.substr(1))]) continue;
      const auto connection = static_cast<std::size_t>(request.connection);
      ASSERT_TRUE(server_.waitForConnection(
          connection, [](const ConnectionRecord& record) { return record.bytesSent > 80; }));
    }
  }

  ScriptedServer server_;
  RecordedSession session_;
};

TEST_F(UnaskedAnswers, EndTheUseOfTheirConnection) {
  prepare({true});
  EXPECT_EQ(session_.load(server_.url("/second")).text(), "second");
  EXPECT_EQ(server_.connectionCount(), 2u);
}

TEST_F(UnaskedAnswers, AreNotTakenFromWhicheverConnectionTheyCameBy) {
  prepare({false, true});
  const auto one = session_.start(server_.url("/second"));
  const auto other = session_.start(server_.url("/second"));
  EXPECT_EQ(session_.finished(one).text(), "second");
  EXPECT_EQ(session_.finished(other).text(), "second");
}

TEST_F(UnaskedAnswers, AreNotTakenWhereTheProcessMayOpenNothingMore) {
  prepare({true, true});
  rlimit former{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &former), 0);
  rlimit none = former;
  none.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto loaded = session_.load(server_.url("/second"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &former), 0);
  EXPECT_NE(loaded.code(), 0);
  EXPECT_EQ(loaded.text(), "");
}

TEST(Connections, OneWithUnaskedBytesIsReplacedWithoutSendingTwice) {
  ScriptedServer server;
  server.route("/first", Script().respond(200, {}, "first").stall().send("unasked"));
  server.route("/second", Script().respond(200, {}, "second"));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/first")).text(), "first");
  server.releaseStalls();
  ASSERT_TRUE(server.waitForConnection(
      0, [](const ConnectionRecord& record) { return record.bytesSent > 47; }));
  auto request = RecordedSession::request(server.url("/second"));
  request.setAllowsResend(false);
  EXPECT_EQ(session.load(request).text(), "second");
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(Connections, OneThatTheServerClosedIsReplaced) {
  ScriptedServer server;
  server.route("/", Script().respond(200, {}, "hello"));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/")).text(), "hello");
  server.closeConnections();
  EXPECT_EQ(session.load(server.url("/")).text(), "hello");
}

/// A server whose kept-alive connections die on their second request.
struct DyingServer : ScriptedServer {
  DyingServer() {
    routeSequence("/", {Script().respond(200, {}, "one"), Script().close(),
                        Script().respond(200, {}, "two")});
  }
};

TEST(Connections, ARequestOnADeadConnectionIsSentAgain) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    DyingServer server;
    RecordedSession session;
    auto request = RecordedSession::request(server.url("/"));
    request.setHTTPMethod(method);
    if (std::string(method) == "POST") request.setHTTPBody(Data("payload"));
    EXPECT_EQ(session.load(request).text(), "one");
    EXPECT_EQ(session.load(request).text(), "two");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(server.request(2).body, server.request(0).body);
  }
}

TEST(Connections, ARequestThatForbidsItIsSentOnce) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    DyingServer server;
    RecordedSession session;
    auto request = RecordedSession::request(server.url("/"));
    request.setHTTPMethod(method);
    request.setHTTPBody(Data("payload"));
    request.setAllowsResend(false);
    EXPECT_EQ(session.load(request).text(), "one");
    EXPECT_EQ(session.load(request).code(), URLError::networkConnectionLost);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.connectionCount() <= 2, true);
  }
}

// libcurl closes such a socket unannounced, so that its number is soon another's.
TEST(Connections, TheNumberOfASocketThatBecameNoneIsAnothers) {
  const UnansweredPort unanswered;
  ScriptedServer server;
  server.route("/", Script().respond(200, {}, "ok").close());
  RecordedSession session;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(session.load(impatient(unanswered.url(), 0.05)).code(), URLError::timedOut);
    EXPECT_EQ(session.load(server.url("/")).text(), "ok");
  }

  EXPECT_EQ(session.load(impatient(unanswered.url(), 0.05)).code(), URLError::timedOut);
  std::array<std::array<int, 2>, 8> pairs{};
  for (auto& pair : pairs) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    for (const int end : pair) ASSERT_EQ(::send(end, "mine", 4, 0), 4);
  }
  EXPECT_EQ(session.load(server.url("/")).text(), "ok");
  for (const auto& pair : pairs) {
    for (const int end : pair) {
      std::array<char, 8> bytes{};
      EXPECT_EQ(::recv(end, bytes.data(), bytes.size(), MSG_DONTWAIT), 4);
      ::close(end);
    }
  }
}

TEST(Connections, AFreshConnectionThatDiesIsAFailure) {
  ScriptedServer server;
  server.route("/", Script().close());
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::networkConnectionLost);
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace tarn::test
