// The proxy a URL goes through: reading proxy settings and matching both conventions' bypass
// lists. The updater through real proxies is tested end to end (tests/e2e/updater_test.cpp).
#include "update/net/proxy_route.h"

#include <gtest/gtest.h>

#include <map>

#include "http/client/http.h"

namespace brixa {
namespace {

TEST(ProxyRouteTest, ProxySettingsAreParsedWithDecodedCredentials) {
  const struct {
    const char* text;
    bool ok;
    TProxyEndpoint expected;
  } cases[] = {
      {"proxy:3128", true, {"proxy", 3128, "", ""}},
      {"http://proxy:3128/", true, {"proxy", 3128, "", ""}},
      {"HTTP://proxy", true, {"proxy", 1080, "", ""}},
      {"http://alice:s%3Acr%40t@proxy:8080", true, {"proxy", 8080, "alice", "s:cr@t"}},
      {"http://DOM%5Calice:pw@proxy:8080", true, {"proxy", 8080, "DOM\\alice", "pw"}},
      {"http://a@b:c@proxy:1", true, {"proxy", 1, "a@b", "c"}},  // the last '@' ends them
      {"http://alice@proxy:1", true, {"proxy", 1, "alice", ""}},
      {"http://al%ice:%zz@proxy:1", true, {"proxy", 1, "al%ice", "%zz"}},
      {"[::1]:3128", true, {"::1", 3128, "", ""}},
      {"http://[fe80::1]", true, {"fe80::1", 1080, "", ""}},
      {"127.0.0.1:3128", true, {"127.0.0.1", 3128, "", ""}},
      {"socks5://proxy:1080", false, {}},
      {"https://proxy:443", false, {}},
      {"proxy:0", false, {}},
      {"proxy:65536", false, {}},
      {"proxy:", false, {}},
      {"proxy:12ab", false, {}},
      {"http://", false, {}},
      {"proxy:1/path", false, {}},
      {"pro xy:1", false, {}},
      {"proxy\r\n:1", false, {}},
      {"[::1", false, {}},
      {"[::1]x", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TProxyParse parse = ParseProxySetting(c.text, 1080);
    ASSERT_EQ(parse.Endpoint.has_value(), c.ok) << parse.Error;
    if (c.ok) {
      EXPECT_EQ(*parse.Endpoint, c.expected);
    } else {
      EXPECT_FALSE(parse.Error.empty());
    }
  }
}

TEST(ProxyRouteTest, NoProxyMatchesAsCurlDoes) {
  const struct {
    const char* list;
    const char* host;
    int port;
    bool bypassed;
  } cases[] = {
      {"", "example.com", 80, false},
      {"*", "anything.example", 80, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "www.example.com", 80, true},
      {".example.com", "www.example.com", 80, true},
      {".example.com", "example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {"example.com", "example.com.evil", 80, false},
      {"EXAMPLE.com", "www.Example.COM.", 80, true},  // case and a trailing dot
      {"www.example.com", "example.com", 80, false},
      {"a.test, example.com", "x.example.com", 80, true},
      {"a.test,,b.test", "b.test", 80, true},
      {"a.test b.test", "b.test", 80, true},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1", "127.0.0.2", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"10.0.0.0/33", "10.0.0.1", 80, false},
      {"0.0.0.1", "1", 80, false},  // a name, not the numeric form of an address
      {"::1", "::1", 80, true},
      {"[::1]", "::1", 80, true},
      {"fe80::/16", "fe80::abcd", 80, true},
      {"fe80::/16", "fe81::1", 80, false},
      {"127.0.0.1", "::ffff:127.0.0.1", 80, false},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"[::1]:8471", "::1", 8471, true},
      {"127.0.0.1:8471", "127.0.0.1", 80, false},
      {"1.2.3", "1.2.3", 80, true},                     // not an address: compared as a name
      {"*.example.com", "www.example.com", 80, false},  // no wildcards in no_proxy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(BypassesProxy(c.list, pcEnvironment, "http", c.host, c.port), c.bypassed);
  }
}

TEST(ProxyRouteTest, InternetSettingsBypassListMatchesAsWindowsDoes) {
  const struct {
    const char* list;
    const char* protocol;
    const char* host;
    int port;
    bool bypassed;
  } cases[] = {
      {"", "http", "example.com", 80, false},
      {"<local>", "http", "intranet", 80, true},
      {"<local>", "http", "intranet.corp", 80, false},
      {"<LOCAL>", "http", "fileserver", 80, true},
      {"*.example.com", "http", "www.example.com", 80, true},
      {"*.example.com", "http", "example.com", 80, false},
      {"*example.com", "http", "example.com", 80, true},
      {"10.*", "http", "10.1.2.3", 80, true},
      {"192.168.*.1", "http", "192.168.7.1", 80, true},
      {"192.168.*.1", "http", "192.168.7.2", 80, false},
      {"a.test;b.test", "http", "B.TEST", 80, true},
      {"a.test b.test", "http", "b.test", 80, true},
      {"a.test; *.corp ;", "http", "x.corp", 80, true},
      {"web*", "http", "webserver.corp", 80, true},
      {"https://secure.test", "https", "secure.test", 443, true},
      {"https://secure.test", "http", "secure.test", 80, false},
      {"host.test:8080", "http", "host.test", 8080, true},
      {"host.test:8080", "http", "host.test", 80, false},
      {"**a*", "http", "xxabca", 80, true},
      {"a*b*c", "http", "aXbYd", 80, false},
      // Loopback goes direct unless the list turns that off.
      {"", "http", "localhost", 80, true},
      {"", "http", "127.0.0.1", 8471, true},
      {"", "http", "127.8.9.1", 80, true},
      {"", "http", "::1", 80, true},
      {"<-loopback>", "http", "127.0.0.1", 8471, false},
      {"<-loopback>;<local>", "http", "localhost", 80, true},
      {"<-loopback>;127.0.0.1", "http", "127.0.0.1", 80, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.protocol + "://" + c.host);
    EXPECT_EQ(BypassesProxy(c.list, pcInternetSettings, c.protocol, c.host, c.port), c.bypassed);
  }
}

TEST(ProxyRouteTest, EachUrlGoesThroughTheProxyOfItsProtocolUnlessBypassed) {
  TSystemProxySettings settings;
  settings.HttpProxy = "http://u:p@plain:3128";
  settings.HttpsProxy = "secure:3129";
  settings.HttpProxySource = "http_proxy";
  settings.HttpsProxySource = "https_proxy";
  settings.Bypass = "direct.test,127.0.0.1:8471";
  const TProxyRoute route(settings);
  EXPECT_FALSE(route.Empty());
  EXPECT_TRUE(route.Problems().empty());
  const struct {
    const char* url;
    const char* proxyHost;  // nullptr: direct
    int proxyPort;
  } cases[] = {
      {"http://example.com/brixakit/version.ini", "plain", 3128},
      {"https://example.com/x", "secure", 3129},
      {"http://www.direct.test/x", nullptr, 0},
      {"http://127.0.0.1:8471/x", nullptr, 0},
      {"http://127.0.0.1:8472/x", "plain", 3128},
      {"https://127.0.0.1:8471/x", nullptr, 0},  // host and port, whatever the protocol
      {"https://127.0.0.1/x", "secure", 3129},
      {"ftp://example.com/x", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto proxy = route.ProxyFor(std::string(c.url));
    ASSERT_EQ(proxy.has_value(), c.proxyHost != nullptr);
    if (!proxy) continue;
    EXPECT_EQ(proxy->Host, c.proxyHost);
    EXPECT_EQ(proxy->Port, c.proxyPort);
  }
  EXPECT_EQ(route.ProxyFor(std::string("http://a.test/"))->Username, "u");
  EXPECT_EQ(route.ProxyFor(std::string("https://a.test/"))->Username, "");
  EXPECT_TRUE(TProxyRoute().Empty());
  EXPECT_FALSE(TProxyRoute().ProxyFor(std::string("http://a.test/")).has_value());
}

// A setting that cannot be used fails the URLs it applies to, never sends them around the
// proxy, and names itself without the password.
TEST(ProxyRouteTest, UnusableSettingsFailTheirUrlsOnly) {
  TSystemProxySettings settings;
  settings.HttpProxy = "socks5h://alice:topsecret@proxy:1080";
  settings.HttpProxySource = "http_proxy";
  settings.HttpsProxy = "secure:3129";
  settings.HttpsProxySource = "https_proxy";
  settings.Bypass = "inside.test";
  const TProxyRoute route(settings);
  ASSERT_EQ(route.Problems().size(), 1u);
  EXPECT_NE(route.Problems()[0].find("http_proxy="), std::string::npos);
  EXPECT_NE(route.Problems()[0].find("socks5h"), std::string::npos);
  EXPECT_EQ(route.Problems()[0].find("topsecret"), std::string::npos) << route.Problems()[0];
  try {
    (void)route.ProxyFor(std::string("http://example.com/"));
    ADD_FAILURE() << "an unusable proxy setting let the URL go direct";
  } catch (const EProxySettingError& e) {
    EXPECT_EQ(std::string(e.Message()).find("topsecret"), std::string::npos);
  }
  EXPECT_FALSE(route.ProxyFor(std::string("http://inside.test/")).has_value());
  EXPECT_EQ(route.ProxyFor(std::string("https://example.com/"))->Host, "secure");

  TSystemProxySettings windows = ProxySettingsFromInternetSettings("proxy", "");
  const TProxyRoute defaults(windows);
  EXPECT_EQ(defaults.ProxyFor(std::string("http://example.com/"))->Port, 80);
}

// An automatic configuration decides each URL's route: DIRECT only where it says so, a list's
// proxies in order while they refuse connections, and the manual setting when the script cannot
// answer (never a silent bypass of a configured proxy).
TEST(ProxyRouteTest, AutomaticConfigurationRoutesEachUrl) {
  TSystemProxySettings settings = ProxySettingsFromInternetSettings("manual:8080", "");
  settings.AutoConfigUrl = "http://wpad.test/proxy.pac";
  const std::map<std::string, std::string> script = {
      {"http://direct.test/", "DIRECT"},
      {"http://one.test/", "PROXY one:3128"},
      {"http://list.test/", "PROXY down:1; PROXY up:2; DIRECT"},
      {"http://all-down.test/", "PROXY down:1; PROXY down:2"},
      {"http://then-direct.test/", "PROXY down:1; DIRECT"},
      {"https://socks.test/", "SOCKS s:1080"},
  };
  std::vector<std::string> asked;
  const TProxyRoute route(
      settings,
      [&](const std::string& url) {
        asked.push_back(url);
        TAutoProxyAnswer answer;
        if (url == "http://unconfigured.test/") {
          answer.NothingDiscovered = true;
          return answer;
        }
        const auto found = script.find(url);
        if (found == script.end()) {
          answer.Error = "proxy configuration script: error 12167";
          return answer;
        }
        answer.Answered = true;
        answer.Route = ParseProxyList(found->second);
        if (answer.Route.empty()) answer.Route.push_back({true, {}});
        return answer;
      },
      [](const TProxyEndpoint& proxy) { return proxy.Host != "down"; });
  const auto hostOf = [&](const std::string& url) {
    const auto proxy = route.ProxyFor(url);
    return proxy ? proxy->Host + ":" + std::to_string(proxy->Port) : std::string("DIRECT");
  };
  EXPECT_FALSE(route.Empty());
  EXPECT_EQ(hostOf("http://direct.test/"), "DIRECT");
  EXPECT_EQ(hostOf("http://one.test/"), "one:3128");
  EXPECT_EQ(hostOf("http://list.test/"), "up:2");
  EXPECT_EQ(hostOf("http://all-down.test/"), "down:2");
  EXPECT_EQ(hostOf("http://then-direct.test/"), "DIRECT");
  EXPECT_EQ(hostOf("https://socks.test/"), "DIRECT");  // nothing usable: the script's own DIRECT
  // A script that cannot answer is reported; a network without any configuration to discover
  // is the usual case and is not.
  testing::internal::CaptureStderr();
  EXPECT_EQ(hostOf("http://unreachable-script.test/"), "manual:8080");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error 12167"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hostOf("http://unconfigured.test/"), "manual:8080");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A redirect's target is asked about by its origin.
  EXPECT_EQ(route.ProxyFor("http", "one.test", 80)->Host, "manual");
  EXPECT_EQ(asked.back(), "http://one.test:80/");

  // Without a script or discovery the resolver is never asked.
  asked.clear();
  const TProxyRoute manual(
      ProxySettingsFromInternetSettings("manual:8080", ""),
      [&](const std::string& url) {
        asked.push_back(url);
        return TAutoProxyAnswer{};
      },
      nullptr);
  EXPECT_EQ(manual.ProxyFor(std::string("http://one.test/"))->Host, "manual");
  EXPECT_TRUE(asked.empty());
}

// Which automatic configuration the settings ask, where the URL then goes, and which logon that
// proxy may have, also when a redirect leads there: the configured script instead of discovery
// (never discovery after it fails), and to a proxy discovery found the logon by Kerberos only.
TEST(ProxyRouteTest, SourceOfEachProxyDecidesTheLogonItMayHave) {
  // clang-format off
  const struct {
    const char* what;
    bool manual;
    const char* script;     // its answer ("fails"); nullptr: none configured
    const char* discovery;  // its answer ("fails", "nothing" found); nullptr: off
    const char* asked;
    const char* route;
    TProxyLogon logon;
  } rows[] = {
      {"nothing set",                false, nullptr,              nullptr,           "",          "DIRECT",      plNone},
      {"manual only",                true,  nullptr,              nullptr,           "",          "manual:8080", plNegotiateAndNtlm},
      {"script only",                false, "PROXY script:3128",  nullptr,           "script",    "script:3128", plNegotiateAndNtlm},
      {"script says DIRECT",         true,  "DIRECT",             nullptr,           "script",    "DIRECT",      plNone},
      {"discovery only",             false, nullptr,              "PROXY wpad:3128", "discovery", "wpad:3128",   plKerberosOnly},
      {"nothing discovered",         false, nullptr,              "nothing",         "discovery", "DIRECT",      plNone},
      {"script and discovery",       false, "PROXY script:3128",  "PROXY wpad:3128", "script",    "script:3128", plNegotiateAndNtlm},
      {"script fails, discovery on", false, "fails",              "PROXY wpad:3128", "script",    "DIRECT",      plNone},
      {"script fails, manual",       true,  "fails",              "PROXY wpad:3128", "script",    "manual:8080", plNegotiateAndNtlm},
      {"manual and discovery",       true,  nullptr,              "PROXY wpad:3128", "discovery", "wpad:3128",   plKerberosOnly},
      {"manual, nothing discovered", true,  nullptr,              "nothing",         "discovery", "manual:8080", plNegotiateAndNtlm},
      {"manual, discovery fails",    true,  nullptr,              "fails",           "discovery", "manual:8080", plNegotiateAndNtlm},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TSystemProxySettings settings =
        ProxySettingsFromInternetSettings(row.manual ? "manual:8080" : "", "");
    if (row.script != nullptr) settings.AutoConfigUrl = "http://config.test/proxy.pac";
    settings.AutoDetect = row.discovery != nullptr;
    std::string asked;
    const auto ask = [&](TProxySource source, const std::string&) {
      asked += source == psScript ? "script" : "discovery";
      const std::string given = source == psScript ? row.script : row.discovery;
      TAutoProxyAnswer answer;
      answer.NothingDiscovered = given == "nothing";
      answer.Answered = given != "fails" && !answer.NothingDiscovered;
      if (answer.Answered) answer.Route = ParseProxyList(given);
      return answer;
    };
    const TProxyRoute route(
        settings, [&](const std::string& url) { return AskAutoProxy(settings, url, ask); },
        nullptr);
    const std::string url = "http://updates.test/brixakit/version.ini";
    TIdHTTP http;
    testing::internal::CaptureStderr();
    RouteThroughProxy(http, route, url);
    EXPECT_EQ(asked, row.asked);
    if (http.OnRedirect) {  // the same URL again, as a redirect from a proxy allowed everything
      http.SetLogonForProxy(true);
      http.SetLogonForProxyKerberosOnly(false);
      std::string dest = url;
      std::string method = "GET";
      std::int32_t count = 1;
      bool handled = true;
      http.OnRedirect(&http, dest, count, handled, method);
    }
    (void)testing::internal::GetCapturedStderr();
    const TIdProxyConnectionInfo& proxy = http.ProxyParams();
    EXPECT_EQ(proxy.ProxyServer().empty()
                  ? "DIRECT"
                  : proxy.ProxyServer() + ":" + std::to_string(proxy.ProxyPort()),
              row.route);
    EXPECT_EQ(http.LogonForProxy(), row.logon != plNone);
    EXPECT_EQ(http.LogonForProxyKerberosOnly(), row.logon == plKerberosOnly);
  }
}

}  // namespace
}  // namespace brixa
