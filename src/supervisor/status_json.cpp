// The JSON status beside the state file, for monitoring tools.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "supervisor/status_text.h"
#include "supervisor/supervisor_status.h"

namespace norv {

namespace {

namespace rj = rapidjson;
using TJsonWriter = rj::Writer<rj::StringBuffer>;

// Names and messages come from files and programs: a cut character or a
// stray byte must not make the whole document unreadable.
void Text(TJsonWriter& w, std::string_view text) {
  // Text that is already valid is written straight from the view. Only a bad text pays for the
  // copy that ValidUtf8 makes.
  if (IsValidUtf8(text)) {
    w.String(text.data(), static_cast<rj::SizeType>(text.size()));
  } else {
    const std::string valid = ValidUtf8(text);
    w.String(valid.data(), static_cast<rj::SizeType>(valid.size()));
  }
}

void Member(TJsonWriter& w, const char* key) { w.Key(key); }

void SubService(TJsonWriter& w, const TSubServiceStatus& s) {
  w.StartObject();
  Member(w, "name");
  Text(w, s.Name);
  Member(w, "level");
  w.Int(s.Level);
  Member(w, "disabled");
  w.Bool(s.Disabled);
  Member(w, "keepAlive");
  w.Bool(s.KeepAlive);
  Member(w, "state");
  w.String(StateText(s.State));
  Member(w, "message");
  Text(w, s.Message);
  // The launch members appear only for a launched sub-service, so a definition that only runs
  // actions gets an object with six members.
  if (s.Launched) {
    Member(w, "pid");
    // A zero Pid is written as JSON null, not as 0.
    if (s.Pid != 0) w.Uint(s.Pid); else w.Null();
    Member(w, "started");
    Text(w, Iso8601LocalText(static_cast<std::time_t>(s.Started)));
    Member(w, "restarts");
    w.Uint(s.Restarts);
    Member(w, "lastExitCode");
    // Until the program has exited once, lastExitCode is null rather than a stale or default
    // number.
    if (s.Exited) w.Int(s.LastExitCode); else w.Null();
    Member(w, "lastStop");
    if (s.LastStop.empty()) w.Null(); else Text(w, s.LastStop);
  }
  w.EndObject();
}

}  // namespace

// writtenTime is taken apart from status, so the same status can be rendered again with only that
// member changed.
std::string JsonStatus(const TSupervisorStatus& status, std::time_t writtenTime) {
  rj::StringBuffer buffer;
  TJsonWriter w(buffer);
  w.StartObject();
  Member(w, "serviceName");
  Text(w, status.ServiceName);
  Member(w, "pid");
  w.Uint(status.Pid);
  Member(w, "startTime");
  Text(w, Iso8601LocalText(status.StartTime));
  Member(w, "changeTime");
  Text(w, Iso8601LocalText(status.ChangeTime));
  Member(w, "writtenTime");
  Text(w, Iso8601LocalText(writtenTime));
  Member(w, "message");
  Text(w, status.Message);
  Member(w, "subServices");
  w.StartArray();
  for (const TSubServiceStatus& s : status.Services) SubService(w, s);
  w.EndArray();
  w.EndObject();
  // The length comes from GetSize, and one newline is added after the closing brace.
  std::string json(buffer.GetString(), buffer.GetSize());
  json += '\n';
  return json;
}

}  // namespace norv
