// brixa-http as a binary: exit codes, outputs byte-identical to the served files (and to what
// curl writes for the same URLs, where curl can run), one kept-alive connection for several
// URLs, heads, authentication and proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peer_process.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using test::PeerKind;
using test::PeerProcess;

constexpr int kRunTimeoutMs = 30000;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

test::ProgramResult BrixaHttp(const std::vector<std::string>& args) {
  return test::RunProgram(
      test::BuildTreePath("tools/brixa_http/brixa-http" + test::ExecutableSuffix()), args,
      kRunTimeoutMs);
}

bool HaveCurl() {
#ifdef _WIN32
  return false;  // the test runs under Wine and cannot start a Linux curl
#else
  return test::RunProgram("/usr/bin/curl", {"--version"}, kRunTimeoutMs).exitCode == 0;
#endif
}

class BrixaHttpTool : public ::testing::Test {
 protected:
  static PeerProcess* Peer(PeerKind kind, std::string& whyNot) {
    const int i = static_cast<int>(kind);
    if (!peers_[i] && whyNot_[i].empty()) peers_[i] = PeerProcess::Start(kind, whyNot_[i]);
    whyNot = whyNot_[i];
    return peers_[i].get();
  }
  static void TearDownTestSuite() {
    for (auto& p : peers_) p.reset();
  }
  test::TempDir dir_;

 private:
  static inline std::unique_ptr<PeerProcess> peers_[4];
  static inline std::string whyNot_[4];
};

#define PEER_OR_SKIP(var, kind)               \
  std::string var##WhyNot;                    \
  PeerProcess* var = Peer(kind, var##WhyNot); \
  if (var == nullptr) GTEST_SKIP() << var##WhyNot

TEST_F(BrixaHttpTool, OutputsMatchTheServedFilesAndCurl) {
  PEER_OR_SKIP(nginx, PeerKind::Nginx);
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
    const std::string bytes = Slurp(ours);
    EXPECT_TRUE(bytes == Slurp(nginx->DocPath(c.document))) << c.path;
    if (!curl) continue;
    const std::string theirs = dir_.Path("theirs");
    std::vector<std::string> curlArgs = c.flags;
    curlArgs.insert(curlArgs.end(), {"-s", "-o", theirs, url});
    ASSERT_EQ(test::RunProgram("/usr/bin/curl", curlArgs, kRunTimeoutMs).exitCode, 0);
    EXPECT_TRUE(bytes == Slurp(theirs)) << c.path << " differs from curl's output";
  }
}

TEST_F(BrixaHttpTool, SeveralUrlsShareOneConnectionAndOneOutput) {
  PEER_OR_SKIP(nginx, PeerKind::Nginx);
  const std::string out = dir_.Path("all");
  const auto run =
      BrixaHttp({"-o", out, nginx->BaseUrl() + "/k1.bin", nginx->BaseUrl() + "/index.html?run=many",
                 nginx->BaseUrl() + "/chunked/k1.bin?run=many"});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_TRUE(Slurp(out) == Slurp(nginx->DocPath("k1.bin")) + Slurp(nginx->DocPath("index.html")) +
                                Slurp(nginx->DocPath("k1.bin")));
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
  PEER_OR_SKIP(nginx, PeerKind::Nginx);
  const std::string page = Slurp(nginx->DocPath("index.html"));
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
  PEER_OR_SKIP(apache, PeerKind::Apache);
  PEER_OR_SKIP(nginx, PeerKind::Nginx);
  PEER_OR_SKIP(proxy, PeerKind::SquidAuth);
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
       Slurp(nginx->DocPath("index.html"))},
      {{"-x", "127.0.0.1:" + std::to_string(proxy->Port()), nginx->BaseUrl() + "/index.html"},
       22,
       ""},
  };
  for (const auto& c : cases) {
    const auto run = BrixaHttp(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.stdErr;
    EXPECT_EQ(run.stdOut, c.out) << c.args.back();
  }
}

TEST_F(BrixaHttpTool, ExitCodesAndErrorText) {
  PEER_OR_SKIP(nginx, PeerKind::Nginx);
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
      {{port(shortBody.Port())}, 18, "EIdConnClosedGracefully: Connection Closed Gracefully."},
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
  for (const char* flag :
       {"-I", "-o FILE", "-i", "-L", "--max-redirs", "-H", "-u USER:PASS", "-x", "--http1.0",
        "--connect-timeout", "--read-timeout", "-v", "--progress", "18", "22", "28"}) {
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

}  // namespace
}  // namespace brixa
