#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/LoadingFixture.hpp>
#include <Support/Compression.hpp>
#include <Support/Eventually.hpp>
#include <Support/NginxServer.hpp>
#include <Support/Ports.hpp>
#include <Support/Relay.hpp>
#include <Support/System.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace tarn::test {
namespace {

using Configuration = URLSessionConfiguration;

TLSOptions tlsOptions() {
  const auto files = trustedAuthority().issue();
  TLSOptions options;
  options.certFile = files.certFile;
  options.keyFile = files.keyFile;
  return options;
}

Script hello() { return Script().respond(200, {}, "hello"); }

/// What the session's maker says of a configuration; empty where it takes it.
template <class Fault>
std::string refusal(const Configuration& configuration) {
  try {
    URLSession::make(configuration, nullptr);
    return {};
  } catch (const Fault& fault) {
    return fault.message();
  }
}

// -- Header fields

TEST(AdditionalHeaders, AreSentUnlessTheRequestHasItsOwn) {
  ScriptedServer server;
  Configuration configuration;
  configuration.httpAdditionalHeaders = {{"X-Session", "all"},    {"x-both", "session"},
                                         {"Accept", "text/x"},    {"Cookie", "from=session"},
                                         {"Content-Length", "7"}, {"Content-Type", "text/y"}};
  RecordedSession session(configuration);
  auto request = RecordedSession::request(server.url("/"));
  request.setValue("request", "X-BOTH");
  request.setHTTPMethod("POST");
  request.setHTTPBody(Data("body"));
  session.load(request);
  const auto received = server.request(0);
  const auto values = [&](const char* name) { return received.headerValues(name); };
  using Values = std::vector<std::string>;
  EXPECT_EQ(values("X-Session"), Values{"all"});
  EXPECT_EQ(values("X-Both"), Values{"request"});
  EXPECT_EQ(values("Accept"), Values{"text/x"});
  EXPECT_EQ(values("Content-Type"), Values{"text/y"});
  EXPECT_EQ(values("Cookie"), Values{"from=session"});
  EXPECT_EQ(values("Content-Length"), Values{"4"});
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
}

TEST(AdditionalHeaders, ThatAreSecretStayWithTheFirstOrigin) {
  ScriptedServer other;
  ScriptedServer server;
  server.route("/", Script().respond(302, {{"Location", "/here"}}));
  server.route("/here", Script().respond(302, {{"Location", other.url("/there")}}));
  Configuration configuration;
  configuration.httpAdditionalHeaders = {
      {"authorization", "secret"}, {"Cookie", "secret=1"}, {"X-Open", "open"}};
  RecordedSession session(configuration);
  EXPECT_EQ(session.load(server.url("/")).status(), 404);
  EXPECT_EQ(server.request(1).header("Authorization"), "secret");
  EXPECT_EQ(server.request(1).header("Cookie"), "secret=1");
  EXPECT_EQ(other.request(0).header("Authorization"), std::nullopt);
  EXPECT_EQ(other.request(0).header("Cookie"), std::nullopt);
  EXPECT_EQ(other.request(0).header("X-Open"), "open");
}

TEST(AdditionalHeaders, ThatBreakOutOfTheirLineAreRefused) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X Y", "a"}, {"", "a"}, {"X", "a\r\nY: b"}, {"X", std::string("\0", 1)}}) {
    Configuration configuration;
    configuration.httpAdditionalHeaders[name] = value;
    EXPECT_NE(refusal<InvalidRequestError>(configuration), "") << name;
  }
}

// -- HTTP/2

TEST(AllowsHTTP2, DecidesWhatIsOffered) {
  NginxServer server(trustedAuthority());
  for (const bool allows : {true, false}) {
    Configuration configuration;
    configuration.allowsHTTP2 = allows;
    RecordedSession session(configuration);
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (int i = 0; i < 20; ++i) tasks.push_back(session.start(server.secureUrl("/hello")));
    for (const auto& task : tasks) {
      const auto loaded = session.finished(task);
      EXPECT_EQ(loaded.text(), "hello");
      EXPECT_EQ(loaded.header("X-Protocol"), allows ? "HTTP/2.0" : "HTTP/1.1");
    }
  }
}

// -- Proxies

Configuration by(const std::string& proxy, std::vector<std::string> exceptions = {}) {
  Configuration configuration;
  configuration.proxies = URLSessionProxies{proxy, proxy, std::move(exceptions)};
  return configuration;
}

TEST(Proxies, OfPlainHTTPAreSentTheWholeAddress) {
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest&) { return hello(); });
  auto address = proxy.url("");
  address.insert(address.find("127"), "name:word@");
  RecordedSession session(by(address));
  EXPECT_EQ(session.load("http://nonexistent.invalid/a?b").text(), "hello");
  EXPECT_EQ(proxy.request(0).target, "http://nonexistent.invalid/a?b");
  EXPECT_EQ(proxy.request(0).header("Proxy-Authorization"), "Basic bmFtZTp3b3Jk");
}

struct RelayRow {
  const char* scheme;
  Relay::Protocol protocol;
  bool secure;
  const char* host;
};

TEST(Proxies, OfEveryKindCarryRequests) {
  ScriptedServer plain;
  ScriptedServer secure(tlsOptions());
  for (auto* server : {&plain, &secure})
    server->setHandler([](const ReceivedRequest&) { return hello(); });
  const std::vector<RelayRow> rows{
      {"http", Relay::Protocol::tunnel, true, "localhost"},
      {"socks4", Relay::Protocol::socks4, false, "127.0.0.1"},
      {"socks4a", Relay::Protocol::socks4, false, "nonexistent.invalid"},
      {"socks4a", Relay::Protocol::socks4, true, "localhost"},
      {"socks5", Relay::Protocol::socks5, false, "127.0.0.1"},
      {"socks5h", Relay::Protocol::socks5, false, "nonexistent.invalid"},
      {"socks5h", Relay::Protocol::socks5, true, "localhost"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.scheme) + (row.secure ? " https" : " http"));
    const auto port = (row.secure ? secure : plain).port();
    const Relay relay(row.protocol, port);
    RecordedSession session(by(relay.url(row.scheme)));
    const auto target = row.host + (":" + std::to_string(port));
    EXPECT_EQ(session.load((row.secure ? "https://" : "http://") + target + "/").text(), "hello");
    EXPECT_EQ(relay.wanted(), std::vector<std::string>{target});
  }
}

TEST(Proxies, OverTLSAreTrustedAsServersAre) {
  ScriptedServer proxy(tlsOptions());
  proxy.setHandler([](const ReceivedRequest&) { return hello(); });
  RecordedSession session(by(proxy.localhostUrl("")));
  EXPECT_EQ(session.load("http://nonexistent.invalid/").text(), "hello");
  EXPECT_EQ(proxy.request(0).target, "http://nonexistent.invalid/");
}

TEST(Proxies, AreLeftOutForExceptions) {
  ScriptedServer server;
  struct Row {
    std::vector<std::string> exceptions;
    const char* host;
    bool direct;
  };
  const std::vector<Row> rows{
      {{}, "a.example", false},
      {{"a.example"}, "a.example", true},
      {{"A.Example"}, "a.example", true},
      {{"example"}, "a.example", true},
      {{"example"}, "anexample", false},
      {{"x.example", "a.example"}, "a.example", true},
      {{"127.0.0.1"}, "127.0.0.1", true},
      {{"*"}, "a.example", true},
      {{"b.example", "*"}, "a.example", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.exceptions));
    ScriptedServer proxy;
    auto configuration = by(proxy.url(""), row.exceptions);
    const auto host = row.host + (":" + std::to_string(server.port()));
    configuration.resolverOverrides[host] = {"127.0.0.1"};
    RecordedSession session(configuration);
    EXPECT_EQ(session.load("http://" + host + "/").status(), 404);
    EXPECT_EQ(proxy.requestCount(), row.direct ? 0u : 1u);
  }
}

TEST(Proxies, OfTheConfigurationReplaceThoseOfTheEnvironment) {
  ScriptedServer proxy;
  ScriptedServer server;
  const ScopedEnvironment variable("http_proxy", proxy.url(""));
  RecordedSession session(by(""));
  session.load(server.url("/"));
  EXPECT_EQ(server.requestCount(), 1u);
  RecordedSession other{Configuration()};
  other.load(server.url("/"));
  EXPECT_EQ(proxy.requestCount(), 1u);
}

TEST(Proxies, ThatDoNotServeAreAFailureOfTheirOwn) {
  const RefusedPort refused;
  ScriptedServer nonsense;
  nonsense.onConnect(Script().awaitInput().send("nonsense, and more of it").close());
  const auto code = [](const std::string& proxy) {
    RecordedSession session(by(proxy));
    return session.load("https://nonexistent.invalid/").code();
  };
  const auto address = "://127.0.0.1:" + std::to_string(nonsense.port());
  EXPECT_EQ(code("socks5" + address), URLError::httpProxyConnectionFailure);
  EXPECT_EQ(code("socks4a" + address), URLError::httpProxyConnectionFailure);
  EXPECT_EQ(code("socks5h://127.0.0.1:" + std::to_string(refused.port())),
            URLError::cannotConnectToHost);
}

TEST(Proxies, ThatAreNoneAreRefused) {
  for (const char* address :
       {"proxy.example", "proxy.example:3128", "ftp://proxy.example", "http://", "http:///",
        "http://proxy.example/path", "http://proxy.example?q", "http://a b", "http://h:99999",
        "nonsense://u:secret@proxy.example"}) {
    SCOPED_TRACE(address);
    const auto text = refusal<InvalidConfigurationError>(by(address));
    EXPECT_NE(text.find("proxy"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }
  for (const char* host : {"", "a,b", "a b"}) {
    SCOPED_TRACE(host);
    EXPECT_NE(refusal<InvalidConfigurationError>(by("", {host})), "");
  }
  EXPECT_EQ(refusal<InvalidConfigurationError>(by("http://u:secret@proxy.example:3128/")), "");
}

// -- Another way to the host

TEST(UnixDomainSocket, TakesThePlaceOfTheHost) {
  ScriptedServer plain;
  ScriptedServer secure(tlsOptions());
  for (auto* server : {&plain, &secure}) {
    SCOPED_TRACE(server->url());
    server->setHandler([](const ReceivedRequest&) { return hello(); });
    const TemporaryDirectory directory;
    const Relay relay(directory.file("socket"), server->port());
    auto configuration = by("http://nonexistent.invalid");
    configuration.unixDomainSocketPath = directory.file("socket");
    RecordedSession session(configuration);
    const std::string address = server == &plain ? "http://service.invalid/" : "https://localhost/";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session.load(address).text(), "hello");
    EXPECT_EQ(server->request(0).header("Host"), URL(address).host());
    EXPECT_EQ(server->request(0).target, "/");
    EXPECT_EQ(server->connectionCount(), 1u);
  }
}

TEST(UnixDomainSocket, IsNotUsedAgainWithUnaskedBytes) {
  const std::string evil = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  ScriptedServer server;
  server.route("/first", Script().respond(200, {}, "first").stall().send(evil));
  server.route("/second", Script().respond(200, {}, "second"));
  const TemporaryDirectory directory;
  const Relay relay(directory.file("socket"), server.port());
  Configuration configuration;
  configuration.unixDomainSocketPath = directory.file("socket");
  RecordedSession session(configuration);
  EXPECT_EQ(session.load("http://service.invalid/first").text(), "first");
  ASSERT_TRUE(server.waitForStalls(1));
  const auto sent = [&] { return server.connections()[0].bytesSent; };
  const auto before = sent();
  server.releaseStalls();
  ASSERT_TRUE(eventually([&] { return sent() == before + evil.size(); }));
  ASSERT_TRUE(eventually([&] { return relay.bytesToClients() == sent(); }));
  EXPECT_EQ(session.load("http://service.invalid/second").text(), "second");
}

TEST(UnixDomainSocket, ThatNobodyListensOnCannotBeConnected) {
  const TemporaryDirectory directory;
  Configuration configuration;
  configuration.waitsForConnectivity = true;
  configuration.unixDomainSocketPath = directory.file("missing");
  RecordedSession session(configuration);
  EXPECT_EQ(session.load("http://service.invalid/").code(), URLError::cannotConnectToHost);
}

TEST(UnixDomainSocket, OfAPathThatCannotBeIsRefused) {
  for (const auto& path : {std::string(), std::string(108, 'x'), std::string("a\0b", 3)}) {
    Configuration configuration;
    configuration.unixDomainSocketPath = path;
    EXPECT_NE(refusal<InvalidConfigurationError>(configuration), "") << path.size();
  }
  Configuration configuration;
  configuration.unixDomainSocketPath = std::string(107, 'x');
  EXPECT_EQ(refusal<InvalidConfigurationError>(configuration), "");
}

TEST(ResolverOverrides, TakeThePlaceOfTheNameService) {
  ScriptedServer server;
  const auto port = ":" + std::to_string(server.port());
  Configuration configuration;
  configuration.proxies.emplace();
  configuration.resolverOverrides = {{"Service.invalid" + port, {"127.0.0.1"}},
                                     {"two.invalid" + port, {"::1", "127.0.0.1"}},
                                     {"other.invalid:1", {"127.0.0.1"}}};
  RecordedSession session(configuration);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(session.load("http://service.invalid" + port + "/").status(), 404);
    EXPECT_EQ(session.load("http://two.invalid" + port + "/").status(), 404);
  }
  EXPECT_EQ(server.request(0).header("Host"), "service.invalid" + port);
  EXPECT_NE(session.load("http://other.invalid" + port + "/").code(), 0);
  RecordedSession without;
  EXPECT_NE(without.load("http://service.invalid" + port + "/").code(), 0);
}

TEST(ResolverOverrides, ThatMakeNoSenseAreRefused) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {"host", {"127.0.0.1"}},
      {"host:", {"127.0.0.1"}},
      {":80", {"127.0.0.1"}},
      {"host:0", {"127.0.0.1"}},
      {"host:65536", {"1.1.1.1"}},
      {"host:x", {"127.0.0.1"}},
      {"*:80", {"127.0.0.1"}},
      {"a,b:80", {"127.0.0.1"}},
      {"+host:80", {"127.0.0.1"}},
      {"host:80:1", {"127.0.0.1"}},
      {"host:80", {}},
      {"host:80", {"name"}},
      {"host:80", {"127.0.0.1", ""}},
      {"host:80", {"[::1]"}},
  };
  for (const auto& [host, addresses] : rows) {
    Configuration configuration;
    configuration.resolverOverrides[host] = addresses;
    EXPECT_NE(refusal<InvalidConfigurationError>(configuration).find(host), std::string::npos)
        << host;
  }
}

// -- The length of bodies

struct LengthRow {
  const char* name;
  Script script;
  std::int64_t code;
  std::size_t delivered;  // at most
};

TEST(MaximumResponseBytes, EndsWhatIsLonger) {
  const std::string ten(10, 'x');
  const std::string eleven(11, 'x');
  constexpr auto tooLong = URLError::dataLengthExceedsMaximum;
  const HeaderList coded{{"Content-Encoding", "gzip"}};
  const std::vector<LengthRow> rows{
      {"as long as may be", Script().respond(200, {}, ten), 0, 10},
      {"one more", Script().respond(200, {}, eleven), tooLong, 0},
      {"announced", Script().head(200, {{"Content-Length", "11"}}).stall(), tooLong, 0},
      {"chunked", Script().respondChunked(200, {}, {ten}), 0, 10},
      {"chunked, one more",
       Script().head(200, {{"Transfer-Encoding", "chunked"}}).chunk(ten).chunk("y").stall(),
       tooLong, 10},
      {"ended by close, endless", Script().head(200).repeatForever(ten), tooLong, 10},
      {"longer as it travels than it is", Script().respond(200, coded, gzip(ten)), 0, 10},
      {"longer than it travels", Script().respond(200, coded, gzip(eleven)), tooLong, 10},
      {"a bomb", Script().respond(200, coded, gzipOfZeros(64 << 20)), tooLong, 10},
      {"an error's page", Script().respond(500, {}, eleven), tooLong, 0},
      {"none after 204", Script().respond(204, {}), 0, 0},
      {"of a redirect that is followed", Script().respond(302, {{"Location", "/to"}}, eleven), 0,
       10},
  };
  Configuration configuration;
  configuration.maximumResponseBytes = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    server.route("/", row.script);
    server.route("/to", Script().respond(200, {}, ten));
    RecordedSession session(configuration);
    const auto loaded = session.load(server.url("/"));
    EXPECT_EQ(loaded.code(), row.code);
    EXPECT_NE(loaded.response, nullptr);
    EXPECT_LE(loaded.record.body.size(), row.delivered);
    if (row.code == 0) {
      EXPECT_EQ(loaded.record.body.size(), row.delivered);
    }
  }
}

TEST(MaximumResponseBytes, LeavesOutWhatIsOnlyAnnounced) {
  ScriptedServer server;
  server.setHandler([](const ReceivedRequest&) { return Script().respond(200, {}, "too long"); });
  Configuration configuration;
  configuration.maximumResponseBytes = 0;
  RecordedSession session(configuration);
  auto request = RecordedSession::request(server.url("/"));
  request.setHTTPMethod("HEAD");
  const auto loaded = session.load(request);
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.header("Content-Length"), "8");
}

TEST(MaximumResponseBytes, CountsForARedirectThatIsNotFollowed) {
  ScriptedServer server;
  server.route("/", Script().respond(302, {{"Location", "/to"}}, "too long"));
  Configuration configuration;
  configuration.maximumResponseBytes = 7;
  RecordedSession session(configuration);
  session.delegate().onRedirect = [](URLSessionTask&, const URLRequest&, const auto& answer) {
    answer(std::nullopt);
  };
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::dataLengthExceedsMaximum);
}

TEST(MaximumResponseBytes, HoldsForDownloads) {
  const TemporaryDirectory files;
  const ScopedEnvironment variable("TMPDIR", files.path());
  ScriptedServer server;
  server.route("/", Script().respondChunked(200, {}, {"not ", "too ", "long?"}));
  Configuration configuration;
  configuration.maximumResponseBytes = 12;
  RecordedSession session(configuration);
  const auto task = session.start(session->downloadTask(RecordedSession::request(server.url("/"))));
  const auto loaded = session.finished(task);
  EXPECT_EQ(loaded.code(), URLError::dataLengthExceedsMaximum);
  EXPECT_EQ(loaded.record.files.size(), 0u);
  EXPECT_EQ(fileNames(files.path()), std::vector<std::string>());
}

TEST(MaximumResponseBytes, OfLessThanNoneAreRefused) {
  Configuration configuration;
  configuration.maximumResponseBytes = -1;
  EXPECT_NE(refusal<InvalidConfigurationError>(configuration), "");
}

// -- Connections and time

TEST(ConnectionsPerHost, AreAsManyAsAskedForAndAtLeastOne) {
  for (const auto& [asked, peak] : {std::pair(3, 3u), {1, 1u}, {0, 1u}, {-7, 1u}}) {
    SCOPED_TRACE(asked);
    ScriptedServer server;
    server.setHandler([](const ReceivedRequest&) { return Script().stall().respond(200); });
    Configuration configuration;
    configuration.httpMaximumConnectionsPerHost = asked;
    RecordedSession session(configuration);
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(session.start(server.url("/")));
    for (std::size_t done = 0; done < tasks.size(); done += peak) {
      server.releaseStalls(peak);
      EXPECT_TRUE(session.delegate().waitForCompletions(done + peak));
    }
    EXPECT_EQ(server.peakConnections(), peak);
  }
}

TEST(TimeOuts, ThatAreNoTimeCountAsTheDefault) {
  ScriptedServer server;
  server.setHandler([](const ReceivedRequest&) {
    return Script().delay(std::chrono::milliseconds(30)).respond(200);
  });
  using Limits = std::numeric_limits<double>;
  for (const double seconds :
       {0.0, -1.0, -Limits::infinity(), Limits::quiet_NaN(), Limits::infinity(), Limits::max()}) {
    SCOPED_TRACE(seconds);
    Configuration configuration;
    configuration.timeoutIntervalForRequest = TimeInterval(seconds);
    configuration.timeoutIntervalForResource = TimeInterval(seconds);
    RecordedSession session(configuration);
    EXPECT_EQ(session.load(server.url("/")).code(), 0);
    auto request = RecordedSession::request(server.url("/"));
    request.setTimeoutInterval(TimeInterval(seconds));
    EXPECT_EQ(session.load(request).code(), 0);
  }
}

// -- Cookies

TEST(ShouldSetCookies, DecidesWhetherCookiesAreKept) {
  ScriptedServer server;
  server.route("/", Script().respond(302, {{"Location", "/to"}, {"Set-Cookie", "a=b; Path=/"}}));
  for (const bool keeps : {true, false}) {
    Configuration configuration;
    configuration.httpShouldSetCookies = keeps;
    RecordedSession session(configuration);
    const auto first = server.requestCount();
    session.load(server.url("/"));
    auto request = RecordedSession::request(server.url("/own"));
    request.setValue("mine=1", "Cookie");
    session.load(request);
    const auto kept = keeps ? std::optional<std::string>("a=b") : std::nullopt;
    EXPECT_EQ(server.request(first + 1).header("Cookie"), kept);
    EXPECT_EQ(server.request(first + 2).header("Cookie"), keeps ? "a=b; mine=1" : "mine=1");
  }
}

}  // namespace
}  // namespace tarn::test
