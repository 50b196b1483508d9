#include "platform/folder_changes.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/wait_deadline.h"

namespace norv {

namespace {

// Written and closed, or renamed into place: a file whose creation alone is
// seen could still be empty when it is read.
constexpr std::uint32_t FileEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr std::uint32_t FolderEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t LostWaitMs = 1000;

struct TWatchedName {
  std::string Folder;
  std::string Name;
  int Descriptor = -1;  ///< -1 while the folder cannot be watched
};

bool NameMatches(const std::string& wanted, std::string_view name) {
  if (wanted.empty() || wanted[0] != '*') return name == wanted;
  std::string_view suffix = std::string_view(wanted).substr(1);
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

struct TFolderChanges::TImpl {
  int Fd = -1;
  std::vector<TWatchedName> Names;

  void Arm(TWatchedName& watched) {
    watched.Descriptor = inotify_add_watch(Fd, watched.Folder.c_str(), FileEvents | FolderEvents | IN_ONLYDIR);
  }

  void ArmLost() {
    for (TWatchedName& watched : Names)
      if (watched.Descriptor < 0) Arm(watched);
  }

  bool AllArmed() const {
    return std::all_of(Names.begin(), Names.end(), [](const TWatchedName& w) { return w.Descriptor >= 0; });
  }

  // A folder that went away: its watch is dropped (the system drops it
  // itself on removal) and the folder is looked for again at the next wait.
  void Lose(int descriptor) {
    for (TWatchedName& watched : Names) {
      if (watched.Descriptor != descriptor) continue;
      inotify_rm_watch(Fd, descriptor);
      watched.Descriptor = -1;
    }
  }

  bool Matters(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) return true;  // events were lost: look anyway
    if (event.mask & (IN_IGNORED | FolderEvents)) {
      Lose(event.wd);
      return true;
    }
    if (event.len == 0) return false;
    std::string_view name(event.name);
    return std::any_of(Names.begin(), Names.end(), [&](const TWatchedName& w) {
      return w.Descriptor == event.wd && NameMatches(w.Name, name);
    });
  }

  // Reads every queued event; true when one of them is a file we wait for.
  bool DrainEvents() {
    alignas(inotify_event) char buffer[4096];
    bool matters = false;
    for (;;) {
      ssize_t got = read(Fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return matters;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (Matters(*event)) matters = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

// Out of watch objects (a per-user limit), Add fails and the caller looks
// once a second instead.
TFolderChanges::TFolderChanges() : Impl_(std::make_unique<TImpl>()) {
  Impl_->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TFolderChanges::~TFolderChanges() {
  if (Impl_->Fd >= 0) close(Impl_->Fd);
}

bool TFolderChanges::Add(const std::string& folder, const std::string& name) {
  Impl_->Names.push_back({folder, name, -1});
  Impl_->Arm(Impl_->Names.back());
  return Impl_->Names.back().Descriptor >= 0;
}

bool TFolderChanges::Watching() const { return Impl_->AllArmed(); }

TFolderChanges::TWaitResult TFolderChanges::Wait(TWakeEvent& wake, std::uint32_t timeoutMs) {
  Impl_->ArmLost();
  if (!Impl_->AllArmed()) timeoutMs = std::min(timeoutMs, LostWaitMs);
  const TWaitDeadline deadline = TWaitDeadline::After(timeoutMs);
  for (;;) {
    pollfd fds[2] = {{static_cast<int>(wake.NativeHandle()), POLLIN, 0}, {Impl_->Fd, POLLIN, 0}};
    const std::uint32_t left = deadline.RemainingMs(timeoutMs);
    int ready = poll(fds, 2, timeoutMs == InfiniteWaitMs ? -1 : static_cast<int>(std::min<std::uint32_t>(left, 0x7FFFFFFF)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return wrTimeout;
    if ((fds[0].revents & POLLIN) && wake.Wait(0)) return wrWake;
    if ((fds[1].revents & POLLIN) && Impl_->DrainEvents()) return wrChange;
    if (timeoutMs != InfiniteWaitMs && deadline.Passed()) return wrTimeout;
  }
}

}  // namespace norv
