// The /password verb: a Windows account's password, read without echo and
// stored in the definition encrypted for this machine, never in clear text.
#include <stdexcept>

#include "base/exceptions.h"
#include "base/log.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/paths.h"
#include "platform/run_account.h"
#include "supervisor/supervisor.h"

namespace norv {

void TSupervisor::StorePassword(const std::vector<std::string>& parameters) {
  TLogScope scope("StorePassword", this);
  WriteBanner();
  if (parameters.size() < 2) throw ESupervisor(Fmt("Syntax is % /password \"<servicename>\"", ExeName()));
  TSubServiceSet set;
  // GetServices reloads every definition from the services folder into a local set, and it can
  // throw for an invalid or duplicated file before the name is looked up.
  GetServices(set, *this);
  const std::string name = TrimControl(parameters[1]);
  TSubService* definition = FindService(set, name);
  if (!definition) throw ESupervisor(Fmt("/password: unknown service \"%\"", name));
  if (definition->User.empty()) throw ESupervisor(Fmt("/password: \"%\" has no User", name));
  ConsoleWrite(Fmt("Password of % for \"%\": ", definition->User, name), ccLightGray, false);
  std::string password;
  // A failed read and an empty line are both refused, so an empty password is never encrypted or
  // stored.
  if (!ReadSecretLine(password) || password.empty()) throw ESupervisor("/password: no password given");
  std::string sealed;
  try {
    sealed = EncryptSecretForMachine(password);
  } catch (const std::runtime_error& e) {
    // The clear text is overwritten before the error leaves, because the throw skips the wipe
    // further down.
    password.assign(password.size(), '\0');
    throw ESupervisor(Fmt("/password: %", e.what()));
  }
  password.assign(password.size(), '\0');
  // Only the sealed form is put into the definition, and a false result from SaveSettingsIfChanged
  // is raised as a failed update.
  definition->Password = sealed;
  const std::string file = ExtractFileName(definition->FileName);
  if (!definition->SaveSettingsIfChanged()) throw ESupervisor(Fmt("Impossible to update % file.", file));
  ConsoleWrite(Fmt("The password of \"%\" is stored encrypted for this machine in % file.", name, file),
               ccLightGray);
  TLog::Log(llDebug, "StorePassword: % in %", name, file);
}

}  // namespace norv
