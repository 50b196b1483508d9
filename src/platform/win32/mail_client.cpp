// Mail on Windows is not available in this build: every message fails with a
// clear reason, so a mail target reports that nothing was sent.
#include "platform/mail_client.h"

#include "base/log.h"
#include "base/text.h"

namespace norv {

bool SendMail(const TSmtpConnection& server, const TMailMessage& message, const TMailOptions& options,
              std::string* error) {
  (void)message;
  (void)options;
  std::string text = Fmt("SendMail to %:% failed as mail is not available on this platform", server.Host,
                         server.Port);
  PlatformLog(llDebug, text);
  if (error) *error = text;
  return false;
}

}  // namespace norv
