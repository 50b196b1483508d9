/*
 * Table test for ParseHostPort, which returns whether a "host:port" text is valid and fills the
 * THostPort only when it is.
 */
#include <gtest/gtest.h>

#include "base/host_port.h"

namespace norv {
namespace {

TEST(HostPortTest, AcceptedAndRefusedTexts) {
  struct TCase {
    std::string Text;
    bool Ok;
    std::string Host;
    // Only ports 1 to 65535 written as plain digits are accepted. A bracketed host must be an IPv6
    // address.
    std::uint16_t Port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"db.example.com:5432", true, "db.example.com", 5432},
      {"localhost:1", true, "localhost", 1},
      {"h:65535", true, "h", 65535},
      {"[::1]:80", true, "::1", 80},
      {"::1:80", true, "::1", 80},  // without brackets the last ':' ends the host
      {"[fe80::1]:443", true, "fe80::1", 443},
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:123456", false, "", 0},
      {"h:", false, "", 0},
      {":80", false, "", 0},
      {"h", false, "", 0},
      {"h:8o", false, "", 0},
      {"h:+80", false, "", 0},
      {"h: 80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"[::1]", false, "", 0},
      {"[h]:80", false, "", 0},  // brackets hold an IPv6 address
      {"[::1:80", false, "", 0},
      {"a b:80", false, "", 0},
      {"a/b:80", false, "", 0},
      {"user@h:80", false, "", 0},
      {"h?x:80", false, "", 0},
      {"h#x:80", false, "", 0},
      {"fe80::1%eth0:80", false, "", 0},
      {std::string("h\0x:80", 6), false, "", 0},
      {"h\n:80", false, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Preset so a refused text can be shown to leave the target unchanged.
    THostPort peer{"untouched", 7};
    EXPECT_EQ(ParseHostPort(c.Text, peer), c.Ok);
    EXPECT_EQ(peer.Host, c.Ok ? c.Host : "untouched");
    EXPECT_EQ(peer.Port, c.Ok ? c.Port : 7);
  }
}

}  // namespace
}  // namespace norv
