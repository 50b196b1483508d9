#include "platform/win32/server_certificate.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>  // the SECURITY_FLAG_ values of the SSL policy

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "platform/file_content.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

/// A file of authorities is a few certificates; more is not such a file.
constexpr std::size_t kMaxAuthoritiesFileBytes = 1 << 20;

struct TStoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using TStore = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, TStoreCloser>;

struct TChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using TChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, TChainFreer>;

std::string HexCode(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

/// The certificates of a PEM file, each "-----BEGIN CERTIFICATE-----" block
/// added to a memory store. Null with `error` set when the file cannot be
/// read or holds none.
TStore ReadAuthorities(const std::string& path, std::string& error) {
  std::string pem;
  if (ReadFileContent(path, pem, kMaxAuthoritiesFileBytes) != TFileRead::Read) {
    error = Fmt("the trusted authorities file % cannot be read", path);
    return nullptr;
  }
  TStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    error = Fmt("CertOpenStore failed with %", GetLastError());
    return nullptr;
  }
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  int count = 0;
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr))
      ++count;
  }
  if (count == 0) {
    error = Fmt("the trusted authorities file % holds no certificate", path);
    return nullptr;
  }
  return store;
}

bool InStore(HCERTSTORE store, const CERT_CONTEXT* certificate) {
  const CERT_CONTEXT* found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                         certificate, nullptr);
  if (found == nullptr) return false;
  CertFreeCertificateContext(found);
  return true;
}

/// True when one certificate of the chain's main path is one of `store`.
bool ChainPassesThrough(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE store) {
  if (chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN* path = chain->rgpChain[0];
  for (DWORD i = 0; i < path->cElement; ++i)
    if (InStore(store, path->rgpElement[i]->pCertContext)) return true;
  return false;
}

/// The binary form of `host` when it is an IPv4 or IPv6 address; empty for a name.
std::string AddressBytes(const std::string& host) {
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), sizeof(v4));
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), sizeof(v6));
  return std::string();
}

/// True when the certificate's alternative names hold the IP address `address`
/// (binary). An address is matched only there, never against a common name.
bool NamesAddress(const CERT_CONTEXT* certificate, const std::string& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* names = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (names == nullptr) return false;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData, names->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < decoded->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(decoded);
  return found;
}

}  // namespace

bool CheckServerCertificate(const void* certificate, const std::string& host,
                            const std::string& trustedAuthoritiesFile, std::string& error) {
  const auto* server = static_cast<const CERT_CONTEXT*>(certificate);
  TStore authorities;
  if (!trustedAuthoritiesFile.empty()) {
    authorities = ReadAuthorities(trustedAuthoritiesFile, error);
    if (!authorities) return false;
  }
  // Intermediates come from what the server sent and, with a file, from it.
  TStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra) {
    error = Fmt("CertOpenStore failed with %", GetLastError());
    return false;
  }
  CertAddStoreToCollection(extra.get(), server->hCertStore, 0, 0);
  if (authorities) CertAddStoreToCollection(extra.get(), authorities.get(), 0, 0);

  LPSTR serverUsage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &serverUsage;
  const CERT_CHAIN_CONTEXT* rawChain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra.get(), &chainPara, 0, nullptr, &rawChain)) {
    error = Fmt("CertGetCertificateChain failed with %", HexCode(GetLastError()));
    return false;
  }
  TChain chain(rawChain);

  // With a file of our own, its certificates are the only anchors: the chain
  // must run through one of them, and the system's opinion of the root is
  // moot (a self-made authority is unknown to it).
  if (authorities && !ChainPassesThrough(chain.get(), authorities.get())) {
    error = Fmt("the server certificate of % is not issued by an authority of %", host, trustedAuthoritiesFile);
    return false;
  }
  // The system's policy does not match addresses everywhere (Wine's matches
  // names only), so an address is compared here and the policy checks the rest.
  const std::string address = AddressBytes(host);
  if (!address.empty() && !NamesAddress(server, address)) {
    error = Fmt("the server certificate does not name the address %", host);
    return false;
  }
  std::wstring serverName = Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = (authorities ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0) |
                  (address.empty() ? 0 : SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
  ssl.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA policyPara = {};
  policyPara.cbSize = sizeof(policyPara);
  policyPara.dwFlags = authorities ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policyPara.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara, &status)) {
    error = Fmt("CertVerifyCertificateChainPolicy failed with %", HexCode(GetLastError()));
    return false;
  }
  if (status.dwError != 0) {
    error = Fmt("the server certificate is refused for % (%)", host, HexCode(status.dwError));
    return false;
  }
  return true;
}

}  // namespace norv
