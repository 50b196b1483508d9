/*
 * Builds the supervisor's refusal message for a configuration path that anyone besides the
 * administrators may write.
 */
#include "platform/file_trust.h"

#include "base/text.h"

namespace norv {

std::string ConfigurationTrustProblem(std::string_view what, const std::string& path) {
  if (!RunsWithSystemRights()) return {};
  std::string others = OthersWhoMayWrite(path);
  if (others.empty()) return {};
  return Fmt("% % is refused: %; %", what, path, others, TrustRepairHint(path));
}

}  // namespace norv
