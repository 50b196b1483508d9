// The words of the supervisor's own verbs and how a command word selects one.
#pragma once

#include <optional>
#include <string_view>

namespace norv {

enum class TSupervisorVerb { List, Settings, New, Retry, Resume, Disable, Enable, Reload, Restart, Halt, Launch, Rotate,
                             Password, Signal };

/// The verb of `word` (the command word without its switch prefix), ASCII
/// case ignored: RELOAD, RESTART, HALT, LAUNCH, ROTATE or SIGNAL when it is that whole word
/// (so a misspelt one falls through to the daemon's help, never to one of its
/// service-wide verbs); otherwise the first word of
/// "LIST|SETTINGS|NEW|RETRY|RESUME|DISABLE|ENABLE|PASSWORD" that it begins with; none
/// when no word matches.
std::optional<TSupervisorVerb> MatchSupervisorVerb(std::string_view word);

}  // namespace norv
