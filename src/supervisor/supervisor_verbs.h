// The words of the supervisor's own verbs and how a command word selects one.
#pragma once

#include <optional>
#include <string_view>

namespace norv {

enum class TSupervisorVerb { List, Settings, New, Retry, Resume, Disable, Enable };

/// The verb of the first word of "LIST|SETTINGS|NEW|RETRY|RESUME|DISABLE|ENABLE"
/// that `word` (the command word without its switch prefix) begins with,
/// ASCII case ignored; none when no word matches.
std::optional<TSupervisorVerb> MatchSupervisorVerb(std::string_view word);

}  // namespace norv
