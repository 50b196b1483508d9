// The metrics text beside the state file, in the text exposition format that
// the node and Windows exporters' textfile collectors publish as it is.
#include "supervisor/status_text.h"
#include "supervisor/supervisor_status.h"

namespace norv {

namespace {

// A label value: backslash, double quote and line feed escaped, and valid
// UTF-8 as the format requires.
void AppendLabelValue(std::string& out, std::string_view value) {
  // Repair comes before escaping, so a stray byte turns into a replacement character and never
  // into an invalid label. Backslash, quote and line feed are single ASCII bytes that never occur
  // inside a multi-byte sequence, so scanning byte by byte is exact. For example, a"b becomes
  // a\"b.
  const std::string valid = ValidUtf8(value);
  for (char c : valid) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// The header is written even when no sample follows it. For instance, norvsvc_supervisor_problem
// keeps its HELP and TYPE lines while the message is empty.
void Header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

// The samples of one metrics file. Every series starts with the supervisor's
// label, so that two supervisors' files read by one collector never give the
// same series twice.
class TSamples {
 public:
  // Only a reference to out and a view of the name are kept, so both must outlive the object. Here
  // they are MetricsStatus's out and status.ServiceName.
  TSamples(std::string& out, std::string_view supervisor) : Out_(out), Supervisor_(supervisor) {}

  /// Opens a sample of `name`; labels follow, then Value ends it.
  TSamples& Start(std::string_view name) {
    // The brace stays open so that Label calls can add ",name=\"...\"" pairs. For example,
    // Start("x").Label("name","a").Value(1) gives x{supervisor="S",name="a"} 1 on one line.
    Out_.append(name).append("{supervisor=\"");
    AppendLabelValue(Out_, Supervisor_);
    Out_ += '"';
    return *this;
  }
  TSamples& Label(std::string_view label, std::string_view value) {
    Out_.append(",").append(label).append("=\"");
    AppendLabelValue(Out_, value);
    Out_ += '"';
    return *this;
  }
  void Value(std::string_view value) { Out_.append("} ").append(value).append("\n"); }
  template <typename T>
  void Value(T value) {
    // Numbers go through std::to_string. The temporary string lives until the end of this full
    // expression, which covers the append in the string_view overload.
    Value(std::string_view(std::to_string(value)));
  }

 private:
  std::string& Out_;
  std::string_view Supervisor_;
};

void SupervisorSeries(std::string& out, TSamples& samples, const TSupervisorStatus& status, std::time_t writtenTime) {
  Header(out, "norvsvc_supervisor_start_time_seconds", "gauge",
         "When the supervisor's process began, seconds since 1970-01-01 UTC.");
  // The cast to std::int64_t gives std::to_string an integer type whatever std::time_t is.
  samples.Start("norvsvc_supervisor_start_time_seconds").Value(static_cast<std::int64_t>(status.StartTime));
  Header(out, "norvsvc_supervisor_pid", "gauge", "Process id of the supervisor.");
  samples.Start("norvsvc_supervisor_pid").Value(status.Pid);
  Header(out, "norvsvc_status_written_time_seconds", "gauge",
         "When the supervisor wrote this file, seconds since 1970-01-01 UTC; rewritten at least once a minute.");
  samples.Start("norvsvc_status_written_time_seconds").Value(static_cast<std::int64_t>(writtenTime));
  Header(out, "norvsvc_supervisor_problem", "gauge",
         "1 while the supervisor reports a problem of its own (a reload that failed), labelled with its message.");
  // The sample exists only while Message is non-empty, so its absence means no problem is
  // reported.
  if (!status.Message.empty()) samples.Start("norvsvc_supervisor_problem").Label("message", status.Message).Value(1);
}

}  // namespace

std::string MetricsStatus(const TSupervisorStatus& status, std::time_t writtenTime) {
  std::string out;
  // The reservation is only a size guess; a longer text simply grows the string.
  out.reserve(1024 + status.Services.size() * 320);
  TSamples samples(out, status.ServiceName);
  Header(out, "norvsvc_subservice_state", "gauge",
         "Current state of each loaded sub-service: one sample of value 1, labelled with the state; keep_alive is "
         "false for a definition that only runs start actions.");
  // Every loaded sub-service gets exactly one sample of value 1. Its state is carried in the
  // label, so a change of state gives a different series instead of a different value.
  for (const TSubServiceStatus& s : status.Services)
    samples.Start("norvsvc_subservice_state")
        .Label("name", s.Name)
        .Label("state", StateText(s.State))
        .Label("keep_alive", BoolText(s.KeepAlive))
        .Label("disabled", BoolText(s.Disabled))
        .Value(1);
  Header(out, "norvsvc_subservice_restarts_total", "counter",
         "Launches of the sub-service's program after the first, since the supervisor started.");
  // Restarts, exit codes and start times are written only for launched sub-services. The exit code
  // also needs Exited, so a program that never ended has no exit-code series.
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched) samples.Start("norvsvc_subservice_restarts_total").Label("name", s.Name).Value(s.Restarts);
  Header(out, "norvsvc_subservice_last_exit_code", "gauge", "Exit code of the program's last run.");
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched && s.Exited)
      samples.Start("norvsvc_subservice_last_exit_code").Label("name", s.Name).Value(s.LastExitCode);
  Header(out, "norvsvc_subservice_start_time_seconds", "gauge",
         "Start of the program's current launch, seconds since 1970-01-01 UTC.");
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched) samples.Start("norvsvc_subservice_start_time_seconds").Label("name", s.Name).Value(s.Started);
  // The supervisor's own series come after all the sub-service families.
  SupervisorSeries(out, samples, status, writtenTime);
  return out;
}

}  // namespace norv
