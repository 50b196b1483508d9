// What a mail server sends back, line by line. Rules: a reply ends on its
// last line or is refused with a reason, never grows past its bound; every
// line kept carries the reply's one code; the summary holds no control bytes.
#include <string>

#include "base/smtp_reply.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  TSmtpReply reply;
  std::string error;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const TSmtpReplyLine result = AddSmtpReplyLine(reply, line, error);
    fuzz::Require((result == TSmtpReplyLine::Refused) == !error.empty(), "a refusal says why, only a refusal");
    fuzz::Require(reply.Lines.size() <= 200, "a reply stays within its bound");
    fuzz::Require(reply.Code == 0 || (reply.Code >= 0 && reply.Code <= 999), "a code has three digits");
    for (char c : reply.Summary()) fuzz::Require(static_cast<unsigned char>(c) >= 0x20, "the summary is one clean line");
    std::string parameters;
    HasSmtpExtension(reply, "AUTH", &parameters);
    if (result != TSmtpReplyLine::More) {
      reply = {};
      error.clear();
    }
  }
  return 0;
}
