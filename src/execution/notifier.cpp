#include "execution/notifier.h"

#include <ctime>

#include "base/command_line.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_encoding.h"
#include "daemon/daemon_texts.h"
#include "execution/actions.h"
#include "execution/exception_name.h"
#include "execution/system_report.h"
#include "execution/text_file_append.h"
#include "platform/launcher.h"
#include "platform/program_file.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// A piece of a target: text of the target itself (expanded later) or a
// marker's value (inserted as it is).
struct TPiece {
  std::string Text;
  bool Value;
};

// Splits every target piece at `marker`, putting `value` in its place.
void ReplaceMarker(std::vector<TPiece>& pieces, std::string_view marker, const std::string& value) {
  std::vector<TPiece> result;
  for (TPiece& piece : pieces) {
    if (piece.Value) {
      result.push_back(std::move(piece));
      continue;
    }
    std::string_view text = piece.Text;
    for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker)) {
      result.push_back({std::string(text.substr(0, at)), false});
      result.push_back({value, true});
      text.remove_prefix(at + marker.size());
    }
    result.push_back({std::string(text), false});
  }
  pieces = std::move(result);
}

int SendToProgramOrFile(TSubService& service, std::string_view reasonText, const std::string& target,
                        const std::string& message) {
  std::vector<std::string> words;
  if (!SplitCommandLine(target, words) || words.empty() || words[0].empty()) return -1;
  // Linux has no "MZ" images: a program target is a file this user may run
  // that is an ELF binary or a "#!" script (see IsProgramFile).
  if (IsProgramFile(words[0])) return RunCommand(target, true, "", RfBit(rfShareConsole));
  TMemoryStatus memory = MemoryStatus();
  std::string entry = Fmt("% %: % [mem=%/%] [cpu=%]", reasonText, service.Name, message,
                          daemon_text::ByteSizeText(memory.Available), daemon_text::ByteSizeText(memory.Total),
                          CpuLoadText());
  return AppendToTextFile(words[0], entry, NotifyFileMaxBytes, std::time(nullptr)) ? 1 : 0;
}

int SendToTarget(TSupervisor& owner, TSubService& service, std::string_view reasonText, const std::string& target,
                 const std::string& message) {
  if (IsUrlTarget(target)) return HttpGetStatus(owner, target);
  if (target.find('@') != std::string::npos)
    return owner.SendNotificationMail(service, reasonText, target, message) ? 1 : 0;
  return SendToProgramOrFile(service, reasonText, target, message);
}

}  // namespace

std::vector<std::string> NotifyTargets(std::string_view notify) {
  std::vector<std::string> targets;
  for (const std::string& part : SplitText(notify, ',')) {
    std::string target = TrimControl(part);
    if (!target.empty()) targets.push_back(std::move(target));
  }
  return targets;
}

bool IsUrlTarget(std::string_view target) {
  return target.size() >= 6 && (StartsWithText(target, "http:") || StartsWithText(target, "https:"));
}

std::string PrepareNotifyTarget(TSupervisor& owner, const TSubService& service, std::string_view target,
                                std::string_view reasonText, const std::string& message) {
  std::vector<TPiece> pieces{{std::string(target), false}};
  ReplaceMarker(pieces, "%what%", std::string(reasonText));
  if (IsUrlTarget(target)) ReplaceMarker(pieces, "%urimsg%", UrlEncodeQueryValue(message));
  ReplaceMarker(pieces, "%msg%", message);
  std::string result;
  for (const TPiece& piece : pieces)
    result += piece.Value ? piece.Text : owner.ExpandEntry(&service, piece.Text, false);
  return result;
}

void SendNotification(TSupervisor& owner, TSubService& service, TDoNotify reason, const std::string& message) {
  const std::string_view reasonText = NotifyReasonText(reason);
  for (const std::string& target : NotifyTargets(service.Notify)) {
    int result = 0;
    try {
      result = SendToTarget(owner, service, reasonText,
                            PrepareNotifyTarget(owner, service, target, reasonText, message), message);
    } catch (const std::exception& e) {
      TLog::Log(llDebug, "DoNotify % %: % raised %", reasonText, service.Name, message, ExceptionName(e));
    }
    TLog::Log(llTrace, "DoNotify % %: % res=%", reasonText, service.Name, message, result);
  }
}

}  // namespace norv
