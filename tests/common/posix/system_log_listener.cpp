// The journal's socket played by the test: bound at the journal's own path,
// which libsystemd writes to, when no journal runs on this machine.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/system_log_listener.h"

namespace norv::test {

namespace {

constexpr const char* kRunFolder = "/run/systemd";
constexpr const char* kJournalFolder = "/run/systemd/journal";
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// Owns the bound socket. On destruction it removes the socket file first, since rmdir needs an
// empty folder, then only the folders that Start made itself.
class TJournalSocket final : public TSystemLogListener {
 public:
  TJournalSocket(int fd, bool madeRun, bool madeJournal) : Fd_(fd), MadeRun_(madeRun), MadeJournal_(madeJournal) {}
  ~TJournalSocket() override {
    close(Fd_);
    unlink(kJournalSocket);
    if (MadeJournal_) rmdir(kJournalFolder);
    if (MadeRun_) rmdir(kRunFolder);
  }
  std::vector<TJournalEntry> Receive(size_t count, int ms) override {
    std::vector<TJournalEntry> entries;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (entries.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{Fd_, POLLIN, 0};
      // A time-out or an interruption goes back to the deadline check, which ends the loop.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      // A 1 MiB buffer; recv cuts a datagram that is larger.
      std::string buffer(1 << 20, '\0');
      const ssize_t got = recv(Fd_, buffer.data(), buffer.size(), 0);
      // Each datagram becomes one entry; an empty datagram adds none.
      if (got > 0) entries.push_back(ParseJournalDatagram(buffer.substr(0, static_cast<size_t>(got))));
    }
    return entries;
  }

 private:
  int Fd_;
  bool MadeRun_, MadeJournal_;
};

// An existing folder counts as success but leaves `made` false, so that folder is never removed
// later.
bool MakeFolder(const char* path, bool& made) {
  made = mkdir(path, 0755) == 0;
  return made || errno == EEXIST;
}

}  // namespace

std::unique_ptr<TSystemLogListener> TSystemLogListener::Start(std::string& whyNot) {
  struct stat st {};
  // lstat does not follow links, so any file at the path, even a dangling link, means the path is
  // taken.
  if (lstat(kJournalSocket, &st) == 0) {
    whyNot = std::string("a journal runs on this machine (") + kJournalSocket + "); its entries are not the test's";
    return nullptr;
  }
  bool madeRun = false, madeJournal = false;
  if (!MakeFolder(kRunFolder, madeRun) || !MakeFolder(kJournalFolder, madeJournal)) {
    whyNot = std::string("cannot make ") + kJournalFolder + ": " + std::strerror(errno);
    // Only the run folder can have been made, because the journal folder's mkdir is what failed.
    if (madeRun) rmdir(kRunFolder);
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kJournalSocket, sizeof address.sun_path - 1);
  // The bind creates the socket file that libsystemd writes to.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    whyNot = std::string("cannot bind ") + kJournalSocket + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    if (madeJournal) rmdir(kJournalFolder);
    if (madeRun) rmdir(kRunFolder);
    return nullptr;
  }
  return std::make_unique<TJournalSocket>(fd, madeRun, madeJournal);
}

}  // namespace norv::test
