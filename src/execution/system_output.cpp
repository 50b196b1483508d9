/*
 * Turns a sub-service's output stream into system-log information entries, one per line, tagged
 * with its name; text after the last newline waits in Partial_ until more arrives, Flush runs, or
 * the object is destroyed.
 */
#include "execution/system_output.h"

namespace norv {

TSystemOutput::TSystemOutput(std::unique_ptr<TSystemLog> log, std::string subService)
    : Log_(std::move(log)), SubService_(std::move(subService)) {}

TSystemOutput::~TSystemOutput() { Flush(); }

bool TSystemOutput::Supported() {
  // A system's log that takes information lines takes output lines; the
  // event log keeps to errors and warnings, and would be flooded.
  return (SystemLogLevels(LogBit(llInfo)) & LogBit(llInfo)) != 0;
}

void TSystemOutput::Write(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      Partial_.append(chunk);
      // A buffer with no newline is sent in full SystemOutputLineMax pieces, so it never stays
      // that large; 150 KiB pending sends two 64 KiB entries and keeps 22 KiB.
      while (Partial_.size() >= SystemOutputLineMax) {
        Send(std::string_view(Partial_).substr(0, SystemOutputLineMax));
        Partial_.erase(0, SystemOutputLineMax);
      }
      return;
    }
    Partial_.append(chunk.substr(0, end));
    chunk.remove_prefix(end + 1);
    if (!Partial_.empty() && Partial_.back() == '\r') Partial_.pop_back();
    Send(Partial_);
    Partial_.clear();
  }
}

void TSystemOutput::Flush() {
  if (Partial_.empty()) return;
  Send(Partial_);
  Partial_.clear();
}

void TSystemOutput::Send(std::string_view line) {
  // The at == 0 test makes an empty line send one empty entry.
  for (size_t at = 0; at < line.size() || at == 0; at += SystemOutputLineMax) {
    Log_->Write({llInfo, std::string(line.substr(at, SystemOutputLineMax)), {}, SubService_});
    if (line.empty()) break;
  }
}

}  // namespace norv
