#include "common/test_accounts.h"

namespace norv::test {

bool CanSwitchAccounts() { return false; }

TTestAccount::TTestAccount() = default;
TTestAccount::~TTestAccount() = default;

bool ReadFileRights(const std::string&, TFileRights&) { return false; }
bool WriteFileRights(const std::string&, const TFileRights&) { return false; }

}  // namespace norv::test
