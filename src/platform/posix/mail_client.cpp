// SMTP through libcurl: one easy handle per message.
#include "platform/mail_client.h"

#include <ctime>

#include "base/log.h"
#include "base/text.h"
#include "platform/mail_text.h"
#include "platform/posix/curl_global.h"

namespace norv {
namespace {

// Upload state for the read callback: Text is the whole composed message and Sent counts the bytes
// already handed to curl, never more than Text.size().
struct TUpload {
  std::string Text;
  size_t Sent = 0;
};

// Read callback: copies at most size*count bytes from offset Sent onward, so a 1000-byte text read
// with 640 bytes of room gives 640, then 360, then 0, and the 0 tells curl the message is
// complete.
size_t OnUploadData(char* buffer, size_t size, size_t count, void* context) {
  auto* upload = static_cast<TUpload*>(context);
  size_t room = size * count;
  size_t left = upload->Text.size() - upload->Sent;
  size_t n = left < room ? left : room;
  upload->Text.copy(buffer, n, upload->Sent);
  upload->Sent += n;
  return n;
}

// Lets unique_ptr free a whole recipient list with curl_slist_free_all.
struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// 465 is TLS from the first byte; 587, a forced one and a login upgrade with
// STARTTLS, which must then succeed.
// Implicit TLS comes from the smtps scheme; STARTTLS is then required too.
curl_usessl TlsUse(TMailTls tls) { return tls == TMailTls::None ? CURLUSESSL_NONE : CURLUSESSL_ALL; }


}  // namespace

bool SendMail(const TSmtpConnection& server, const TMailMessage& message, const TMailOptions& options,
              std::string* error) {
  if (error) error->clear();
  if (server.Host.empty()) return MailFailed(server, "no server", error);
  InitCurlOnce();
  TCurlEasy curl(curl_easy_init());
  if (!curl) return MailFailed(server, "curl_easy_init", error);
  CURL* c = curl.get();
  const TMailTls tls = MailTlsOf(server, options);
  const bool implicitTls = tls == TMailTls::Implicit;
  std::string url = Fmt("%://%:%", implicitTls ? "smtps" : "smtp", server.Host, server.Port);
  TUpload upload{ComposeMailText(message, std::time(nullptr))};
  std::string from = EnvelopeAddress(message.From);
  // The envelope has exactly one recipient, the address taken from message.To.
  std::unique_ptr<curl_slist, TSlistDeleter> recipients(
      curl_slist_append(nullptr, EnvelopeAddress(message.To).c_str()));
  // Zero-filled so it reads as empty when curl adds no detail to a failure.
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only SMTP and SMTPS are allowed, so the URL cannot send curl to any other protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Any mode other than None makes TLS required for the whole session, so a server that cannot
  // offer it fails the send instead of falling back to plain text.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(TlsUse(tls)));
  const long verify = options.IgnoreCertificateErrors ? 0L : 1L;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify);
  // VERIFYHOST takes 2 to check the name and 0 to skip it, hence verify times 2.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify * 2);
  if (!options.TrustedAuthoritiesFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, options.TrustedAuthoritiesFile.c_str());
  if (!server.User.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.Password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, OnUploadData);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  // Declares the exact upload size before the transfer starts.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.Text.size()));
  // Keeps curl from using signals for its timeouts, which matters in a multithreaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TimeoutMs));
  // One limit bounds both the connection phase and the whole transfer.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.TimeoutMs));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  CURLcode rc = curl_easy_perform(c);
  // Joins curl's generic text for the code with the detail it wrote into errorText.
  if (rc != CURLE_OK) return MailFailed(server, Fmt("% (%)", curl_easy_strerror(rc), errorText), error);
  return true;
}

}  // namespace norv
