/*
 * Hashes a whole file through OpenSSL's EVP digest interface, with MD5 or SHA-256, and returns the
 * digest as lowercase hex; any failure to open, read or digest yields an empty string.
 */
#include "platform/system_info.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/files.h"

namespace norv {
namespace {

std::string HexOf(const unsigned char* bytes, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // High nibble first: a byte 0xA7 gives 'a' then '7'.
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string HashFile(const std::string& path, const EVP_MD* algorithm) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(FOpenUtf8(path, "rb"), &std::fclose);
  if (!file) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) return {};
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    if (EVP_DigestUpdate(context.get(), chunk, n) != 1) return {};
  // fread returns 0 both at end of file and on a read error; ferror tells them apart, so a partial
  // read gives no hash.
  if (std::ferror(file.get())) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  return HexOf(digest, length);
}

}  // namespace

std::string FileMD5(const std::string& path) { return HashFile(path, EVP_md5()); }

std::string FileSHA256(const std::string& path) { return HashFile(path, EVP_sha256()); }

}  // namespace norv
