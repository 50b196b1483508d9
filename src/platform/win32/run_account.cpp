/*
 * Turns a configured Windows account into a logon token for running programs, and seals passwords
 * so that only this machine can unseal them. ResolveRunAccount checks the DOMAIN\name form and
 * unseals the stored password unless the account is LocalService or NetworkService. It then logs
 * on as a service; the TRunAccount it returns owns the token and closes it on destruction.
 * EncryptSecretForMachine and DecryptSecretForMachine are inverses over a "machine:" prefix plus
 * base64 text. Clear passwords are wiped once used.
 */
#include "platform/run_account.h"

#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>

#include "base/text.h"
#include "platform/system_info.h"
#include "platform/win32/wide.h"

namespace norv {

namespace {

// What the stored form starts with, so that a password pasted in clear is
// told apart from one this machine sealed.
constexpr std::string_view kSealedPrefix = "machine:";

// The built-in service accounts log on without a password.
bool IsBuiltInServiceAccount(const std::wstring& domain, const std::wstring& name) {
  // Ordinal and case-insensitive, so "nt authority\localservice" matches too; -1 marks
  // null-terminated strings.
  return CompareStringOrdinal(domain.c_str(), -1, L"NT AUTHORITY", -1, TRUE) == CSTR_EQUAL &&
         (CompareStringOrdinal(name.c_str(), -1, L"LocalService", -1, TRUE) == CSTR_EQUAL ||
          CompareStringOrdinal(name.c_str(), -1, L"NetworkService", -1, TRUE) == CSTR_EQUAL);
}

// Wipes a text that held a password before it is freed.
void Wipe(std::wstring& text) {
  // SecureZeroMemory is not optimized away, so the characters are really overwritten before
  // clear() releases them.
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}
void Wipe(std::string& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size());
  text.clear();
}

}  // namespace

// The logon token is closed once, when the last shared owner lets the account go.
TRunAccount::~TRunAccount() {
  if (Token) CloseHandle(static_cast<HANDLE>(Token));
}

// Every refusal returns null with `error` set. Group is refused because the token already carries
// the account's groups.
std::shared_ptr<const TRunAccount> ResolveRunAccount(const TRunAccountRequest& request, std::string& error) {
  if (!request.Group.empty()) {
    error = Fmt("Group \"%\": a Windows account brings its own groups; leave Group out", request.Group);
    return nullptr;
  }
  const std::size_t slash = request.User.find('\\');
  // Rejects "name", "\name" and "DOMAIN\". Only the first backslash splits, so "a\b\c" gives
  // domain "a" and name "b\c".
  if (request.User.empty() || slash == std::string::npos || slash == 0 || slash + 1 == request.User.size()) {
    error = Fmt("User \"%\" is not DOMAIN\\name, .\\name or NT AUTHORITY\\LocalService", request.User);
    return nullptr;
  }
  std::wstring domain = Widen(request.User.substr(0, slash));
  std::wstring name = Widen(request.User.substr(slash + 1));
  std::wstring password;
  // Built-in service accounts pass a null password; any other account needs the sealed password.
  if (!IsBuiltInServiceAccount(domain, name)) {
    if (request.Password.empty()) {
      error = Fmt("User \"%\" needs a password: store it with /password", request.User);
      return nullptr;
    }
    std::string clear;
    // The decryption error completes the sentence, as in: User ".\svc": Password is not one that
    // /password stored on this machine.
    if (!DecryptSecretForMachine(request.Password, clear, error)) {
      error = Fmt("User \"%\": Password %", request.User, error);
      return nullptr;
    }
    // The narrow clear text is wiped at once, so only the wide copy is left, and that copy is
    // wiped right after the logon.
    password = Widen(clear);
    Wipe(clear);
  }
  HANDLE token = nullptr;
  // A service logon, so the account needs the right to log on as a service.
  BOOL ok = LogonUserW(name.c_str(), domain.c_str(), password.empty() ? nullptr : password.c_str(),
                       LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT, &token);
  // The error is read before Wipe so that nothing can overwrite it.
  DWORD logonError = ok ? 0 : GetLastError();
  Wipe(password);
  if (!ok) {
    error = Fmt("User \"%\" cannot log on (%)", request.User, OsErrorText(static_cast<int>(logonError)));
    return nullptr;
  }
  auto account = std::make_shared<TRunAccount>();
  account->Token = token;
  account->Name = request.User;
  return account;
}

// Always succeeds and does nothing on this platform.
bool ShareWithAccountGroup(const std::string&, const TRunAccount&) { return true; }

// Seals with machine-scope data protection, so any account on this machine can unseal the result
// but another machine cannot. No UI may appear, so a service never blocks on a prompt. Throws on
// failure.
std::string EncryptSecretForMachine(const std::string& secret) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"norvsvc", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error(Fmt("the password cannot be encrypted (%)", OsErrorText(static_cast<int>(GetLastError()))));
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  std::string text;
  // The first call asks for the length of the base64 text without line breaks. The second fills
  // the text and reports how much it wrote, which the final resize keeps.
  if (CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &chars) && chars > 0) {
    text.resize(chars);
    if (!CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &chars)) text.clear();
    text.resize(chars);
  }
  // The sealed bytes are freed before the check, so the throw below leaks nothing.
  LocalFree(out.pbData);
  if (text.empty()) throw std::runtime_error("the encrypted password cannot be written as text");
  // DecryptSecretForMachine expects exactly this shape: the prefix, then base64.
  return std::string(kSealedPrefix) + text;
}

bool DecryptSecretForMachine(const std::string& sealed, std::string& secret, std::string& error) {
  // Anything without the prefix, such as a password pasted in clear, is refused rather than used
  // as it is.
  if (!sealed.starts_with(kSealedPrefix)) {
    error = "is not one that /password stored on this machine";
    return false;
  }
  const std::string text = sealed.substr(kSealedPrefix.size());
  DWORD bytes = 0;
  const DWORD flags = CRYPT_STRING_BASE64;
  std::string binary;
  if (CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, nullptr, &bytes, nullptr,
                           nullptr)) {
    binary.resize(bytes);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags,
                              reinterpret_cast<BYTE*>(binary.data()), &bytes, nullptr, nullptr))
      binary.clear();
  }
  // Invalid base64 and an empty remainder after the prefix give the same message as a missing
  // prefix.
  if (binary.empty()) {
    error = "is not one that /password stored on this machine";
    return false;
  }
  DATA_BLOB in{static_cast<DWORD>(binary.size()), reinterpret_cast<BYTE*>(binary.data())};
  DATA_BLOB out{};
  // Unsealing fails on any other machine, and the system's reason is added to the error.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    error = Fmt("cannot be decrypted on this machine (%)", OsErrorText(static_cast<int>(GetLastError())));
    return false;
  }
  // The system's copy of the clear text is wiped before it is freed; wiping `secret` is left to
  // the caller.
  secret.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace norv
