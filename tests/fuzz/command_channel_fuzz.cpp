// What arrives through the command folder: a command file's text and a
// reply file's text. Rules: an accepted command is one line without control
// bytes and the supervisor answers it without raising; its log text holds
// no control bytes; every reply survives its file.
#include <memory>
#include <string>

#include "execution/command_channel.h"
#include "execution/command_file.h"
#include "execution/supervisor_commands.h"
#include "fuzz/fuzz_input.h"
#include "supervisor/supervisor_fixture.h"

namespace {

using namespace norv;

// One supervisor for the whole run, with two definitions that launch
// nothing: the verbs find them, and their actions run no program.
test::TTestSupervisor& Supervisor() {
  static test::TTempFolder work;
  static std::unique_ptr<test::TTestSupervisor> supervisor = [] {
    test::WriteDefinition(work, "a.service", test::Definition("alpha", 10));
    test::WriteDefinition(work, "b.service", test::Definition("beta", 20, "\"Start\": [\"sleep:1\"]"));
    return std::make_unique<test::TTestSupervisor>(work);
  }();
  return *supervisor;
}

void CheckReply(const TCommandReply& reply) {
  const TCommandReply back = ParseReplyFileText(ReplyFileText(reply));
  fuzz::Require(back.Ok == reply.Ok && back.Text == reply.Text, "a reply survives its file");
}

bool HasControlBytes(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  CheckReply(ParseReplyFileText(raw));
  std::string command;
  if (!CheckCommandText(raw, command).empty()) return 0;
  fuzz::Require(command.find_first_of("\r\n") == std::string::npos, "an accepted command is one line");
  fuzz::Require(!HasControlBytes(CommandLogText(command)), "a command's log text holds no control bytes");
  IsReloadCommand(command);
  CheckReply(RunSupervisorCommand(Supervisor(), command));
  return 0;
}
