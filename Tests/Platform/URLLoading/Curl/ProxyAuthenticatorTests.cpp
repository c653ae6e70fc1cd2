#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/Curl/LoginFixture.hpp>
#include <Support/System.hpp>

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

/// Exactly this proxy for http and https, until the end of the scope.
struct ProxyOfTheEnvironment {
  explicit ProxyOfTheEnvironment(const std::string& url)
      : http("http_proxy", url), https("https_proxy", url) {}
  const ScopedEnvironment http;
  const ScopedEnvironment https;
  const ScopedEnvironment exceptions{"no_proxy", std::nullopt};
  const ScopedEnvironment otherExceptions{"NO_PROXY", std::nullopt};
};

struct ProxyRow {
  const char* challenges;
  Method method;
};

TEST(ProxyLogin, IsAskedForAndShownToTheProxy) {
  for (const auto& row : std::vector<ProxyRow>{
           {"Basic realm=\"gate\"", Method::httpBasic},
           {"Digest realm=\"gate\", nonce=\"n\", qop=auth", Method::httpDigest}}) {
    SCOPED_TRACE(row.challenges);
    ScriptedServer proxy;
    proxy.setHandler([&](const ReceivedRequest& request) {
      if (shows(request, alice, row.challenges, "Proxy-Authorization")) {
        return Script().respond(200, {}, "through");
      }
      return Script().respond(407, {{"Proxy-Authenticate", row.challenges}}, "who?");
    });
    const ProxyOfTheEnvironment environment(proxy.url(""));
    RecordedSession session;
    answerAsAlice(session);
    const auto loaded = session.load("http://nonexistent.invalid/x?y");
    EXPECT_EQ(loaded.text(), "through");
    ASSERT_EQ(loaded.record.challenges.size(), 1u);
    const auto& space = loaded.record.challenges[0].protectionSpace;
    EXPECT_TRUE(space.isProxy);
    EXPECT_EQ(space.authenticationMethod, row.method);
    EXPECT_EQ(space.realm, "gate");
    EXPECT_EQ(space.host, "127.0.0.1");
    EXPECT_EQ(space.port, proxy.port());
    EXPECT_EQ(proxy.request(1).header("Authorization"), std::nullopt);
    // Remembered for any server behind the proxy.
    session.delegate().onTaskChallenge = nullptr;
    EXPECT_EQ(session.load("http://other.invalid/").text(), "through");
  }
}

TEST(ProxyLogin, ADeclinedChallengeIsTheAnswer) {
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest&) {
    return Script().respond(407, {{"Proxy-Authenticate", "Basic realm=gate"}}, "who?");
  });
  const ProxyOfTheEnvironment environment(proxy.url(""));
  RecordedSession session;
  const auto loaded = session.load("http://nonexistent.invalid/");
  EXPECT_EQ(loaded.code(), 0);
  EXPECT_EQ(loaded.status(), 407);
  EXPECT_EQ(loaded.text(), "who?");
}

TEST(ProxyLogin, IsNothingThatAServerWithoutProxyMayAskFor) {
  ScriptedServer server;
  ScriptedServer proxy;
  for (auto* each : {&server, &proxy}) {
    each->setHandler([](const ReceivedRequest& request) {
      if (shows(request, alice, "Basic", "Proxy-Authorization")) return Script().respond(200);
      return Script().respond(407, {{"Proxy-Authenticate", "Basic realm=gate"}}, "who?");
    });
  }
  auto configuration = URLSessionConfiguration::ephemeral();
  configuration.proxies = URLSessionProxies{proxy.url(""), "", {"127.0.0.1"}};
  RecordedSession session(configuration);
  answerAsAlice(session);
  EXPECT_EQ(session.load("http://nonexistent.invalid/").status(), 200);
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.status(), 407);
  EXPECT_EQ(loaded.text(), "who?");
  EXPECT_TRUE(loaded.record.challenges.empty());
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.request(0).header("Proxy-Authorization"), std::nullopt);
}

TEST(ProxyLogin, AndThatOfTheServerAreShownTogether) {
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest& request) {
    if (!shows(request, {"gate", "keeper"}, "Basic", "Proxy-Authorization")) {
      return Script().respond(407, {{"Proxy-Authenticate", "Basic realm=gate"}});
    }
    if (!shows(request, alice, "Basic")) {
      return Script().respond(401, {{"WWW-Authenticate", "Basic realm=here"}});
    }
    return Script().respond(200, {}, "welcome");
  });
  const ProxyOfTheEnvironment environment(proxy.url(""));
  RecordedSession session;
  session.delegate().onTaskChallenge = [](URLSessionTask&,
                                          const URLAuthenticationChallenge& challenge,
                                          const URLChallengeHandler& reply) {
    EXPECT_EQ(challenge.previousFailureCount, 0);
    const bool ofProxy = challenge.protectionSpace.isProxy;
    reply(Disposition::useCredential,
          ofProxy ? URLCredential("gate", "keeper") : URLCredential(alice.user, alice.password));
  };
  const auto loaded = session.load("http://nonexistent.invalid/");
  EXPECT_EQ(loaded.text(), "welcome");
  EXPECT_EQ(loaded.record.challenges.size(), 2u);
  EXPECT_EQ(proxy.requestCount(), 3u);
}

TEST(ProxyLogin, OfItsAddressIsShownAtOnceAndCountsAsAFailureWhenRefused) {
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest& request) {
    if (shows(request, alice, "Basic", "Proxy-Authorization")) return Script().respond(200);
    return Script().respond(407, {{"Proxy-Authenticate", "Basic realm=gate"}});
  });
  const auto port = std::to_string(proxy.port());
  const ProxyOfTheEnvironment environment("http://alice:wrong@127.0.0.1:" + port);
  RecordedSession session;
  answerAsAlice(session);
  const auto loaded = session.load("http://nonexistent.invalid/");
  EXPECT_EQ(loaded.status(), 200);
  EXPECT_TRUE(shows(proxy.request(0), {"alice", "wrong"}, "Basic", "Proxy-Authorization"));
  EXPECT_EQ(proxy.request(1).headerValues("Proxy-Authorization").size(), 1u);
  ASSERT_EQ(loaded.record.challenges.size(), 1u);
  EXPECT_EQ(loaded.record.challenges[0].previousFailureCount, 1);
}

TEST(ProxyLogin, GoesWithTheRequestForATunnelOnly) {
  for (const char* challenges : {"Basic realm=gate", "Digest realm=gate, nonce=n, qop=auth"}) {
    SCOPED_TRACE(challenges);
    ScriptedServer proxy;
    proxy.setHandler([&](const ReceivedRequest& request) {
      const bool known = shows(request, alice, challenges, "Proxy-Authorization");
      if (known) return Script().respond(502);
      return Script().respond(407, {{"Proxy-Authenticate", challenges}}, "who?");
    });
    const ProxyOfTheEnvironment environment(proxy.url(""));
    RecordedSession session;
    answerAsAlice(session);
    const auto loaded = session.load("https://nonexistent.invalid/secret");
    ASSERT_EQ(loaded.record.challenges.size(), 1u);
    const auto& challenge = loaded.record.challenges[0];
    EXPECT_TRUE(challenge.protectionSpace.isProxy);
    EXPECT_EQ(challenge.protectionSpace.realm, "gate");
    EXPECT_EQ(challenge.protectionSpace.port, proxy.port());
    const auto answer = std::dynamic_pointer_cast<const HTTPURLResponse>(challenge.failureResponse);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->statusCode(), 407);
    ASSERT_EQ(proxy.requestCount(), 2u);
    EXPECT_EQ(proxy.request(1).method, "CONNECT");
    EXPECT_TRUE(shows(proxy.request(1), alice, challenges, "Proxy-Authorization"));
    EXPECT_EQ(loaded.code(), URLError::httpProxyConnectionFailure);
    EXPECT_EQ(loaded.response, nullptr);
  }
}

TEST(ProxyLogin, WhatAProxySaysOfATunnelIsNoAnswer) {
  trustedAuthority();  // the handshake begins
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest&) {
    return Script().send("HTTP/1.1 200 Here you are\r\nX-Own: 1\r\n\r\n").close();
  });
  const ProxyOfTheEnvironment environment(proxy.url(""));
  RecordedSession session;
  const auto loaded = session.load("https://nonexistent.invalid/");
  EXPECT_EQ(loaded.code(), URLError::secureConnectionFailed);
  EXPECT_EQ(loaded.response, nullptr);
}

TEST(ProxyLogin, ADeclinedTunnelIsAFailure) {
  ScriptedServer proxy;
  proxy.setHandler([](const ReceivedRequest&) {
    return Script().respond(407, {{"Proxy-Authenticate", "Basic realm=gate"}}, "who?");
  });
  const ProxyOfTheEnvironment environment(proxy.url(""));
  RecordedSession session;
  const auto loaded = session.load("https://nonexistent.invalid/");
  EXPECT_EQ(loaded.code(), URLError::httpProxyConnectionFailure);
  EXPECT_EQ(loaded.response, nullptr);
  EXPECT_EQ(loaded.record.dataEvents, 0);
  EXPECT_EQ(loaded.record.challenges.size(), 1u);
}

}  // namespace
}  // namespace tarn::test
