// The header records: defaults, the fixed order of written lines, reading lengths, ranges and
// expiry, reset and copy per pair of kinds, and written fields read back for every row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "http/auth/auth_basic.h"
#include "http/auth/auth_digest.h"
#include "http/message/proxy_connection_info.h"
#include "http/message/request_header_info.h"
#include "http/message/response_header_info.h"
#include "runtime/text/text.h"
#include "runtime/time/internet_date.h"
#include "support/scoped_zone.h"

namespace brixa {
namespace {

using Lines = std::vector<std::string>;

const TDateTime kNow = EncodeDateTime(2030, 7, 1, 8, 0, 0);

using test::ScopedZone;

TEST(HeaderRecordsTest, FreshRecordsStartWithTheirDefaults) {
  TIdRequestHeaderInfo request;
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_FALSE(request.LengthKnown());
  EXPECT_EQ(request.HeaderLines().BreakColumn(), 1024);
  EXPECT_EQ(request.CustomHeaders().BreakColumn(), 78);
  request.WriteFields();
  EXPECT_EQ(
      request.HeaderLines().Lines(),
      (Lines{"Accept: text/html, */*", "User-Agent: Mozilla/3.0 (compatible; Brixa Library)"}));

  TIdResponseHeaderInfo response;
  EXPECT_EQ(response.ContentType(), "text/html");
  EXPECT_EQ(response.ContentLength(), -1);
  response.WriteFields();
  EXPECT_EQ(response.HeaderLines().Lines(), (Lines{"Content-Type: text/html"}));
}

TEST(HeaderRecordsTest, RequestLinesAreNeverFoldedHoweverLong) {
  TIdRequestHeaderInfo request;
  const std::string referer = "http://example.org/" + std::string(2000, 'r') + "?a=b, c=d";
  const std::string token = "Bearer " + std::string(300, 't');
  request.SetReferer(referer);
  request.CustomHeaders().SetHeaderValue("X-Token", token);
  request.WriteFields();
  for (const std::string& line : request.HeaderLines().Lines()) {
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.front(), ' ') << "a continuation line was written";
  }
  EXPECT_EQ(request.HeaderLines().HeaderValue("Referer"), referer);
  EXPECT_EQ(request.HeaderLines().HeaderValue("X-Token"), token);
}

TEST(HeaderRecordsTest, EntityAndRequestFieldsAreWrittenInTheirFixedOrder) {
  const ScopedZone zone("JST-9");
  TIdRequestHeaderInfo request;
  request.SetConnection("keep-alive");
  request.SetContentVersion("1");
  request.SetContentDisposition("inline");
  request.SetContentEncoding("gzip");
  request.SetContentLanguage("en");
  request.SetContentType("text/plain");
  request.SetContentLength(0);
  request.SetCacheControl("no-cache");
  request.SetDate(EncodeDateTime(1994, 11, 6, 8, 49, 37));
  request.SetETag("\"e\"");
  request.SetExpires(EncodeDateTime(2009, 1, 1, 0, 0, 0));
  request.SetPragma("no-cache");
  request.SetProxyConnection("keep-alive");
  request.SetHost("h:8080");
  request.SetAcceptCharSet("utf-8");
  request.SetAcceptEncoding("identity");
  request.SetAcceptLanguage("de");
  request.SetFrom("me@h");
  request.SetReferer("http://r/");
  request.SetRange("0-499");
  request.SetIfRange("\"v1\"");
  request.SetLastModified(EncodeDateTime(2008, 1, 15, 10, 0, 0));
  request.WriteFields();
  // Dates are local time in the record and GMT on the wire.
  const auto gmt = [](TDateTime local) { return FormatHttpDate(local - LocalOffsetFromUTC()); };
  EXPECT_EQ(request.HeaderLines().Lines(),
            (Lines{"Connection: keep-alive",
                   "Content-Version: 1",
                   "Content-Disposition: inline",
                   "Content-Encoding: gzip",
                   "Content-Language: en",
                   "Content-Type: text/plain",
                   "Content-Length: 0",
                   "Cache-control: no-cache",
                   "Date: " + gmt(request.Date()),
                   "ETag: \"e\"",
                   "Expires: " + gmt(request.Expires()),
                   "Pragma: no-cache",
                   "Proxy-Connection: keep-alive",
                   "Host: h:8080",
                   "Accept: text/html, */*",
                   "Accept-Charset: utf-8",
                   "Accept-Encoding: identity",
                   "Accept-Language: de",
                   "From: me@h",
                   "Referer: http://r/",
                   "User-Agent: Mozilla/3.0 (compatible; Brixa Library)",
                   "Range: bytes=0-499",
                   "If-Range: \"v1\"",
                   "If-Modified-Since: " + gmt(request.LastModified())}));
  if (std::fabs(LocalOffsetFromUTC() - 9.0 / 24) < 1e-6) {
    EXPECT_EQ(request.HeaderLines().HeaderValue("Date"), "Sat, 05 Nov 1994 23:49:37 GMT");
  }
}

TEST(HeaderRecordsTest, CustomLinesFollowTheEntityLinesAndRequestFieldsReplaceThemInPlace) {
  TIdRequestHeaderInfo request;
  request.SetContentType("text/plain");
  request.CustomHeaders().Add("X-First: 1");
  request.CustomHeaders().Add("accept: application/json,");
  request.CustomHeaders().Add(" text/xml");
  request.CustomHeaders().Add("Content-Type: custom/kept");
  request.CustomHeaders().Add("Referer: custom-referer");
  request.WriteFields();
  EXPECT_EQ(request.HeaderLines().Lines(),
            (Lines{"Content-Type: text/plain", "X-First: 1", "Accept: text/html, */*",
                   "Content-Type: custom/kept", "Referer: custom-referer",
                   "User-Agent: Mozilla/3.0 (compatible; Brixa Library)"}))
      << "an empty Referer leaves the custom one alone";
  EXPECT_EQ(request.CustomHeaders().Count(), 5) << "the custom list itself is not changed";

  // Writing again starts from scratch.
  request.SetAccept("");
  request.WriteFields();
  EXPECT_EQ(request.HeaderLines().HeaderValue("Accept"), "application/json, text/xml");
}

TEST(HeaderRecordsTest, BasicAuthenticationMakesAndKeepsASchemeObject) {
  TIdRequestHeaderInfo request;
  request.SetUsername("user");
  request.SetPassword("pass");
  request.WriteFields();
  EXPECT_EQ(request.HeaderLines().FindHeader("Authorization"), -1);
  EXPECT_EQ(request.AuthScheme(), nullptr);

  request.SetBasicAuthentication(true);
  request.WriteFields();
  EXPECT_EQ(request.HeaderLines().HeaderValue("Authorization"), "Basic dXNlcjpwYXNz");
  TIdAuthentication* made = request.AuthScheme();
  ASSERT_NE(dynamic_cast<TIdBasicAuthentication*>(made), nullptr);
  request.SetPassword("changed");
  request.WriteFields();
  EXPECT_EQ(request.AuthScheme(), made) << "the object made first keeps answering";
  EXPECT_EQ(request.HeaderLines().HeaderValue("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(
      request.HeaderLines().Strings(request.HeaderLines().Count() - 1).rfind("Authorization", 0),
      0u);
}

// A request with a request line, as the client's request class has one.
class RequestWithLine : public TIdRequestHeaderInfo {
 protected:
  [[nodiscard]] std::string RequestLineMethod() const override { return "GET"; }
  [[nodiscard]] std::string RequestLineTarget() const override { return "/dir/index.html"; }
};

TEST(HeaderRecordsTest, ADigestSchemeSignsTheRequestLine) {
  RequestWithLine request;
  auto digest = std::make_unique<TIdDigestAuthentication>();
  digest->AuthParams().Add("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"");
  digest->StoreUsername("u");
  digest->StorePassword("p");
  digest->SetCNonce("c");
  ASSERT_EQ(digest->Next(), naRetry);
  request.SetAuthScheme(std::move(digest));
  request.WriteFields();
  const std::string value = request.HeaderLines().HeaderValue("Authorization");
  EXPECT_EQ(value.rfind("Digest ", 0), 0u) << value;
  EXPECT_NE(value.find("uri=\"/dir/index.html\""), std::string::npos) << value;
  auto* scheme = dynamic_cast<TIdDigestAuthentication*>(request.AuthScheme());
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->Method(), "GET");
}

TEST(HeaderRecordsTest, ReadsLengthsRangesAndExpiry) {
  struct LengthCase {
    const char* text;
    std::int64_t length;
  };
  const LengthCase lengths[] = {{"42", 42},
                                {"  42 ", 42},
                                {"0", 0},
                                {"abc", -1},
                                {"-5", -1},
                                {"+5", -1},
                                {"0x10", -1},
                                {"2147483647", 2147483647},
                                {"4294967301", 4294967301},
                                {"9223372036854775807", 9223372036854775807},
                                {"9223372036854775808", -1},
                                {"99999999999999999999999", -1}};
  for (const LengthCase& c : lengths) {
    TIdResponseHeaderInfo response;
    response.HeaderLines().Add(std::string("Content-Length: ") + c.text);
    response.ReadFields();
    EXPECT_EQ(response.ContentLength(), c.length) << c.text;
    EXPECT_EQ(response.LengthKnown(), c.length >= 0) << c.text;
  }

  struct RangeCase {
    const char* text;
    std::int64_t start, end, instance;
  };
  const RangeCase ranges[] = {
      {"bytes 0-499/1234", 0, 499, 1234}, {"bytes */1234", 0, 0, 1234},
      {"bytes 500-999/*", 500, 999, 0},   {"bytes", 0, 0, 0},
      {"bytes x-y/z", 0, 0, 0},           {"bytes 1-2/3 trailing", 1, 2, 3}};
  for (const RangeCase& c : ranges) {
    TIdResponseHeaderInfo response;
    response.HeaderLines().Add(std::string("Content-Range: ") + c.text);
    response.ReadFields();
    EXPECT_EQ(response.ContentRangeStart(), c.start) << c.text;
    EXPECT_EQ(response.ContentRangeEnd(), c.end) << c.text;
    EXPECT_EQ(response.ContentRangeInstanceLength(), c.instance) << c.text;
  }

  struct ExpiresCase {
    const char* text;
    TDateTime expected;
  };
  const ExpiresCase expiries[] = {
      {"0", 0},
      {"-1", 0},
      {"3600", kNow + 1.0 / 24},
      {"4294967296", 0},
      {"-99999999999999999999", 0},
      {"", 0},
  };
  for (const ExpiresCase& c : expiries) {
    TIdResponseHeaderInfo response;
    response.SetClock([] { return kNow; });
    response.HeaderLines().Add(std::string("Expires: ") + c.text);
    response.ReadFields();
    EXPECT_NEAR(response.Expires(), c.expected, 1e-9) << c.text;
  }
  TIdResponseHeaderInfo dated;
  dated.HeaderLines().Add("Expires: Thu, 01 Jan 2009 00:00:00 GMT");
  dated.ReadFields();
  EXPECT_DOUBLE_EQ(dated.Expires(), InternetDateToLocalTime("Thu, 01 Jan 2009 00:00:00 GMT"));
}

TEST(HeaderRecordsTest, ResponseChallengesAndContentRangeRoundTrip) {
  TIdResponseHeaderInfo response;
  response.HeaderLines().SetText(
      "Location: /next\r\nServer: nginx\r\nProxy-Connection: close\r\n"
      "WWW-Authenticate: Basic realm=\"a\"\r\nwww-authenticate: Digest realm=\"b\",\r\n"
      " nonce=\"n\"\r\nProxy-Authenticate: NTLM\r\nAccept-Ranges: bytes\r\n"
      "Retry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n");
  response.WWWAuthenticate().Add("stale");
  response.ReadFields();
  EXPECT_EQ(response.Location(), "/next");
  EXPECT_EQ(response.Server(), "nginx");
  EXPECT_EQ(response.ProxyConnection(), "close");
  EXPECT_EQ(response.AcceptRanges(), "bytes");
  EXPECT_EQ(response.RetryAfter(), "Fri, 31 Dec 1999 23:59:59 GMT");
  EXPECT_EQ(response.WWWAuthenticate().Lines(),
            (Lines{"Basic realm=\"a\"", "Digest realm=\"b\", nonce=\"n\""}));
  EXPECT_EQ(response.ProxyAuthenticate().Lines(), (Lines{"NTLM"}));

  struct Case {
    std::int64_t start, end, instance;
    const char* written;
  };
  const Case cases[] = {{0, 499, 1234, "bytes 0-499/1234"},
                        {0, 0, 1234, "bytes */1234"},
                        {10, 20, 0, "bytes 10-20/*"},
                        {0, 0, 0, ""}};
  for (const Case& c : cases) {
    TIdResponseHeaderInfo out;
    out.SetContentRangeStart(c.start);
    out.SetContentRangeEnd(c.end);
    out.SetContentRangeInstanceLength(c.instance);
    out.WriteFields();
    EXPECT_EQ(out.HeaderLines().HeaderValue("Content-Range"), c.written);
    TIdResponseHeaderInfo in;
    in.SetHeaderLines(out.HeaderLines());
    in.ReadFields();
    EXPECT_EQ(in.ContentRangeEnd(), c.end);
    EXPECT_EQ(in.ContentRangeInstanceLength(), c.instance);
  }
}

TEST(HeaderRecordsTest, ResetKeepsPragmaCustomLinesAndLengthKnown) {
  TIdRequestHeaderInfo request;
  request.SetAccept("x");
  request.SetAcceptCharSet("y");
  request.SetUserAgent("z");
  request.SetBasicAuthentication(true);
  request.SetRange("1-2");
  request.SetIfRange("\"v\"");
  request.SetReferer("kept");
  request.SetPragma("kept");
  request.SetContentLength(10);
  request.SetContentType("t");
  request.CustomHeaders().Add("X: 1");
  request.HeaderLines().Add("Y: 2");
  request.ResetFields();
  EXPECT_EQ(request.Accept(), "text/html, */*");
  EXPECT_EQ(request.AcceptCharSet(), "");
  EXPECT_EQ(request.UserAgent(), "Mozilla/3.0 (compatible; Brixa Library)");
  EXPECT_FALSE(request.BasicAuthentication());
  EXPECT_EQ(request.Range(), "");
  EXPECT_EQ(request.IfRange(), "") << "a validator outliving its range would be sent alone";
  EXPECT_EQ(request.Referer(), "kept");
  EXPECT_EQ(request.Pragma(), "kept");
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_TRUE(request.LengthKnown()) << "reset sets the length, not the flag";
  EXPECT_EQ(request.ContentType(), "");
  EXPECT_EQ(request.CustomHeaders().Count(), 1);
  EXPECT_EQ(request.HeaderLines().Count(), 0);

  TIdResponseHeaderInfo response;
  response.SetContentType("image/png");
  response.SetLocation("l");
  response.SetRetryAfter("120");
  response.WWWAuthenticate().Add("Basic");
  response.ResetFields();
  EXPECT_EQ(response.ContentType(), "text/html");
  EXPECT_EQ(response.Location(), "");
  EXPECT_EQ(response.RetryAfter(), "");
  EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
}

TEST(HeaderRecordsTest, CopyingTakesTheFieldsOfThePairOfKinds) {
  TIdRequestHeaderInfo source;
  source.SetAccept("a");
  source.SetUsername("u");
  source.SetPassword("p");
  source.SetBasicAuthentication(true);
  source.SetRange("1-");
  source.SetIfRange("Wed, 21 Oct 2015 07:28:00 GMT");
  source.SetHost("not copied");
  source.SetContentType("entity/type");
  source.SetContentLength(7);
  source.SetConnection("not copied");
  source.HeaderLines().Add("L: 1");

  TIdRequestHeaderInfo request;
  request.Assign(source);
  EXPECT_EQ(request.Accept(), "a");
  EXPECT_EQ(request.Username(), "u");
  EXPECT_EQ(request.Password(), "p");
  EXPECT_TRUE(request.BasicAuthentication());
  EXPECT_EQ(request.Range(), "1-");
  EXPECT_EQ(request.IfRange(), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(request.Host(), "");
  EXPECT_EQ(request.ContentType(), "") << "request to request copies no entity field";
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_EQ(request.HeaderLines().Count(), 0);

  TIdResponseHeaderInfo response;
  response.Assign(source);
  EXPECT_EQ(response.ContentType(), "entity/type");
  EXPECT_EQ(response.ContentLength(), 7);
  EXPECT_EQ(response.Connection(), "");
  EXPECT_EQ(response.HeaderLines().Lines(), (Lines{"L: 1"}));

  TIdProxyConnectionInfo proxy;
  try {
    proxy.Assign(source);
    ADD_FAILURE() << "a request was copied into a proxy record";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TIdRequestHeaderInfo to a TIdProxyConnectionInfo");
  }
  EXPECT_THROW(source.Assign(proxy), EConvertError);
}

TEST(HeaderRecordsTest, ProxyCredentialsAndTheSchemeFreedOnAProxyChange) {
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer("proxy.local");
  proxy.SetProxyPort(3128);
  TIdHeaderList headers;
  headers.Add("Host: h");
  proxy.WriteFields(headers);
  EXPECT_EQ(headers.Lines(), (Lines{"Host: h"}));
  proxy.SetProxyUsername("Aladdin");
  proxy.SetProxyPassword("open sesame");
  proxy.SetBasicAuthentication(true);
  proxy.WriteFields(headers);
  EXPECT_EQ(headers.HeaderValue("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  ASSERT_NE(proxy.AuthScheme(), nullptr);

  proxy.SetProxyServer("PROXY.local");
  proxy.SetProxyPort(3128);
  EXPECT_NE(proxy.AuthScheme(), nullptr) << "the same proxy keeps its scheme";
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.AuthScheme(), nullptr);
  proxy.WriteFields(headers);
  proxy.SetProxyServer("other.local");
  EXPECT_EQ(proxy.AuthScheme(), nullptr);

  TIdProxyConnectionInfo copy;
  copy.Assign(proxy);
  EXPECT_EQ(copy.ProxyServer(), "other.local");
  EXPECT_EQ(copy.ProxyPort(), 8080);
  EXPECT_EQ(copy.ProxyUsername(), "Aladdin");
  EXPECT_EQ(copy.ProxyPassword(), "open sesame");
  EXPECT_TRUE(copy.BasicAuthentication());
  copy.ResetFields();
  EXPECT_EQ(copy.ProxyServer(), "");
  EXPECT_EQ(copy.ProxyPort(), 0);
  EXPECT_EQ(copy.ProxyUsername(), "");
}

// Values for any kind of field, each unlike the field's default.
class FieldValues {
 public:
  explicit FieldValues(unsigned seed) : random_(seed) {}

  void Give(std::string& value) { value = Text(40); }
  void Give(TDateTime& value) {
    value = EncodeDateTime(Between(1971, 2090), Between(1, 12), Between(1, 28), Between(0, 23),
                           Between(0, 59), Between(0, 59));
  }
  void Give(std::int64_t& value) { value = Between(0, 2147483647); }
  void Give(bool& value) { value = true; }
  void Give(std::unique_ptr<TIdHeaderList>& value) { value->Add("X-Line: " + Text(20)); }
  // A long value, to see that request lines stay whole.
  [[nodiscard]] std::string LongText() { return Text(1500); }

 private:
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // Not empty, no blanks at its ends (a header value is read trimmed).
  std::string Text(int maxLength) {
    std::string value = "v";
    const int length = Between(0, maxLength);
    for (int i = 0; i < length; ++i) value += "abcXYZ09-/=;,*. "[Between(0, 15)];
    return Trim(value);
  }

  std::mt19937 random_;
};

void ExpectSame(const std::string& a, const std::string& b, std::string_view name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(TDateTime a, TDateTime b, std::string_view name) {
  EXPECT_NEAR(a, b, 1e-8) << name;
}
void ExpectSame(std::int64_t a, std::int64_t b, std::string_view name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(bool a, bool b, std::string_view name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(const std::unique_ptr<TIdHeaderList>& a, const std::unique_ptr<TIdHeaderList>& b,
                std::string_view name) {
  EXPECT_EQ(a->Lines(), b->Lines()) << name;
}

// Gives every row of `fields` a value.
template <class Record, class Row>
void Fill(Record& record, std::span<const Row> fields, FieldValues& values) {
  for (const Row& row : fields) {
    std::visit([&](auto member) { values.Give(record.*member); }, row.member);
  }
}

// Compares `a` and `b` on the rows that take `step` (or, with `taking` false, on the others).
template <class Record, class Row>
void ExpectRowsSame(const Record& a, const Record& b, std::span<const Row> fields,
                    std::uint8_t step, bool taking, const char* what) {
  for (const Row& row : fields) {
    if (((row.steps & step) == step) != taking) continue;
    SCOPED_TRACE(std::string(what) + " " + std::to_string(&row - fields.data()));
    std::visit([&](auto member) { ExpectSame(a.*member, b.*member, row.name); }, row.member);
  }
}

// Every field of `record` from the values of `seed`.
template <class Record>
void FillAll(Record& record, unsigned seed) {
  FieldValues values(seed);
  Fill(record, TIdEntityHeaderInfo::Fields(), values);
  Fill(record, Record::Fields(), values);
}

// What the lines one record writes give back when a fresh record reads them: every field that
// is both written and read, for generated values of every kind.
template <class Record>
void ExpectWrittenFieldsReadBack(unsigned seed) {
  Record out;
  FillAll(out, seed);
  out.WriteFields();
  Record in;
  in.HeaderLines().SetText(out.HeaderLines().Text());
  in.ReadFields();
  const std::string context = out.HeaderLines().Text();
  SCOPED_TRACE(context);
  ExpectRowsSame(in, out, TIdEntityHeaderInfo::Fields(), hfRead | hfWrite, true, "entity");
  ExpectRowsSame(in, out, Record::Fields(), hfRead | hfWrite, true, "own");
  // The fields each record reads and writes itself.
  EXPECT_NEAR(in.Expires(), out.Expires(), 1e-8);
  if constexpr (std::is_same_v<Record, TIdRequestHeaderInfo>) {
    EXPECT_EQ(in.Range(), out.Range());
  } else {
    EXPECT_EQ(in.ContentRangeEnd(), out.ContentRangeEnd());
    EXPECT_EQ(in.ContentRangeInstanceLength(), out.ContentRangeInstanceLength());
  }
}

TEST(HeaderRecordsTest, WrittenFieldsReadBack) {
  const ScopedZone zone("JST-9");
  for (unsigned seed = 0; seed < 200; ++seed) {
    ExpectWrittenFieldsReadBack<TIdRequestHeaderInfo>(seed);
    ExpectWrittenFieldsReadBack<TIdResponseHeaderInfo>(seed);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
  // A request line is never folded, so a long value comes back whole.
  FieldValues values(7);
  TIdRequestHeaderInfo out;
  out.SetReferer(values.LongText());
  out.WriteFields();
  TIdRequestHeaderInfo in;
  in.HeaderLines().SetText(out.HeaderLines().Text());
  in.ReadFields();
  EXPECT_EQ(in.Referer(), out.Referer());
}

// Reset puts back the defaults of the rows that take it and leaves the others; copying between
// records of one kind carries the rows that take it and nothing else.
template <class Record>
void ExpectResetAndCopyFollowTheRows(bool copiesEntityFields) {
  const auto own = Record::Fields();
  const auto entity = TIdEntityHeaderInfo::Fields();
  const Record fresh;
  Record filled;
  FillAll(filled, 1);
  Record reset;
  FillAll(reset, 1);
  reset.ResetFields();
  ExpectRowsSame(reset, fresh, entity, hfReset, true, "reset entity");
  ExpectRowsSame(reset, filled, entity, hfReset, false, "kept entity");
  ExpectRowsSame(reset, fresh, own, hfReset, true, "reset own");
  ExpectRowsSame(reset, filled, own, hfReset, false, "kept own");

  Record before;
  FillAll(before, 2);
  Record copy;
  FillAll(copy, 2);
  copy.Assign(filled);
  if (copiesEntityFields) {
    ExpectRowsSame(copy, filled, entity, hfCopy, true, "copied entity");
    ExpectRowsSame(copy, before, entity, hfCopy, false, "kept entity");
  } else {
    ExpectRowsSame(copy, before, entity, 0, true, "no entity field");
  }
  ExpectRowsSame(copy, filled, own, hfCopy, true, "copied own");
  ExpectRowsSame(copy, before, own, hfCopy, false, "kept own");
}

TEST(HeaderRecordsTest, ResetAndCopyFollowTheRows) {
  ExpectResetAndCopyFollowTheRows<TIdRequestHeaderInfo>(false);
  ExpectResetAndCopyFollowTheRows<TIdResponseHeaderInfo>(true);
}

}  // namespace
}  // namespace brixa
