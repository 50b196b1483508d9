// The metrics text beside the state file, in the text exposition format that
// the node and Windows exporters' textfile collectors publish as it is.
#include "supervisor/status_text.h"
#include "supervisor/supervisor_status.h"

namespace norv {

namespace {

// A label value: backslash, double quote and line feed escaped, and valid
// UTF-8 as the format requires.
void AppendLabel(std::string& out, std::string_view value) {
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

void Header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, std::string_view name, std::string_view subService, std::string_view value) {
  out.append(name).append("{name=\"");
  AppendLabel(out, subService);
  out.append("\"} ").append(value).append("\n");
}

}  // namespace

std::string MetricsStatus(const TSupervisorStatus& status) {
  std::string out;
  out.reserve(512 + status.Services.size() * 256);
  Header(out, "norvsvc_subservice_state", "gauge",
         "Current state of each loaded sub-service: one sample of value 1, labelled with the state.");
  for (const TSubServiceStatus& s : status.Services) {
    out.append("norvsvc_subservice_state{name=\"");
    AppendLabel(out, s.Name);
    out.append("\",state=\"").append(StateText(s.State)).append("\"} 1\n");
  }
  Header(out, "norvsvc_subservice_restarts_total", "counter",
         "Launches of the sub-service's program after the first, since the supervisor started.");
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched) Sample(out, "norvsvc_subservice_restarts_total", s.Name, std::to_string(s.Restarts));
  Header(out, "norvsvc_subservice_last_exit_code", "gauge", "Exit code of the program's last run.");
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched && s.Exited) Sample(out, "norvsvc_subservice_last_exit_code", s.Name, std::to_string(s.LastExitCode));
  Header(out, "norvsvc_subservice_start_time_seconds", "gauge",
         "Start of the program's current launch, seconds since 1970-01-01 UTC.");
  for (const TSubServiceStatus& s : status.Services)
    if (s.Launched) Sample(out, "norvsvc_subservice_start_time_seconds", s.Name, std::to_string(s.Started));
  Header(out, "norvsvc_supervisor_problem", "gauge",
         "1 while the supervisor reports a problem of its own (a reload that failed), labelled with its message.");
  if (!status.Message.empty()) {
    out.append("norvsvc_supervisor_problem{message=\"");
    AppendLabel(out, status.Message);
    out.append("\"} 1\n");
  }
  return out;
}

}  // namespace norv
