// brixa-http as a binary: exit codes, outputs byte-identical to the served files (and to what
// curl writes for the same URLs, where curl can run), one kept-alive connection for several
// URLs, heads, authentication and proxies; and as a hostile server meets it: text for the
// terminal, time and speed limits, and an output file that holds only what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/brixa_http_program.h"
#include "support/peers/peer_suite.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brixa {
namespace {

using test::BrixaHttp;
using test::kRunTimeoutMs;
using test::PeerKind;

bool HaveCurl() {
#ifdef _WIN32
  return false;  // the test runs under Wine and cannot start a Linux curl
#else
  return test::RunProgram("/usr/bin/curl", {"--version"}, kRunTimeoutMs).exitCode == 0;
#endif
}

class BrixaHttpTool : public test::PeerSuite {
 protected:
  test::TempDir dir_;
};

TEST_F(BrixaHttpTool, OutputsMatchTheServedFilesAndCurl) {
  BRIXA_SUITE_PEER_OR_SKIP(nginx, PeerKind::Nginx);
  const bool curl = HaveCurl();
  const struct {
    std::vector<std::string> flags;
    const char* path;
    const char* document;
  } cases[] = {
      {{}, "/index.html", "index.html"},    {{}, "/big.bin", "big.bin"},
      {{}, "/chunked/big.bin", "big.bin"},  {{"-L"}, "/redirect", "index.html"},
      {{"--http1.0"}, "/k1.bin", "k1.bin"},
  };
  for (const auto& c : cases) {
    const std::string url = nginx->BaseUrl() + c.path;
    const std::string ours = dir_.Path("ours");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-o", ours, url});
    const auto run = BrixaHttp(args);
    ASSERT_EQ(run.exitCode, 0) << c.path << ": " << run.stdErr;
    const std::string bytes = test::ReadFileText(ours);
    EXPECT_TRUE(bytes == test::ReadFileText(nginx->DocPath(c.document))) << c.path;
    if (!curl) continue;
    const std::string theirs = dir_.Path("theirs");
    std::vector<std::string> curlArgs = c.flags;
    curlArgs.insert(curlArgs.end(), {"-s", "-o", theirs, url});
    ASSERT_EQ(test::RunProgram("/usr/bin/curl", curlArgs, kRunTimeoutMs).exitCode, 0);
    EXPECT_TRUE(bytes == test::ReadFileText(theirs)) << c.path << " differs from curl's output";
  }
}

TEST_F(BrixaHttpTool, SeveralUrlsShareOneConnectionAndOneOutput) {
  BRIXA_SUITE_PEER_OR_SKIP(nginx, PeerKind::Nginx);
  const std::string out = dir_.Path("all");
  const auto run =
      BrixaHttp({"-o", out, nginx->BaseUrl() + "/k1.bin", nginx->BaseUrl() + "/index.html?run=many",
                 nginx->BaseUrl() + "/chunked/k1.bin?run=many"});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_TRUE(test::ReadFileText(out) == test::ReadFileText(nginx->DocPath("k1.bin")) +
                                             test::ReadFileText(nginx->DocPath("index.html")) +
                                             test::ReadFileText(nginx->DocPath("k1.bin")));
  std::vector<std::string> ids;
  for (int i = 0; i < 150 && ids.size() < 2; ++i) {
    ids.clear();
    std::istringstream log(nginx->ReadFile("access.log"));
    for (std::string line; std::getline(log, line);) {
      if (line.find("run=many") != std::string::npos) ids.push_back(line.substr(0, line.find(' ')));
    }
    if (ids.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
}

TEST_F(BrixaHttpTool, HeadsGoToTheOutputWhenAskedFor) {
  BRIXA_SUITE_PEER_OR_SKIP(nginx, PeerKind::Nginx);
  const std::string page = test::ReadFileText(nginx->DocPath("index.html"));
  const auto head = BrixaHttp({"-I", nginx->BaseUrl() + "/index.html"});
  ASSERT_EQ(head.exitCode, 0) << head.stdErr;
  EXPECT_EQ(head.stdOut.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(head.stdOut.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(head.stdOut.substr(head.stdOut.size() - 4), "\r\n\r\n");
  const auto include = BrixaHttp({"-i", "-L", nginx->BaseUrl() + "/redirect"});
  ASSERT_EQ(include.exitCode, 0) << include.stdErr;
  EXPECT_EQ(include.stdOut.rfind("HTTP/1.1 200 OK\r\n", 0),
            0u);  // the redirect's head is not shown
  EXPECT_EQ(include.stdOut.substr(include.stdOut.size() - page.size()), page);
  const auto verbose =
      BrixaHttp({"-v", "--progress", "-o", dir_.Path("v"), nginx->BaseUrl() + "/big.bin"});
  ASSERT_EQ(verbose.exitCode, 0);
  EXPECT_NE(verbose.stdErr.find("> GET /big.bin HTTP/1.1"), std::string::npos);
  EXPECT_NE(verbose.stdErr.find("< HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(verbose.stdErr.find("100%"), std::string::npos);
}

TEST_F(BrixaHttpTool, CredentialsForServersAndProxies) {
  BRIXA_SUITE_PEER_OR_SKIP(apache, PeerKind::Apache);
  BRIXA_SUITE_PEER_OR_SKIP(nginx, PeerKind::Nginx);
  BRIXA_SUITE_PEER_OR_SKIP(proxy, PeerKind::SquidAuth);
  BRIXA_SUITE_PEER_OR_SKIP(ntlm, PeerKind::SquidNTLM);
  BRIXA_SUITE_PEER_OR_SKIP(ntlmClose, PeerKind::SquidNTLMClose);
  BRIXA_SUITE_PEER_OR_SKIP(digest, PeerKind::SquidDigest);
  const std::string page = test::ReadFileText(nginx->DocPath("index.html"));
  const auto via = [](const test::PeerProcess* p) {
    return "127.0.0.1:" + std::to_string(p->Port());
  };
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"-u", "alice:secret", apache->BaseUrl() + "/basic/secret.txt"}, 0, "basic secret\n"},
      {{"-u", "bob:secret", apache->BaseUrl() + "/digest/secret.txt"}, 0, "digest secret\n"},
      {{"-u", "bob:wrong", apache->BaseUrl() + "/digest/secret.txt"}, 22, ""},
      {{"-x", "http://alice:secret@127.0.0.1:" + std::to_string(proxy->Port()),
        nginx->BaseUrl() + "/index.html"},
       0,
       test::ReadFileText(nginx->DocPath("index.html"))},
      {{"-x", "127.0.0.1:" + std::to_string(proxy->Port()), nginx->BaseUrl() + "/index.html"},
       22,
       ""},
      // -U goes over the proxy URL's credentials; NTLM takes DOMAIN\user.
      {{"-x", "http://alice:wrong@" + via(proxy), "-U", "alice:secret",
        nginx->BaseUrl() + "/index.html"},
       0,
       page},
      {{"-x", via(proxy), "--proxy-user", "alice:wrong", nginx->BaseUrl() + "/index.html"}, 22, ""},
      {{"-x", via(ntlm), "-U", "CORP\\alice:secret", nginx->BaseUrl() + "/index.html"}, 0, page},
      {{"-x", via(ntlmClose), "-U", "CORP\\alice:secret", nginx->BaseUrl() + "/index.html"},
       0,
       page},
      {{"-x", via(ntlm), nginx->BaseUrl() + "/index.html"}, 22, ""},
      // A Digest proxy: the answer signs GET and the absolute URL.
      {{"-x", via(digest), "-U", "alice:secret", nginx->BaseUrl() + "/index.html"}, 0, page},
      {{"-x", via(digest), "-U", "alice:wrong", nginx->BaseUrl() + "/index.html"}, 22, ""},
  };
  for (const auto& c : cases) {
    const auto run = BrixaHttp(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.stdErr;
    EXPECT_EQ(run.stdOut, c.out) << c.args.back();
  }
}

// `-u DOMAIN\user:pass` answers a server's NTLM challenge: type 1, the type-2 challenge, type 3,
// all on one connection.
TEST_F(BrixaHttpTool, NtlmAnswersAServersChallengeOnOneConnection) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM "
      "TlRMTVNTUAACAAAAAAAAADAAAAAFggEAASNFZ4mrze8AAAAAAAAAAAAAAAAwAAAA\r\n"
      "Content-Length: 0\r\n\r\n";
  test::ScriptedServer server({
      test::Expect::LineBlock(),
      test::Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                 "WWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"),
      test::Expect::Until("Authorization: NTLM TlRMTVNTUAABAAAA"),
      test::Expect::LineBlock(),
      test::Send(challenge),
      test::Expect::Until("Authorization: NTLM TlRMTVNTUAADAAAA"),
      test::Expect::LineBlock(),
      test::Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nwelcome\n"),
  });
  const auto run = BrixaHttp({"-u", "Domain\\User:Password",
                              "http://127.0.0.1:" + std::to_string(server.Port()) + "/intranet"});
  EXPECT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_EQ(run.stdOut, "welcome\n");
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Failures(), "");
  EXPECT_EQ(server.Accepted(), 1u);
}

// `-L -u` to a server that redirects to another origin (Apache): Apache never sees the
// credentials and its 401 ends the run with 22, as with curl; --location-trusted lets them
// follow. Credentials in the URL answer the server's own challenge.
TEST_F(BrixaHttpTool, CredentialsStayWithTheirOrigin) {
  BRIXA_SUITE_PEER_OR_SKIP(apache, PeerKind::Apache);
  const std::string target = apache->BaseUrl() + "/basic/secret.txt";
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
  for (const bool trusted : {false, true}) {
    test::ScriptedServer origin({test::Expect::LineBlock(), test::Send(redirect)});
    std::vector<std::string> args = {"-L", "-u", "alice:secret"};
    if (trusted) args.push_back("--location-trusted");
    args.push_back("http://127.0.0.1:" + std::to_string(origin.Port()) + "/start");
    const auto run = BrixaHttp(args);
    EXPECT_EQ(run.exitCode, trusted ? 0 : 22) << run.stdErr;
    EXPECT_EQ(run.stdOut, trusted ? "basic secret\n" : "") << run.stdErr;
  }
  const auto inUrl = BrixaHttp(
      {"http://alice:secret@127.0.0.1:" + std::to_string(apache->Port()) + "/basic/secret.txt"});
  EXPECT_EQ(inUrl.exitCode, 0) << inUrl.stdErr;
  EXPECT_EQ(inUrl.stdOut, "basic secret\n");
  const auto badPort = BrixaHttp({"http://127.0.0.1:abc/"});
  EXPECT_EQ(badPort.exitCode, 3) << badPort.stdErr;
}

TEST_F(BrixaHttpTool, ExitCodesAndErrorText) {
  BRIXA_SUITE_PEER_OR_SKIP(nginx, PeerKind::Nginx);
  test::ScriptedServer silent({test::Expect::LineBlock(), test::Pause(3000)});
  test::ScriptedServer shortBody({test::Expect::LineBlock(),
                                  test::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"),
                                  test::Close()});
  const auto port = [](std::uint16_t p) { return "http://127.0.0.1:" + std::to_string(p) + "/"; };
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* stderrStart;
  } cases[] = {
      {{nginx->BaseUrl() + "/missing"}, 22, "EIdHTTPProtocolException: HTTP/1.1 404 Not Found"},
      {{port(1)},
       7,  // nothing listens on port 1 of loopback
       "EIdSocketError: Socket Error # 10061"},
      {{"--read-timeout", "300", port(silent.Port())}, 28, "EIdReadTimeout: Read timed out."},
      {{port(shortBody.Port())},
       18,
       "EIdHTTPIncompleteResponse: Connection closed before the response body was complete"},
      {{"-L", "--max-redirs", "3", nginx->BaseUrl() + "/loop"},
       47,
       "brixa-http: maximum redirects"},
      {{"--no-such-flag", nginx->BaseUrl()}, 2, "brixa-http: unknown option"},
      {{}, 2, "brixa-http: no URL given"},
      {{"-x", "no-port-here", nginx->BaseUrl()}, 2, "brixa-http: -x needs"},
      {{"ftp://127.0.0.1/"}, 1, "EIdUnsupportedProtocol: Protocol not supported"},
  };
  for (const auto& c : cases) {
    const auto run = BrixaHttp(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr.rfind(c.stderrStart, 0), 0u) << what << ": " << run.stdErr;
  }
  const auto help = BrixaHttp({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* flag : {"-I",
                           "-o FILE",
                           "-i",
                           "-L",
                           "--max-redirs",
                           "-H",
                           "-u USER:PASS",
                           "-x",
                           "--http1.0",
                           "--connect-timeout",
                           "--read-timeout",
                           "-v",
                           "--progress",
                           "--max-time",
                           "--speed-limit",
                           "--speed-time",
                           "--location-trusted",
                           "  3 ",
                           "  8 ",
                           "  18 ",
                           "  22 ",
                           "  23 ",
                           "  28 ",
                           "  52 ",
                           "  56 "}) {
    EXPECT_NE(help.stdOut.find(flag), std::string::npos) << flag;
  }
}

// A name that no lookup can carry off the machine: the top-level domain is reserved as never
// existing, and a 64-octet label does not fit a DNS query (labels end at 63), so the resolver
// refuses it locally instead of asking a name server.
TEST_F(BrixaHttpTool, UnresolvableHostIsHostNotFound) {
  const std::string host = std::string(64, 'h') + ".invalid";
  const auto run = BrixaHttp({"http://" + host + "/"});
  EXPECT_EQ(run.exitCode, 6) << run.stdErr;
  EXPECT_EQ(run.stdErr.rfind("EIdSocketError: Socket Error # 11001", 0), 0u) << run.stdErr;
  EXPECT_EQ(run.stdOut, "");
}

TEST_F(BrixaHttpTool, CustomHeadersReachTheServer) {
  test::ScriptedServer server(
      {test::Expect::LineBlock(), test::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  const auto run = BrixaHttp({"-H", "User-Agent: probe/1", "-H", "X-Trace: 42",
                              "http://127.0.0.1:" + std::to_string(server.Port()) + "/h"});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_EQ(run.stdOut, "ok");
  ASSERT_TRUE(server.WaitDone());
  const std::string head = server.Received(0);
  EXPECT_NE(head.find("User-Agent: probe/1\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Mozilla/3.0"), std::string::npos);
  EXPECT_NE(head.find("X-Trace: 42\r\n"), std::string::npos);
}

std::string UrlOf(const test::ScriptedServer& server, const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A body of `pieces` bytes sent one at a time, `gapMs` apart, under a head that announces
// them all.
test::Script Drip(int pieces, int gapMs) {
  test::Script script{
      test::Expect::LineBlock(),
      test::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces) + "\r\n\r\n")};
  for (int i = 0; i < pieces; ++i) {
    script.push_back(test::Send("x"));
    script.push_back(test::Pause(gapMs));
  }
  return script;
}

// Escape sequences in a reason phrase, in -v header lines and in a Location must not reach the
// terminal: a window title, a colour, a cursor move would each be the server's.
TEST_F(BrixaHttpTool, ServerTextReachesTheTerminalEscaped) {
  const std::string evil = "\x1b]2;owned\x07\x1b[2J\r\x08\x9b";
  test::ScriptedServer error(
      {test::Expect::LineBlock(), test::Send("HTTP/1.1 500 " + evil + "\r\nX-Evil: " + evil +
                                             "\r\nContent-Length: 0\r\n\r\n")});
  const auto run = BrixaHttp({"-v", UrlOf(error)});
  EXPECT_EQ(run.exitCode, 22) << run.stdErr;
  for (const char raw : {'\x1b', '\x07', '\x08', '\x9b'}) {
    EXPECT_EQ(run.stdErr.find(raw), std::string::npos) << static_cast<int>(raw);
  }
  // (The client itself reads header text as ASCII: the C1 byte arrives as "?".)
  const std::string shown = "\\x1B]2;owned\\x07\\x1B[2J\\x0D\\x08";
  EXPECT_NE(run.stdErr.find("< X-Evil: " + shown), std::string::npos) << run.stdErr;
  EXPECT_NE(run.stdErr.find("EIdHTTPProtocolException: HTTP/1.1 500 " + shown), std::string::npos)
      << run.stdErr;
}

// Only a final status of 400 or more fails (22); a 304 or a redirect that is not followed is
// the answer, with what body it has.
TEST_F(BrixaHttpTool, OnlyStatusesFrom400FailTheRun) {
  const struct {
    const char* reply;
    std::vector<std::string> flags;
    int exitCode;
    const char* out;
  } cases[] = {
      {"HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", {}, 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
       {},
       0,
       "moved"},
      {"HTTP/1.1 303 See Other\r\nContent-Length: 4\r\n\r\nnone", {"-L"}, 0, "none"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}, 0, "ok"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", {}, 22, ""},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", {}, 22, ""},
  };
  for (const auto& c : cases) {
    test::ScriptedServer server({test::Expect::LineBlock(), test::Send(c.reply)});
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-H", "If-None-Match: \"x\"", UrlOf(server)});
    const auto run = BrixaHttp(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.reply << run.stdErr;
    EXPECT_EQ(run.stdOut, c.out) << c.reply;
  }
}

// A body nobody reads (a redirect's under -L, a challenge's answered with -u, the page of an
// error under -f) is read only when it ends within 64 KiB; a longer one, or one that ends only
// with the close, costs its connection and the run goes on at once. Each server offers half a
// MiB (less than the library's error-text cap) on a connection it keeps open, and then waits
// for the client to leave: a client that reads on makes the server's wait run out, which shows
// among its failures.
TEST_F(BrixaHttpTool, UnwantedBodiesCostTheirConnectionNotAWait) {
  using test::Expect;
  const std::string piece(16 * 1024, 'x');
  const std::string chunk = "4000\r\n" + piece + "\r\n";
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /target\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string target = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget";
  auto endless = [](const std::string& head, const std::string& body) {
    return test::Script{Expect::LineBlock(), test::Send(head), test::Offer(body, 32),
                        Expect::Close()};
  };
  const test::Script fetch{Expect::LineBlock(), test::Send(target)};
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::string> flags;
    std::vector<test::Script> scripts;
    int exitCode;
    const char* out;
  } cases[] = {
    {"endless chunked redirect", {"-L"}, {endless(moved + chunked, chunk), fetch}, 0, "target"},
    {"redirect of endless chunk extensions", {"-L"},
     {endless(moved + chunked, "1;" + piece.substr(0, 8192) + "\r\nx\r\n"), fetch}, 0, "target"},
    {"redirect of a TiB", {"-L"},
     {endless(moved + "Content-Length: 1099511627776\r\n\r\n", piece), fetch}, 0, "target"},
    {"redirect until close", {"-L"}, {endless(moved + "\r\n", piece), fetch}, 0, "target"},
    {"small redirect, connection kept", {"-L"},
     {{Expect::LineBlock(), test::Send(moved + "Content-Length: 2\r\n\r\nok"), Expect::LineBlock(),
       test::Send(target)}}, 0, "target"},
    {"endless challenge", {"-u", "u:p"},
     {endless("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n" + chunked, chunk),
      {Expect::Until("Authorization: Basic dTpw"), Expect::LineBlock(), test::Send(target)}},
     0, "target"},
    {"endless error page", {"-f"}, {endless("HTTP/1.1 500 Oops\r\n" + chunked, chunk)}, 22, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    test::ScriptedServer server(c.scripts, {.stepTimeoutMs = 3000});
    std::vector<std::string> args = c.flags;
    args.push_back(UrlOf(server, "/start"));
    const auto run = BrixaHttp(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.stdErr;
    EXPECT_EQ(run.stdOut, c.out) << c.what;
    ASSERT_TRUE(server.WaitDone()) << c.what;
    EXPECT_EQ(server.Failures(), "") << c.what;
    EXPECT_EQ(server.Accepted(), c.scripts.size()) << c.what;
  }
}

TEST_F(BrixaHttpTool, ExitCodesForBrokenExchanges) {
  test::ScriptedServer silentClose({test::Expect::LineBlock(), test::Close()});
  test::ScriptedServer notHttp(
      {test::Expect::LineBlock(), test::Send("ICY 200 OK\x1b[2J\r\n\r\n")});
  test::ScriptedServer conflicting(
      {test::Expect::LineBlock(),
       test::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nokEVIL")});
  test::ScriptedServer badChunk(
      {test::Expect::LineBlock(),
       test::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nabc\r\n0\r\n\r\n")});
  test::ScriptedServer resetInBody({test::Expect::LineBlock(),
                                    test::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"),
                                    test::Pause(200), test::Reset()});
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* stderrStart;
  } cases[] = {
      {{UrlOf(silentClose)}, 52, "EIdConnClosedGracefully"},
      {{UrlOf(notHttp)},
       8,
       "EIdHTTPInvalidStatusLine: Invalid HTTP status line: ICY 200 OK\\x1B[2J"},
      {{UrlOf(conflicting)}, 56, "EIdHTTPConflictingContentLength"},
      {{UrlOf(badChunk)}, 56, "EIdHTTPInvalidChunkSize"},
      {{UrlOf(resetInBody)}, 56, "EIdSocketError: Socket Error # 10054"},
      {{"http://127.0.0.1:99999/"}, 3, ""},
  };
  for (const auto& c : cases) {
    const auto run = BrixaHttp(c.args);
#ifdef _WIN32
    // Wine's socket layer reports a reset that follows data as an orderly end: a short body.
    if (c.exitCode == 56 && run.exitCode == 18) continue;
#endif
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr.rfind(c.stderrStart, 0), 0u) << c.args.back() << ": " << run.stdErr;
  }
}

// -o is created or truncated only by an accepted body's first byte, and holds exactly the bytes
// that arrived: an error keeps an existing file, a cut body leaves what came (no pre-sizing).
TEST_F(BrixaHttpTool, OutputFileHoldsOnlyReceivedBytes) {
  const std::string file = dir_.Path("kept.bin");
  WriteFile(file, "precious");
  test::ScriptedServer notFound(
      {test::Expect::LineBlock(),
       test::Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")});
  auto run = BrixaHttp({"-o", file, "-i", UrlOf(notFound)});
  EXPECT_EQ(run.exitCode, 22) << run.stdErr;
  EXPECT_EQ(test::ReadFileText(file), "precious");

  test::ScriptedServer cut({test::Expect::LineBlock(),
                            test::Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123"),
                            test::Pause(100), test::Close()});
  run = BrixaHttp({"-o", file, UrlOf(cut)});
  EXPECT_EQ(run.exitCode, 18) << run.stdErr;
  EXPECT_EQ(test::ReadFileText(file), "0123");

  test::ScriptedServer empty(
      {test::Expect::LineBlock(), test::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  run = BrixaHttp({"-o", file, UrlOf(empty)});
  EXPECT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_EQ(test::ReadFileText(file), "");
}

#ifndef _WIN32
TEST_F(BrixaHttpTool, OutputToDevicesAndPipes) {
  const std::string body(100000, 'b');
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  test::ScriptedServer devNull({test::Expect::LineBlock(), test::Send(reply)});
  auto run = BrixaHttp({"-o", "/dev/null", UrlOf(devNull)});
  EXPECT_EQ(run.exitCode, 0) << run.stdErr;

  test::ScriptedServer devStdout({test::Expect::LineBlock(), test::Send(reply)});
  run = BrixaHttp({"-o", "/dev/stdout", UrlOf(devStdout)});
  EXPECT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_TRUE(run.stdOut == body);

  const std::string fifo = dir_.Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    piped = all.str();
  });
  test::ScriptedServer toPipe({test::Expect::LineBlock(), test::Send(reply)});
  run = BrixaHttp({"-o", fifo, UrlOf(toPipe)});
  // Releases a reader still waiting for a writer that never came.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  reader.join();
  EXPECT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_TRUE(piped == body);
}
#endif

// A server that answers slowly, or not at all, cannot hold a run past --max-time or below
// --speed-limit for longer than --speed-time.
TEST_F(BrixaHttpTool, TimeAndSpeedLimitsEndSlowTransfers) {
  test::ScriptedServer silent({test::Expect::LineBlock(), test::Pause(3000)});
  test::ScriptedServer drip(Drip(30, 250));
  test::ScriptedServer slow(Drip(30, 250));
  const struct {
    std::vector<std::string> args;
    const char* stderrStart;
  } cases[] = {
      {{"--max-time", "0.5", UrlOf(silent)}, "EOperationTimeout: Operation timed out after"},
      {{"-m", "1", "-o", dir_.Path("drip"), UrlOf(drip)},
       "EOperationTimeout: Operation timed out after"},
      {{"--speed-limit", "100", "--speed-time", "1", UrlOf(slow)},
       "EOperationTooSlow: Operation too slow. Less than 100 bytes/sec transferred the last 1 "
       "seconds"},
  };
  for (const auto& c : cases) {
    const auto run = BrixaHttp(c.args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 28) << c.args.back() << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr.rfind(c.stderrStart, 0), 0u) << c.args.back() << ": " << run.stdErr;
  }
  // What arrived before the limit is kept, and no more than that.
  const std::string dripped = test::ReadFileText(dir_.Path("drip"));
  EXPECT_GT(dripped.size(), 0u);
  EXPECT_LT(dripped.size(), 30u);
  EXPECT_EQ(dripped, std::string(dripped.size(), 'x'));
}

// The meter is redrawn at most about ten times a second however many pieces arrive, and shows
// the percentage, the bytes, the rate and the time left.
TEST_F(BrixaHttpTool, ProgressMeterRedrawsAtMostTenTimesASecond) {
  test::ScriptedServer drip(Drip(150, 10));
  const auto started = std::chrono::steady_clock::now();
  const auto run = BrixaHttp({"--progress", "-o", dir_.Path("meter"), UrlOf(drip)});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  const auto redraws = std::count(run.stdErr.begin(), run.stdErr.end(), '\r');
  EXPECT_GE(redraws, 2);
  EXPECT_LE(redraws, static_cast<long>(seconds * 10) + 3) << seconds << " s";
  EXPECT_NE(run.stdErr.find("100%  150 B of 150 B"), std::string::npos) << run.stdErr;
  EXPECT_NE(run.stdErr.find("/s"), std::string::npos);
  EXPECT_NE(run.stdErr.find(" left"), std::string::npos) << run.stdErr;
}

// python's http.server answers HTTP/1.0 and closes after every response: a run of several URLs
// must open a new connection for each, every time.
TEST_F(BrixaHttpTool, PythonHttpServerServesThreeUrlsInEveryRun) {
  BRIXA_SUITE_PEER_OR_SKIP(python, PeerKind::PyHttp);
  const std::string expected = test::ReadFileText(python->DocPath("index.html")) +
                               test::ReadFileText(python->DocPath("k1.bin")) +
                               test::ReadFileText(python->DocPath("a/index.html"));
  const std::string out = dir_.Path("three");
  for (int run = 0; run < 50; ++run) {
    const auto result =
        BrixaHttp({"-o", out, python->BaseUrl() + "/index.html", python->BaseUrl() + "/k1.bin",
                   python->BaseUrl() + "/a/index.html"});
    ASSERT_EQ(result.exitCode, 0) << "run " << run << ": " << result.stdErr;
    ASSERT_TRUE(test::ReadFileText(out) == expected) << "run " << run;
  }
}

// A proxy's answer to CONNECT ends the run after that one CONNECT, -L and --max-redirs
// notwithstanding: a 2xx opens the tunnel (here the TLS handshake then fails, 35); anything
// else is the proxy refusing the tunnel (56, as with curl). A challenge that keeps coming is
// answered three times (the client's MaxAuthRetries).
TEST_F(BrixaHttpTool, AProxysAnswerToConnectEndsTheRunAfterOneConnect) {
  const std::string challenge =
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n";
  const struct {
    std::string answer;
    int exitCode;
    int connects;
  } cases[] = {
      {"HTTP/1.1 201 Created\r\n\r\n", 35, 1},
      {"HTTP/1.1 204 No Content\r\n\r\n", 35, 1},
      {"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n", 56, 1},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 56, 1},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 56, 1},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 56, 1},
      {challenge, 56, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Where a tunnel would carry the TLS server's hello, HTTP text; every further CONNECT gets
    // the same answer.
    test::Script script;
    for (int i = 0; i < 6; ++i) {
      script.push_back(test::Expect::LineBlock());
      script.push_back(test::Send(c.answer));
    }
    if (c.exitCode == 35) {
      script = {test::Expect::LineBlock(), test::Send(c.answer), test::Expect::Bytes(3),
                test::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")};
    }
    test::ScriptedServer proxy(script, {.stepTimeoutMs = 1000});
    const auto run =
        BrixaHttp({"-L", "--max-redirs", "50", "-U", "alice:secret", "-x",
                   "http://127.0.0.1:" + std::to_string(proxy.Port()), "https://localhost:8443/"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.stdErr;
    ASSERT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Accepted(), 1u);
    const std::string received = proxy.Received(0);
    int connects = 0;
    for (auto at = received.find("CONNECT localhost:8443 "); at != std::string::npos;
         at = received.find("CONNECT localhost:8443 ", at + 1)) {
      ++connects;
    }
    EXPECT_EQ(connects, c.connects);
  }
}

}  // namespace
}  // namespace brixa
