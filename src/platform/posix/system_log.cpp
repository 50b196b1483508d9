// The journal, through libsystemd: one entry per line, its fields as given.
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "platform/system_log.h"

namespace norv {

namespace {

class TJournal final : public TSystemLog {
 public:
  explicit TJournal(std::string identifier) : Identifier_(std::move(identifier)) {}
  void Write(const TSystemLogEntry& entry) override {
    const std::vector<std::string> fields = JournalFields(Identifier_, entry);
    std::vector<iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
      parts[i] = iovec{const_cast<char*>(fields[i].data()), fields[i].size()};
    // No journal running: the line is lost there, never held.
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  }

 private:
  const std::string Identifier_;
};

}  // namespace

TLogLevels SystemLogLevels(TLogLevels levels) { return levels; }

std::unique_ptr<TSystemLog> OpenSystemLog(const std::string& source) { return std::make_unique<TJournal>(source); }

std::string RegisterSystemLogSource(const std::string&, const std::string&) { return {}; }
std::string UnregisterSystemLogSource(const std::string&) { return {}; }

}  // namespace norv
