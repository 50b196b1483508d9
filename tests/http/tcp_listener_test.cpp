/*
 * Tests TTcpListener and TTcpConnection over loopback. Listen(0) takes a port the system picks,
 * and Port reports it. Accept, Read and WriteAll take millisecond timeouts. Read returns a byte
 * count, or TcpTimedOut, TcpClosed or TcpError. In each test the client connects with
 * TcpConnectLoopback before the server side calls Accept.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/tcp_listener.h"

namespace norv {
namespace {

using TClock = std::chrono::steady_clock;

long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// One read of up to 256 bytes, waiting at most 5 s. Any non-positive result (timeout, close or
// error) yields an empty string.
std::string ReadSome(TTcpConnection& connection) {
  char buffer[256];
  int got = connection.Read(buffer, sizeof(buffer), 5000);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST(TcpListenerTest, AcceptWithoutClientEndsAfterItsTimeout) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  EXPECT_NE(listener.Port(), 0);
  auto start = TClock::now();
  EXPECT_FALSE(listener.Accept(200).IsOpen());
  // The 150 ms floor leaves slack below the 200 ms timeout for timer granularity. The 5 s ceiling
  // catches an Accept that ignores its timeout.
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(MsSince(start), 5000);
}

TEST(TcpListenerTest, ConnectionCarriesDataBothWays) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  TTcpConnection client = TcpConnectLoopback(listener.Port(), 5000);
  ASSERT_TRUE(client.IsOpen());
  TTcpConnection server = listener.Accept(5000);
  ASSERT_TRUE(server.IsOpen());

  EXPECT_TRUE(client.WriteAll("ping", 5000));
  EXPECT_EQ(ReadSome(server), "ping");
  EXPECT_TRUE(server.WriteAll("pong", 5000));
  EXPECT_EQ(ReadSome(client), "pong");

  char buffer[16];
  // Both sides have drained all data, so a short read times out instead of blocking.
  EXPECT_EQ(server.Read(buffer, sizeof(buffer), 100), TcpTimedOut);
  client.Close();
  // The peer's close shows as TcpClosed. On the side that closed itself, Read gives TcpError and
  // WriteAll fails.
  EXPECT_EQ(server.Read(buffer, sizeof(buffer), 5000), TcpClosed);
  EXPECT_EQ(client.Read(buffer, sizeof(buffer), 100), TcpError);
  EXPECT_FALSE(client.WriteAll("late", 100));
}

TEST(TcpListenerTest, ClosedPortRefusesAConnection) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  std::uint16_t port = listener.Port();
  listener.Close();
  // Close resets Port to 0. After that nothing can connect to the old port, and Accept returns a
  // closed connection.
  EXPECT_EQ(listener.Port(), 0);
  EXPECT_FALSE(TcpConnectLoopback(port, 5000).IsOpen());
  EXPECT_FALSE(listener.Accept(10).IsOpen());
}

TEST(TcpListenerTest, AListenerListensOnlyOnce) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  // A listener that already listens refuses a second Listen, and another listener cannot bind a
  // port in use.
  EXPECT_FALSE(listener.Listen(0));
  TTcpListener second;
  EXPECT_FALSE(second.Listen(listener.Port()));
}

}  // namespace
}  // namespace norv
