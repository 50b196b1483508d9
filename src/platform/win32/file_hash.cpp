/*
 * Computes MD5 and SHA-256 digests of a file's content through the Windows CNG hashing API.
 * HashFile opens the file, creates a TBCryptHash for the chosen algorithm, feeds it the file in 64
 * KiB chunks, and returns the digest as lower-case hex. Any open, read or hashing failure returns
 * an empty string.
 */
#include "platform/system_info.h"

#include <windows.h>

#include <bcrypt.h>

#include <memory>

#include "platform/files.h"

namespace norv {
namespace {

// Two digits per byte, high nibble first, so byte 0xA7 becomes "a7".
std::string HexOf(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

class TBCryptHash {
 public:
  explicit TBCryptHash(const wchar_t* algorithm) {
    // A failed provider open leaves both handles null, and a failed hash creation leaves Hash_
    // null. Valid therefore covers both cases, and the destructor releases only what was opened.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Algorithm_, algorithm, nullptr, 0))) Algorithm_ = nullptr;
    if (Algorithm_ && !BCRYPT_SUCCESS(BCryptCreateHash(Algorithm_, &Hash_, nullptr, 0, nullptr, 0, 0)))
      Hash_ = nullptr;
  }
  ~TBCryptHash() {
    if (Hash_) BCryptDestroyHash(Hash_);
    if (Algorithm_) BCryptCloseAlgorithmProvider(Algorithm_, 0);
  }
  TBCryptHash(const TBCryptHash&) = delete;
  TBCryptHash& operator=(const TBCryptHash&) = delete;

  bool Valid() const { return Hash_ != nullptr; }
  bool Add(unsigned char* data, size_t size) {
    return BCRYPT_SUCCESS(BCryptHashData(Hash_, data, static_cast<ULONG>(size), 0));
  }
  std::string FinishHex() {
    DWORD length = 0;
    ULONG got = 0;
    // BCRYPT_HASH_LENGTH gives the digest size: 16 bytes for MD5, 32 for SHA-256.
    if (!BCRYPT_SUCCESS(BCryptGetProperty(Hash_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                          sizeof length, &got, 0)))
      return {};
    std::unique_ptr<unsigned char[]> digest(new unsigned char[length]);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(Hash_, digest.get(), length, 0))) return {};
    return HexOf(digest.get(), length);
  }

 private:
  BCRYPT_ALG_HANDLE Algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE Hash_ = nullptr;
};

std::string HashFile(const std::string& path, const wchar_t* algorithm) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(FOpenUtf8(path, "rb"), &std::fclose);
  if (!file) return {};
  TBCryptHash hash(algorithm);
  if (!hash.Valid()) return {};
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    if (!hash.Add(chunk, n)) return {};
  // The read loop also stops at a read error, so ferror tells that apart from a clean end of file.
  if (std::ferror(file.get())) return {};
  return hash.FinishHex();
}

}  // namespace

std::string FileMD5(const std::string& path) { return HashFile(path, BCRYPT_MD5_ALGORITHM); }

std::string FileSHA256(const std::string& path) { return HashFile(path, BCRYPT_SHA256_ALGORITHM); }

}  // namespace norv
