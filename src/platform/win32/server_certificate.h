// The check of a mail server's certificate: a chain to a trusted authority,
// valid today, meant for server authentication and naming the host the
// client asked for. Schannel is told to leave all of that to us, because
// some Schannel versions accept any certificate on their own.
//
// Thread contract: any thread, no shared state. Windows only.
#pragma once

#include <string>

namespace norv {

/// Checks `certificate` (a PCCERT_CONTEXT the server presented, with the
/// intermediate certificates it sent in its store) for `host`. Trusted
/// authorities: those of the system's store, or, when
/// `trustedAuthoritiesFile` is not empty, only the certificates of that PEM
/// file (one of them must be in the chain). True when it passes; otherwise
/// false and `error` says why.
bool CheckServerCertificate(const void* certificate, const std::string& host,
                            const std::string& trustedAuthoritiesFile, std::string& error);

}  // namespace norv
