/*
 * Tests the mail path from text encoding up to a full SMTP session. Helpers such as setting
 * parsing, Base64, URL and Windows-1252 encoding, subject words, and header and envelope
 * sanitising are checked directly. Sessions go to TSmtpRecorder, a Python SMTP server from the
 * fixtures that writes each accepted message to a file; the test reads that file back and decodes
 * Base64 bodies with a local decoder. TLS cases use the fixture certificates, and the last two
 * tests send through a TNotifySupervisor so the supervisor's own notification mail is examined.
 * Tests that need the recorder skip when no Python is found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "base/text.h"
#include "base/text_encoding.h"
#include "common/test_http_server.h"
#include "execution/notification_mail.h"
#include "notify_fixture.h"
#include "platform/launcher.h"
#include "platform/mail_client.h"
#include "platform/mail_text.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TNotifyingService;
using test::TLogCapture;
using test::TNotifySupervisor;
using test::TTempFolder;
using test::WaitUntil;
using test::WriteFile;

// Decodes Base64 by looking each character up in the standard alphabet, where a character's index
// is its 6-bit value, and skipping anything else. Bits gather in bits, and whenever eight or more
// are held, the top eight come out as a byte. Example "Zg==": Z is 25 and g is 32, so bits =
// 25*64+32 = 1632 with count 12; count drops to 4 and (1632 >> 4) & 0xFF = 102, the byte 'f'. The
// padding is skipped.
std::string Base64Decode(std::string_view text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t value = digits.find(c);
    if (value == std::string::npos) continue;  // line breaks and padding
    // Older bits shift out of the unsigned value and wrap, which is harmless because at most the
    // twelve low bits are ever read.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

/// The body of a recorded mail, decoded when it travelled in Base64.
std::string MailBody(const std::string& mail) {
  size_t start = mail.find("\r\n\r\n");
  if (start == std::string::npos) return "";
  // The head keeps the CR LF that ends the last header line, so a search for a whole header line
  // also finds the last one.
  std::string head = mail.substr(0, start + 2);
  std::string body = mail.substr(start + 4);
  return head.find("\r\nContent-Transfer-Encoding: base64\r\n") != std::string::npos ? Base64Decode(body) : body;
}

TEST(MailTest, SmtpSettingIsParsed) {
  struct TCase {
    std::string Text;
    bool Ok;
    std::string Host, Port, User, Password;
  } cases[] = {
      {"user:password@smtpserver:port", false, "", "25", "", ""},
      {"mail.example.com", true, "mail.example.com", "25", "", ""},
      {"mail.example.com:587", true, "mail.example.com", "587", "", ""},
      {"bob@mail.example.com", true, "mail.example.com", "25", "bob", ""},
      {"bob:p@ss:w@mail.example.com:465", true, "mail.example.com", "465", "bob", "p@ss:w"},
      {"@mail.example.com", true, "mail.example.com", "25", "", ""},
      {"bob:x@", false, "", "25", "", ""},
      {"?none:25", false, "", "25", "", ""},
      {"", false, "", "25", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSmtpConnection server;
    EXPECT_EQ(ParseSmtpSetting(c.Text, server), c.Ok);
    EXPECT_EQ(server.Host, c.Host);
    EXPECT_EQ(server.Port, c.Port);
    EXPECT_EQ(server.User, c.User);
    EXPECT_EQ(server.Password, c.Password);
  }
}

TEST(MailTest, TextEncodings) {
  // Letters, digits, '-', '.' and '_' stay as they are, and a space becomes '+'. '~', '%', '+',
  // '/' and both bytes of the non-ASCII character are percent-encoded.
  EXPECT_EQ(UrlEncodeQueryValue("Az09-._ ~%+/\xC3\xA9"), "Az09-._+%7E%25%2B%2F%C3%A9");
  struct TCase {
    std::string Bytes, Base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFF\xFE\x00x", 4), "//4AeA=="}};
  // Inputs of one, two and three bytes show two, one and no padding signs; the last case adds a
  // zero byte and high bytes.
  for (const TCase& c : cases) EXPECT_EQ(Base64Encode(c.Bytes), c.Base64) << c.Base64;
  // Latin-1 letters, the euro sign of the code page, a character it lacks,
  // and a broken sequence.
  EXPECT_EQ(Utf8ToWindows1252("a\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xC3z"), "a\xE9\x80?" "?z");
}

TEST(MailTest, SubjectIsEncodedOnlyWhenNotAscii) {
  // Pure ASCII passes through untouched.
  EXPECT_EQ(EncodeMailSubject("[pc svc] ExitRetry web"), "[pc svc] ExitRetry web");
  EXPECT_EQ(EncodeMailSubject("[pc svc] ExitRetry caf\xC3\xA9"),
            "=?UTF-8?B?" + Base64Encode("[pc svc] ExitRetry caf\xC3\xA9") + "?=");
  // A long one is cut into words of at most 75 characters, never inside a
  // character, that give the whole subject back.
  std::string subject = "[pc svc] ExitRetry ";
  // Twenty repeats of a non-ASCII group make the subject too long for one encoded word.
  for (int i = 0; i < 20; ++i) subject += "\xE6\x97\xA5\xD0\xB6";
  std::string encoded = EncodeMailSubject(subject);
  std::string decoded;
  for (const std::string& word : SplitText(encoded, ' ')) {
    EXPECT_LE(word.size(), 75u) << word;
    ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    // 10 strips the 10-character "=?UTF-8?B?" prefix, and 12 is that prefix plus the 2-character
    // "?=" suffix.
    std::string part = Base64Decode(word.substr(10, word.size() - 12));
    // A decoded word must not end on a byte with both top bits set, which starts a multi-byte
    // UTF-8 sequence.
    EXPECT_NE(static_cast<unsigned char>(part.back()) & 0xC0, 0xC0) << word;
    decoded += part;
  }
  EXPECT_EQ(decoded, subject);
}

TEST(MailTest, NotificationMailText) {
  // As the expected subject shows, "pc" and "norv" form the bracketed prefix, followed by the
  // event and the non-ASCII service name; the report and the context go into the body.
  TNotificationMailFacts facts{"pc", "norv", "caf\xC3\xA9", "ExitRetry", "x exited as 1 - retry now",
                               "Report\r\n"};
  TMailMessage mail = NotificationMail(facts, "from@example.com", "to@example.com");
  EXPECT_EQ(mail.Subject, "=?UTF-8?B?" + Base64Encode("[pc norv] ExitRetry caf\xC3\xA9") + "?=");
  EXPECT_EQ(mail.Body,
            "norv caf\xC3\xA9 on host pc triggered a \"ExitRetry\" notification.\r\n\r\nReport\r\n\r\n"
            "Context = x exited as 1 - retry now\r\n");
  // The non-ASCII name makes the mail UTF-8 with a Base64 body.
  EXPECT_EQ(mail.CharSet, "UTF-8");
  EXPECT_TRUE(mail.Base64Body);
  // A value cannot add header lines of its own.
  mail.Subject = "hello\r\nBcc: someone@example.com";
  // A time of 0 gives the Unix epoch in the Date header, as the check below shows.
  std::string text = ComposeMailText(mail, 0);
  // The CR LF in the subject turns into two spaces, so the Bcc text stays inside the Subject line.
  EXPECT_NE(text.find("\r\nSubject: hello  Bcc: someone@example.com\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.substr(0, 37), "Date: Thu, 01 Jan 1970 00:00:00 +0000");
  // The envelope form drops '<', '>', CR and LF from the address and wraps the rest in one pair of
  // angle brackets, so everything stays on one command line.
  EXPECT_EQ(EnvelopeAddress("a@b>\r\nRCPT TO:<c@d"), "<a@bRCPT TO:c@d>");
}

// Fixture files are found through the NORV_SOURCE_DIR macro.
std::string Fixture(const std::string& name) { return std::string(NORV_SOURCE_DIR) + "/tests/fixtures/smtp/" + name; }

// A backslash delimiter marks the Windows build, which these tests may run under Wine.
bool WindowsBuild() { return PathDelimiter() == '\\'; }

/// The interpreter that runs the recorder: Debian's, which has the server
/// package, before any other. Wine runs a Unix program started by a Windows
/// one, so the Windows tests use the same interpreter through Wine's drive
/// Z:, the machine's root; "" when there is none (Windows proper).
std::string RecorderPython() {
  if (WindowsBuild()) return FileExists("Z:\\usr\\bin\\python3") ? "Z:\\usr\\bin\\python3" : "";
  // Otherwise a bare "python3" is left to the search path.
  return FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// `path` as the recorder sees it. Under Wine it runs as a Unix program:
/// "C:\a\b" is "<prefix>/dosdevices/c:/a/b" there.
std::string RecorderPath(const std::string& path) {
  // Only a path that starts with a drive letter and a colon is mapped. Example: "C:\a\b" with
  // WINEPREFIX unset and HOME "/home/u" becomes "/home/u/.wine/dosdevices/c:/a/b".
  if (!WindowsBuild() || path.size() < 3 || path[1] != ':') return path;
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  // An empty WINEPREFIX counts as unset.
  std::string root = prefix && *prefix ? prefix : std::string(home ? home : "") + "/.wine";
  std::string unixPath = root + "/dosdevices/" + LowerCase(path.substr(0, 2)) + path.substr(2);
  std::replace(unixPath.begin(), unixPath.end(), '\\', '/');
  return unixPath;
}

/// The local SMTP server of the fixtures, run by Python on this machine,
/// recording each accepted message into a folder. It tells its port through
/// a file of that folder and ends when a "stop" file appears there or the
/// folder goes: a Windows test under Wine gets no handle of the Unix process.
class TSmtpRecorder {
 public:
  // Starts the recorder and waits for its port. Port stays 0 when no Python was found, the start
  // failed, or the server ended without writing a port; the tests assert against that 0.
  explicit TSmtpRecorder(const std::string& options) {
    const std::string python = RecorderPython();
    if (python.empty()) return;
    // Bounded life: a test that dies leaves no server behind for long (under
    // Wine it may hold the output pipe the test runner reads).
    std::string cmd = "\"" + python + "\" \"" + Fixture("smtp_recorder.py") + "\" \"" + RecorderPath(Folder_.Path()) +
                      "\" --lifetime 90 " + options;
    if (WindowsBuild()) {
      // Here a zero result of RunCommand counts as started; the server is later ended through the
      // stop file, not through a handle.
      Started_ = RunCommand(cmd, false, "", 0) == 0;
    } else {
      Started_ = true;
      // On Linux the server runs on its own thread under RunAndCapture, whose callback asks the
      // capture to stop once Stop_ is true. Ended_ tells the wait below that the server has gone.
      Thread_ = std::thread([this, cmd] {
        int code = 0;
        RunAndCapture(
            cmd, &code, [this](std::string_view, TProcessId) { return Stop_.load(); }, 120000, false, "", "",
            RfBit(rfAddCurrentEnv));
        Ended_ = true;
      });
    }
    // Waits up to 30 for the port file, but gives up early when the server never started or has
    // already ended.
    WaitUntil([this] { return !Started_ || Ended_ || !ReadFile(Folder_.File("port")).empty(); }, 30);
    // atoi of an empty file gives 0.
    Port_ = std::atoi(ReadFile(Folder_.File("port")).c_str());
  }
  // Both stop signals are given: the stop file for a server reached only through the folder, and
  // Stop_ for the captured one. Joining then waits for the thread. Folder_ is declared first, so
  // it is removed only after the thread has been joined.
  ~TSmtpRecorder() {
    WriteFile(Folder_.File("stop"), "");
    Stop_ = true;
    if (Thread_.joinable()) Thread_.join();
  }
  int Port() const { return Port_; }
  // Empty while the n-th message has not been recorded.
  std::string Mail(int n) const { return ReadFile(Folder_.File("mail-" + std::to_string(n) + ".txt")); }

 private:
  TTempFolder Folder_;
  bool Started_ = false;
  int Port_ = 0;
  std::atomic<bool> Stop_{false}, Ended_{false};
  std::thread Thread_;
};

TMailMessage SampleMail() {
  TMailMessage mail;
  mail.From = "norv@example.com";
  mail.To = "ops@example.com";
  mail.Subject = "[pc norv] ExitRetry web";
  // The body has a byte above 127 that is not valid UTF-8 and a line starting with a dot, and both
  // must come through the SMTP data phase unchanged.
  mail.Body = "line \xE9\r\n.starts with a dot\r\n";
  return mail;
}

TEST(MailTest, PlainSession) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  TSmtpRecorder server("");
  ASSERT_NE(server.Port(), 0);
  std::string error;
  ASSERT_TRUE(SendMail({"127.0.0.1", std::to_string(server.Port()), "", ""}, SampleMail(), {}, &error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
  std::string mail = server.Mail(1);
  // The recorder writes its own lines before the message: sender, recipient, whether TLS was on
  // and the login user, then a blank line.
  EXPECT_EQ(mail.substr(0, mail.find("\n\n")), "from: norv@example.com\nto: ops@example.com\ntls: 0\nuser: ");
  EXPECT_NE(mail.find("\r\nSubject: [pc norv] ExitRetry web\r\n"), std::string::npos) << mail;
  // With that byte in the body, the mail is labelled ISO-8859-1 and the body arrives unencoded.
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=ISO-8859-1\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\r\n\r\nline \xE9\r\n.starts with a dot\r\n"), std::string::npos) << mail;
}

TEST(MailTest, StartTlsAndLoginOnTheTestCertificate) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  const std::string tls = "--tls \"" + Fixture("local-cert.pem") + "\" \"" + Fixture("local-key.pem") + "\"";
  TMailOptions trusting;
  // The test certificate is the only trusted authority, so the fixture server's own certificate is
  // accepted.
  trusting.ForceTls = true;
  trusting.TrustedAuthoritiesFile = Fixture("local-cert.pem");
  trusting.TimeoutMs = 20000;
  {
    TSmtpRecorder server(tls);
    ASSERT_NE(server.Port(), 0);
    std::string error;
    ASSERT_TRUE(SendMail({"127.0.0.1", std::to_string(server.Port()), "", ""}, SampleMail(), trusting, &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
    // ForceTls makes the client upgrade a session that would otherwise stay plain.
    EXPECT_NE(server.Mail(1).find("tls: 1\n"), std::string::npos) << server.Mail(1);
  }
  {
    TSmtpRecorder server(tls + " --auth bob s3cret");
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    // A login always upgrades first, even when not asked to.
    TMailOptions plainAsked = trusting;
    plainAsked.ForceTls = false;
    std::string error;
    ASSERT_TRUE(SendMail({"127.0.0.1", port, "bob", "s3cret"}, SampleMail(), plainAsked, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
    EXPECT_NE(server.Mail(1).find("tls: 1\nuser: bob\n"), std::string::npos) << server.Mail(1);

    TLogCapture log;
    // This server leaves a refused login hanging: the time-out ends it.
    TMailOptions brief = trusting;
    brief.TimeoutMs = 3000;
    // The 3 s time-out ends the hanging login well before the recorder's 90 s life is over.
    EXPECT_FALSE(SendMail({"127.0.0.1", port, "bob", "wrong-pa55"}, SampleMail(), brief, &error));
    EXPECT_FALSE(error.empty());
    // The wrong password must appear neither in the error text nor in the log.
    EXPECT_EQ(error.find("wrong-pa55"), std::string::npos) << error;
    EXPECT_FALSE(log.Has("wrong-pa55")) << log.All();
  }
}

TEST(MailTest, LoginWithEitherMechanism) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  const std::string tls = "--tls \"" + Fixture("local-cert.pem") + "\" \"" + Fixture("local-key.pem") + "\"";
  for (const char* mechanism : {"PLAIN", "LOGIN"}) {
    SCOPED_TRACE(mechanism);
    TSmtpRecorder server(tls + " --auth bob s3cret --mechanism " + mechanism);
    ASSERT_NE(server.Port(), 0);
    // ForceTls is left unset here, so the upgrade comes from the login, as in the test above.
    TMailOptions options;
    options.TrustedAuthoritiesFile = Fixture("local-cert.pem");
    options.TimeoutMs = 20000;
    std::string error;
    EXPECT_TRUE(SendMail({"127.0.0.1", std::to_string(server.Port()), "bob", "s3cret"}, SampleMail(), options, &error))
        << error;
    EXPECT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
    EXPECT_NE(server.Mail(1).find("tls: 1\nuser: bob\n"), std::string::npos) << server.Mail(1);
  }
}

TEST(MailTest, CertificateOfAnotherHostOrAuthorityIsRefused) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  struct TCase {
    std::string ServerCert, ServerKey, Trusted;
  } cases[] = {
      {"wrong-cert.pem", "wrong-key.pem", "wrong-cert.pem"},  // trusted, but names another host
      {"wrong-cert.pem", "wrong-key.pem", "local-cert.pem"},  // not signed by what we trust
      {"local-cert.pem", "local-key.pem", "wrong-cert.pem"},
  };
  // In each case the client must refuse the session. No message is expected, so the recorder is
  // checked right away without waiting.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ServerCert + " trusting " + c.Trusted);
    TSmtpRecorder server("--tls \"" + Fixture(c.ServerCert) + "\" \"" + Fixture(c.ServerKey) + "\"");
    ASSERT_NE(server.Port(), 0);
    TMailOptions options;
    options.ForceTls = true;
    options.TrustedAuthoritiesFile = Fixture(c.Trusted);
    std::string error;
    EXPECT_FALSE(SendMail({"127.0.0.1", std::to_string(server.Port()), "", ""}, SampleMail(), options, &error));
    EXPECT_TRUE(server.Mail(1).empty());
  }
}

TEST(MailTest, CertificateIsMatchedByHostName) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  // "localhost" may resolve to ::1 first, where nobody listens: the client
  // then goes on to 127.0.0.1.
  struct TCase {
    std::string ServerCert, ServerKey;
    bool Accepted;
  } cases[] = {
      {"local-cert.pem", "local-key.pem", true},   // names localhost
      {"wrong-cert.pem", "wrong-key.pem", false},  // names wrong.example only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ServerCert);
    TSmtpRecorder server("--tls \"" + Fixture(c.ServerCert) + "\" \"" + Fixture(c.ServerKey) + "\"");
    ASSERT_NE(server.Port(), 0);
    TMailOptions options;
    options.ForceTls = true;
    // Each server's own certificate is trusted, so only the host name decides: "localhost" matches
    // the local certificate but not the wrong one.
    options.TrustedAuthoritiesFile = Fixture(c.ServerCert);
    options.TimeoutMs = 20000;
    std::string error;
    EXPECT_EQ(SendMail({"localhost", std::to_string(server.Port()), "", ""}, SampleMail(), options, &error),
              c.Accepted)
        << error;
    if (c.Accepted) EXPECT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
    else EXPECT_TRUE(server.Mail(1).empty());
  }
}

TEST(MailTest, UnreachableServerFailsWithinItsTimeOut) {
  TMailOptions options;
  options.TimeoutMs = 5000;
  std::string error;
  // Port 9 (discard) is closed on the loopback of a test machine.
  EXPECT_FALSE(SendMail({"127.0.0.1", "9", "", ""}, SampleMail(), options, &error));
  EXPECT_FALSE(error.empty());
}

TEST(MailTest, SilentOrClosingServerEndsTheSession) {
  // A listener that accepts and never greets: the time-out ends the wait;
  // once it closes the connection, the client gives up at once.
  struct TCase {
    const char* Name;
    std::uint32_t TimeoutMs;
    int CloseAfterMs;  ///< -1: never
  } cases[] = {{"silent", 2000, -1}, {"closing", 60000, 500}};
  // The silent case must end by its 2 s time-out. The closing case has a minute, so finishing in
  // under 30 s shows that the close, not the time-out, ended it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestHttpServer server;
    server.SetSilent(true);
    ASSERT_NE(server.Port(), 0);
    std::thread closer;
    if (c.CloseAfterMs >= 0)
      closer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.CloseAfterMs));
        server.Stop();
      });
    TMailOptions options;
    options.TimeoutMs = c.TimeoutMs;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMail({"127.0.0.1", std::to_string(server.Port()), "", ""}, SampleMail(), options, &error));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (closer.joinable()) closer.join();
    EXPECT_FALSE(error.empty());
    // Generous: a busy machine, but far from the closing case's minute.
    EXPECT_LT(seconds, 30) << error;
  }
}

TEST(MailTest, NotificationMailThroughTheSupervisor) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  TSmtpRecorder server("");
  ASSERT_NE(server.Port(), 0);
  TTempFolder work;
  TNotifySupervisor sup(work, Fmt(R"("Options": ["saoNoWinJob"], "CommandFile": "", "Smtp": "127.0.0.1:%", )"
                                  R"("SmtpFrom": "norv@example.com")",
                                  server.Port()));
  TNotifyingService& s = sup.AddNotifying("web");
  s.Notify = "ops@example.com";
  TLogCapture log;
  s.DoNotify(doExitRetry, "web.exe exited as 1 - retry now");
  // AllSent must report the notification sent before the log and the mail are examined.
  ASSERT_TRUE(test::AllSent(sup));
  // Exactly one log line ends with the event, the service, its context and res=1.
  EXPECT_EQ(log.Ending("DoNotify ExitRetry web: web.exe exited as 1 - retry now res=1").size(), 1u) << log.All();
  ASSERT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
  std::string mail = server.Mail(1);
  // When the computer name is empty, "unknown" is expected in the subject and the body.
  std::string computer = ComputerName().empty() ? "unknown" : ComputerName();
  const std::string& serviceName = sup.SupervisorSettings().ServiceName;
  EXPECT_NE(mail.find("to: ops@example.com\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find(Fmt("\r\nSubject: [% %] ExitRetry web\r\n", computer, serviceName)), std::string::npos)
      << mail;
  const std::string body = MailBody(mail);
  // The report after the first line begins with the current UTC date and later has a Bios line.
  EXPECT_NE(body.find(Fmt("% web on host % triggered a \"ExitRetry\" notification.\r\n\r\nCurrent UTC date: ",
                          serviceName, computer)),
            std::string::npos)
      << mail;
  EXPECT_NE(body.find("\r\nBios: "), std::string::npos) << body;
  EXPECT_NE(body.find("\r\nContext = web.exe exited as 1 - retry now\r\n"), std::string::npos) << body;
}

// Text in any script arrives as it was sent, labelled as UTF-8, in a mail
// that carries its own identity and date.
TEST(MailTest, NotificationMailKeepsEveryScript) {
  if (RecorderPython().empty()) GTEST_SKIP() << "no Python here to run the SMTP recorder";
  TSmtpRecorder server("");
  ASSERT_NE(server.Port(), 0);
  TTempFolder work;
  TNotifySupervisor sup(work, Fmt(R"("Options": ["saoNoWinJob"], "CommandFile": "", "Smtp": "127.0.0.1:%", )"
                                  R"("SmtpFrom": "norv@example.com")",
                                  server.Port()));
  const std::string name = "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB8\xD1\x81-\xE6\x97\xA5\xE6\x9C\xAC";  // сервис-日本
  const std::string message =
      "\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB0\xE3\x83\xA9\xE3\x83\xA0 \xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88"
      "\xD0\xB8\xD0\xBB\xD0\xB0\xD1\x81\xD1\x8C \xE2\x82\xAC \xC3\xA9";  // プログラム завершилась € é
  TNotifyingService& s = sup.AddNotifying(name);
  s.Notify = "ops@example.com";
  s.DoNotify(doExitRetry, message);
  ASSERT_TRUE(test::AllSent(sup));
  ASSERT_TRUE(WaitUntil([&] { return !server.Mail(1).empty(); }));
  std::string mail = server.Mail(1);
  // The +2 keeps the CR LF of the last header line in head, so whole-line searches can match it.
  std::string head = mail.substr(0, mail.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\nDate: "), std::string::npos) << head;
  std::smatch id;
  // The Message-ID is two lowercase hex parts joined by a dot, at example.com.
  EXPECT_TRUE(std::regex_search(head, id, std::regex("\r\nMessage-ID: <[0-9a-f]+\\.[0-9a-f]+@example\\.com>\r\n")))
      << head;
  std::smatch subject;
  ASSERT_TRUE(std::regex_search(head, subject, std::regex("\r\nSubject: ([^\r]*)\r\n"))) << head;
  std::string decoded;
  // Only the encoded words are decoded, and their joined parts must contain the event followed by
  // the full name.
  for (const std::string& word : SplitText(subject[1].str(), ' '))
    if (word.starts_with("=?UTF-8?B?")) decoded += Base64Decode(word.substr(10, word.size() - 12));
  EXPECT_NE(decoded.find("ExitRetry " + name), std::string::npos) << subject[1];
  const std::string body = MailBody(mail);
  // The body travels in Base64, so it is decoded before the name and the message are looked for.
  EXPECT_NE(body.find(" " + name + " on host "), std::string::npos) << body;
  EXPECT_NE(body.find("\r\nContext = " + message + "\r\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace norv
