// Which keys of a definition differ from another definition of the same
// class, compared through the published property table that reads and
// writes the files, so a key added to the table is compared too.
#pragma once

#include <string_view>
#include <vector>

#include "supervisor/sub_service.h"

namespace norv {

/// The names of the published keys whose values differ between `running`
/// and `fresh`, in table order; empty when every key is equal. Texts compare
/// byte for byte (a Name that only changed its letter case differs).
std::vector<std::string_view> ChangedKeys(const TSubService& running, const TSubService& fresh);

}  // namespace norv
