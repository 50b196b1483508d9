// Who may write a configuration file, read from its rights: the Windows
// access-list rule fed descriptors built for the test, and the sealing of a
// password for this machine.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_accounts.h"
#include "common/test_support.h"
#include "platform/file_trust.h"
#include "platform/os_family.h"
#include "platform/run_account.h"

namespace norv {
namespace {

TEST(FileTrustTest, AccessListsThatLetOthersWriteAreNamed) {
  if (RunningOsFamily() != TOsFamily::Windows) GTEST_SKIP() << "Windows security descriptors";
  struct TCase {
    std::string Sddl;
    std::string Others;  ///< "" when only the administrators may write
  };
  const std::vector<TCase> cases = {
      {"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)", ""},
      {"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;WD)", ""},                      // everyone reads and runs
      {"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", ""},                      // inherit-only: not this file
      {"O:BAD:(A;;FA;;;BA)(A;;FA;;;OW)", ""},                            // OWNER RIGHTS of an administrator
      {"O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", "BUILTIN\\Users may write it"},
      {"O:BAD:(A;;FA;;;BA)(A;;GA;;;WD)", "\\Everyone may write it"},
      {"O:BAD:(A;;FA;;;BA)(A;;SD;;;AU)", "NT AUTHORITY\\Authenticated Users may write it"},
      {"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", "BUILTIN\\Users may write it"},  // may change the rights
      {"O:BUD:(A;;FA;;;BA)", "owned by BUILTIN\\Users"},
      {"O:BA", "no access list (everyone may write it)"},  // no DACL at all: anyone may do anything
  };
  for (const TCase& c : cases) {
    std::string others;
    ASSERT_TRUE(test::OthersWhoMayWriteSddl(c.Sddl, others)) << c.Sddl;
    // Account names differ between systems in their domain part; the rule
    // is what is checked.
    if (c.Others.empty()) {
      EXPECT_EQ(others, "") << c.Sddl;
    } else {
      EXPECT_NE(others.find(c.Others.substr(c.Others.find('\\') + 1)), std::string::npos)
          << c.Sddl << ": " << others;
    }
  }
}

TEST(FileTrustTest, PasswordIsSealedForThisMachine) {
  const std::string password = "correct horse battery staple";
  if (RunningOsFamily() != TOsFamily::Windows) {
    EXPECT_THROW(EncryptSecretForMachine(password), std::runtime_error);
    return;
  }
  const std::string sealed = EncryptSecretForMachine(password);
  EXPECT_EQ(sealed.rfind("machine:", 0), 0u) << sealed;
  EXPECT_EQ(sealed.find("horse"), std::string::npos) << sealed;
  std::string opened, error;
  ASSERT_TRUE(DecryptSecretForMachine(sealed, opened, error)) << error;
  EXPECT_EQ(opened, password);
  for (const std::string& bad : {password, std::string("machine:") + "AAAA" + sealed.substr(12), std::string("machine:")}) {
    opened.clear();
    EXPECT_FALSE(DecryptSecretForMachine(bad, opened, error)) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(password), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace norv
