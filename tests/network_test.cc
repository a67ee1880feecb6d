// Ports over the network without a network: their names, and the RFC 2217
// request and reader, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "port_url.h"
#include "rfc2217.h"

namespace {

TEST(PortUrl, NamesAndWhatIsWrongWithThem) {
  const struct {
    const wchar_t* name;
    PortScheme scheme;
    UrlProblem problem;
    const wchar_t* host;
    uint16_t port;
  } cases[] = {
      {L"COM5", kSchemeNone, kUrlOk, L"", 0},
      {L"/dev/ttyUSB0", kSchemeNone, kUrlOk, L"", 0},
      {L"rfc2217://pi.local:3001", kSchemeRfc2217, kUrlOk, L"pi.local", 3001},
      {L"RFC2217://10.0.0.2:1/", kSchemeRfc2217, kUrlOk, L"10.0.0.2", 1},
      {L"socket://[fe80::1]:65535", kSchemeSocket, kUrlOk, L"fe80::1", 65535},
      {L"socket://box:99999999999999999999", kSchemeSocket, kUrlBadPort, L"box", 0},
      {L"socket://box:3001x", kSchemeSocket, kUrlBadPort, L"box", 0},
      {L"rfc2217://box:", kSchemeRfc2217, kUrlNoPort, L"box", 0},
  };
  for (const auto& c : cases) {
    PortUrl url;
    readPortUrl(c.name, &url);
    EXPECT_EQ(url.scheme, c.scheme) << c.name;
    EXPECT_EQ(url.problem, c.problem) << c.name;
    EXPECT_STREQ(url.host, c.host) << c.name;
    EXPECT_EQ(url.port, c.port) << c.name;
  }
}

std::string bytes(const uint8_t* data, size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

// A literal's bytes, its NULs among them.
template <size_t N>
std::string raw(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(Rfc2217, AsksForTheTunersLineAndReadsTheAnswers) {
  uint8_t out[64];
  EXPECT_EQ(bytes(out, telnetOffer(out)), raw("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00"));
  // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR on.
  EXPECT_EQ(bytes(out, telnetSettings(out)),
            raw("\xff\xfa\x2c\x01\x00\x00\x25\x80\xff\xf0\xff\xfa\x2c\x02\x08\xff\xf0"
                "\xff\xfa\x2c\x03\x01\xff\xf0\xff\xfa\x2c\x04\x01\xff\xf0"
                "\xff\xfa\x2c\x05\x01\xff\xf0\xff\xfa\x2c\x05\x08\xff\xf0"));
  // ser2net's answers on a pseudo-terminal: all but DTR; SGA taken, ECHO
  // refused, each once; a data byte 255 doubled on the line.
  const std::string far =
      raw("\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfd\x00\xff\xfd\x2c\xff\xfb\x03"
          "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0\xff\xfa\x2c\x66\x08\xff\xf0"
          "\xff\xfa\x2c\x67\x01\xff\xf0\xff\xfa\x2c\x68\x01\xff\xf0\xff\xfa\x2c\x69\x01\xff\xf0ok");
  TelnetReader r;
  telnetStart(&r);
  telnetFeed(&r, reinterpret_cast<const uint8_t*>(far.data()), far.size());
  EXPECT_TRUE(r.comPort && r.binary);
  EXPECT_EQ(r.answers, kAnswersNeeded);
  EXPECT_EQ(bytes(r.reply, r.replyLength), "\xff\xfd\x03\xff\xfb\x03\xff\xfe\x01");
  EXPECT_EQ(bytes(r.farText, r.farTextLength), "ok");
  const uint8_t data[] = {0x10, 0xff, 0x0d, 0x03};
  EXPECT_EQ(bytes(out, telnetEscape(data, 4, false, out)), raw("\x10\xff\xff\x0d\x00\x03"));
}

}  // namespace
