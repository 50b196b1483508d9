/*
 * Runs a TLS client over an existing TTcpStream through Schannel. Start acquires outbound
 * credentials, drives the handshake, reads the record sizes and, unless told not to, checks the
 * server certificate. SendAll encrypts data in records no larger than the negotiated maximum;
 * Receive hands out text from Plain, which DecryptSome refills from Encrypted, the raw bytes
 * received and not yet decrypted. A renegotiation met while decrypting re-enters Handshake with
 * the bytes already buffered.
 */
#include "platform/win32/tls_stream.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/win32/server_certificate.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

// Schannel allocates each output token, freed by TContextBuffer, and leaves certificate validation
// to Start.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
/// A TLS record is at most 16 KiB plus its framing; a peer sending more
/// without completing one is not speaking TLS.
constexpr std::size_t kMaxPendingBytes = 64 * 1024;

std::string StatusText(std::string_view what, SECURITY_STATUS status) {
  char code[16];
  // The status appears as eight upper-case hex digits after 0x.
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(status));
  return Fmt("% failed with %", what, code);
}

/// Frees a token Schannel allocated for us.
struct TContextBuffer {
  SecBuffer Buffer = {0, SECBUFFER_TOKEN, nullptr};
  TContextBuffer() = default;
  TContextBuffer(const TContextBuffer&) = delete;
  TContextBuffer& operator=(const TContextBuffer&) = delete;
  ~TContextBuffer() {
    // Freed only when Schannel actually allocated a token.
    if (Buffer.pvBuffer) FreeContextBuffer(Buffer.pvBuffer);
  }
};

}  // namespace

struct TTlsStream::TState {
  explicit TState(TTcpStream& tcp) : Tcp(tcp) {}
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    // The context is deleted before the credentials it was made from.
    if (HasContext) DeleteSecurityContext(&Context);
    if (HasCredentials) FreeCredentialsHandle(&Credentials);
  }

  bool AcquireCredentials(std::string& error);
  /// The exchange of handshake messages until the context is complete; the
  /// first call sends the hello, a later one (the server asking for a new
  /// handshake) starts from the bytes already received.
  bool Handshake(bool first, const TWaitDeadline& deadline, std::string& error);
  /// Reads more raw bytes into Encrypted; false on failure or end.
  bool ReceiveMore(const TWaitDeadline& deadline, std::string& error);
  /// Decrypts records from Encrypted into Plain until some plain text is there.
  int DecryptSome(const TWaitDeadline& deadline, std::string& error);

  TTcpStream& Tcp;
  std::wstring Host;
  CredHandle Credentials = {};
  CtxtHandle Context = {};
  bool HasCredentials = false;
  bool HasContext = false;
  // Set once the peer ended the session; DecryptSome then returns 0 as soon as Plain is empty.
  bool Closed = false;
  // Header, trailer and maximum message sizes read in Start; SendAll depends on them.
  SecPkgContext_StreamSizes Sizes = {};
  std::string Encrypted;  ///< received and not yet decrypted
  std::string Plain;      ///< decrypted and not yet handed out
};

bool TTlsStream::TState::AcquireCredentials(std::string& error) {
  SCHANNEL_CRED settings = {};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // We check the certificate ourselves; no client certificate is offered.
  settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  // UNISP_NAME_W selects the Schannel package; no protocol versions are set, so the system
  // defaults apply.
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                     nullptr, &settings, nullptr, nullptr, &Credentials, nullptr);
  if (status != SEC_E_OK) {
    error = StatusText("AcquireCredentialsHandle", status);
    return false;
  }
  HasCredentials = true;
  return true;
}

bool TTlsStream::TState::ReceiveMore(const TWaitDeadline& deadline, std::string& error) {
  // More than 64 KiB buffered without a whole record ends the stream; the check comes before
  // reading more.
  if (Encrypted.size() >= kMaxPendingBytes) {
    error = "the server sent an oversized TLS record";
    return false;
  }
  char buffer[16384];
  int n = Tcp.Receive(buffer, sizeof(buffer), deadline, error);
  // A negative count already carries the TCP stream's error.
  if (n == 0) error = "the server closed the connection during TLS";
  if (n <= 0) return false;
  Encrypted.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TTlsStream::TState::Handshake(bool first, const TWaitDeadline& deadline, std::string& error) {
  // A new handshake may need nothing more than what is here (a TLS 1.3
  // ticket): Schannel asks for more bytes when it does.
  bool needInput = false;
  for (;;) {
    if (needInput && !ReceiveMore(deadline, error)) return false;
    SecBuffer input[2] = {{static_cast<ULONG>(Encrypted.size()), SECBUFFER_TOKEN, Encrypted.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDesc = {SECBUFFER_VERSION, 2, input};
    TContextBuffer output;
    SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output.Buffer};
    ULONG attributes = 0;
    // Only the first pass of the first handshake starts a context with no input, producing the
    // client hello; every later pass feeds Encrypted to the existing context.
    const bool start = first && !HasContext;
    SECURITY_STATUS status = InitializeSecurityContextW(
        &Credentials, start ? nullptr : &Context, Host.data(), kContextFlags, 0, 0, start ? nullptr : &inputDesc,
        0, start ? &Context : nullptr, &outputDesc, &attributes, nullptr);
    // HasContext is set as soon as Schannel created the context, so the destructor deletes it even
    // if the handshake later fails.
    if (start && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) HasContext = true;
    // Schannel needs a whole message: more bytes are read and the whole buffer is offered again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
      continue;
    }
    // The token is sent before the status is judged, so an alert Schannel produced for a failure
    // still reaches the server.
    if (output.Buffer.cbBuffer != 0 && output.Buffer.pvBuffer != nullptr &&
        !Tcp.SendAll({static_cast<const char*>(output.Buffer.pvBuffer), output.Buffer.cbBuffer}, deadline, error))
      return false;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      error = StatusText("the TLS handshake", status);
      return false;
    }
    // On the starting pass no input was given, so Encrypted stays as it is. Otherwise unconsumed
    // bytes come back as SECBUFFER_EXTRA at the end of the input: with 300 bytes buffered and 40
    // extra, the first 260 are erased.
    if (!start) {
      // What Schannel did not consume belongs to the next message.
      if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer <= Encrypted.size())
        Encrypted.erase(0, Encrypted.size() - input[1].cbBuffer);
      else
        Encrypted.clear();
    }
    if (status == SEC_E_OK) return true;
    // With bytes still buffered the next pass uses them before reading more.
    needInput = Encrypted.empty();
  }
}

int TTlsStream::TState::DecryptSome(const TWaitDeadline& deadline, std::string& error) {
  // Returns 1 once Plain holds text, 0 when the peer closed and Plain is empty, and -1 with error
  // set otherwise.
  while (Plain.empty()) {
    if (Closed) return 0;
    // Reads only when nothing is buffered; a partial record is completed through
    // SEC_E_INCOMPLETE_MESSAGE below.
    if (Encrypted.empty() && !ReceiveMore(deadline, error)) return -1;
    SecBuffer buffers[4] = {{static_cast<ULONG>(Encrypted.size()), SECBUFFER_DATA, Encrypted.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    // DecryptMessage works in place, so the data and extra buffers it returns point into
    // Encrypted; four buffers are the layout Schannel expects for a stream.
    SECURITY_STATUS status = DecryptMessage(&Context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!ReceiveMore(deadline, error)) return -1;
      continue;
    }
    // SEC_I_RENEGOTIATE and SEC_I_CONTEXT_EXPIRED may still come with decrypted data, so they go
    // on like success.
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      error = StatusText("DecryptMessage", status);
      return -1;
    }
    // Decrypted data and the extra bytes both point into Encrypted: copy
    // them out before Encrypted changes.
    std::string extra;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer != 0) Plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer != 0) extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    }
    // Only the bytes after the decrypted record stay; no extra buffer empties Encrypted.
    Encrypted = std::move(extra);
    // Text decrypted along with the close is still handed out before Receive returns 0.
    if (status == SEC_I_CONTEXT_EXPIRED) Closed = true;
    // A new handshake (TLS 1.3 session tickets arrive this way) goes on
    // from the bytes that followed.
    if (status == SEC_I_RENEGOTIATE && !Handshake(false, deadline, error)) return -1;
  }
  return 1;
}

TTlsStream::TTlsStream(TTcpStream& tcp) : State_(std::make_unique<TState>(tcp)) {}

TTlsStream::~TTlsStream() = default;

bool TTlsStream::Start(const std::string& host, const std::string& trustedAuthoritiesFile, bool ignoreCertificate,
                       const TWaitDeadline& deadline, std::string& error) {
  TState& s = *State_;
  s.Host = Widen(host);
  // Credentials must exist before Handshake, which passes them to every InitializeSecurityContextW
  // call.
  if (!s.AcquireCredentials(error) || !s.Handshake(true, deadline, error)) return false;
  SECURITY_STATUS status = QueryContextAttributesW(&s.Context, SECPKG_ATTR_STREAM_SIZES, &s.Sizes);
  // A zero maximum would make SendAll's chunks empty and its loop never advance.
  if (status != SEC_E_OK || s.Sizes.cbMaximumMessage == 0) {
    error = StatusText("QueryContextAttributes", status);
    return false;
  }
  // With the check skipped the connection is encrypted but the server's certificate is not
  // examined.
  if (ignoreCertificate) return true;
  PCCERT_CONTEXT certificate = nullptr;
  status = QueryContextAttributesW(&s.Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || certificate == nullptr) {
    error = StatusText("reading the server certificate", status);
    return false;
  }
  bool trusted = CheckServerCertificate(certificate, host, trustedAuthoritiesFile, error);
  // The certificate context is freed whether or not it was trusted.
  CertFreeCertificateContext(certificate);
  return trusted;
}

bool TTlsStream::SendAll(std::string_view data, const TWaitDeadline& deadline, std::string& error) {
  TState& s = *State_;
  std::string record;
  while (!data.empty()) {
    // With a maximum of 16384, 40000 bytes go out as records of 16384, 16384 and 7232 bytes.
    size_t chunk = data.size() < s.Sizes.cbMaximumMessage ? data.size() : s.Sizes.cbMaximumMessage;
    // The record holds room for the header, then the plain chunk, then room for the trailer;
    // EncryptMessage fills them in place.
    record.assign(s.Sizes.cbHeader + chunk + s.Sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.Sizes.cbHeader, data.data(), chunk);
    SecBuffer buffers[4] = {{s.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<ULONG>(chunk), SECBUFFER_DATA, record.data() + s.Sizes.cbHeader},
                            {s.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.Sizes.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = EncryptMessage(&s.Context, 0, &desc, 0);
    if (status != SEC_E_OK) {
      error = StatusText("EncryptMessage", status);
      return false;
    }
    // The lengths are read back after encryption, since the trailer Schannel wrote may be shorter
    // than the room reserved.
    size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!s.Tcp.SendAll({record.data(), length}, deadline, error)) return false;
    data.remove_prefix(chunk);
  }
  return true;
}

int TTlsStream::Receive(char* buffer, std::size_t size, const TWaitDeadline& deadline, std::string& error) {
  TState& s = *State_;
  int got = s.DecryptSome(deadline, error);
  if (got <= 0) return got;
  size_t n = s.Plain.size() < size ? s.Plain.size() : size;
  s.Plain.copy(buffer, n);
  // Text beyond `size` stays in Plain, and the next call returns it without reading the network.
  s.Plain.erase(0, n);
  return static_cast<int>(n);
}

}  // namespace norv
