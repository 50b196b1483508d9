#include "platform/folder_changes.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/wait_deadline.h"

namespace norv {

namespace {

// Written and closed, or renamed into place: the file is complete.
constexpr std::uint32_t CompleteEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
// Created: complete when it is a hard link, but a file being written is told
// here before its content, so its writer gets WriterSettleMs to close it (its
// IN_CLOSE_WRITE then ends the wait at once).
constexpr std::uint32_t CreateEvents = IN_CREATE;
constexpr std::uint32_t FileEvents = CompleteEvents | CreateEvents;
constexpr std::uint32_t FolderEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t LostWaitMs = 1000;
constexpr std::uint32_t WriterSettleMs = 100;

// What a batch of events told.
enum class TSeen { Nothing, Created, Complete };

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

  TSeen Seen(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) return TSeen::Complete;  // events were lost: look anyway
    if (event.mask & (IN_IGNORED | FolderEvents)) {
      Lose(event.wd);
      return TSeen::Complete;
    }
    if (event.len == 0) return TSeen::Nothing;
    std::string_view name(event.name);
    const bool wanted = std::any_of(Names.begin(), Names.end(), [&](const TWatchedName& w) {
      return w.Descriptor == event.wd && NameMatches(w.Name, name);
    });
    if (!wanted) return TSeen::Nothing;
    return event.mask & CompleteEvents ? TSeen::Complete : TSeen::Created;
  }

  // Reads every queued event; the most any of them told of a file we wait for.
  TSeen DrainEvents() {
    alignas(inotify_event) char buffer[4096];
    TSeen seen = TSeen::Nothing;
    for (;;) {
      ssize_t got = read(Fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return seen;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen = std::max(seen, Seen(*event));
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
  // Set once a wanted file was created: the wait then ends as a change when
  // its writer closes it or WriterSettleMs have passed.
  std::optional<TWaitDeadline> settled;
  for (;;) {
    pollfd fds[2] = {{static_cast<int>(wake.NativeHandle()), POLLIN, 0}, {Impl_->Fd, POLLIN, 0}};
    std::uint32_t left = timeoutMs == InfiniteWaitMs ? InfiniteWaitMs : deadline.RemainingMs(timeoutMs);
    if (settled) left = std::min(left, settled->RemainingMs(WriterSettleMs));
    int ready = poll(fds, 2, left == InfiniteWaitMs ? -1 : static_cast<int>(std::min<std::uint32_t>(left, 0x7FFFFFFF)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return wrTimeout;
    if (ready > 0 && (fds[0].revents & POLLIN) && wake.Wait(0)) return wrWake;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      const TSeen seen = Impl_->DrainEvents();
      if (seen == TSeen::Complete) return wrChange;
      if (seen == TSeen::Created && !settled) settled = TWaitDeadline::After(WriterSettleMs);
    }
    if (settled && settled->Passed()) return wrChange;
    if (timeoutMs != InfiniteWaitMs && deadline.Passed()) return wrTimeout;
  }
}

bool OnNetworkFileSystem(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  // The kernel's magic numbers of the file systems whose writes may come
  // from elsewhere: NFS, SMB, CIFS, SMB2, Coda, AFS, 9P, FUSE, Ceph.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL: case 0x517BUL: case 0xFF534D42UL: case 0xFE534D42UL: case 0x73757245UL:
    case 0x5346414FUL: case 0x01021997UL: case 0x65735546UL: case 0x00C36400UL:
      return true;
    default:
      return false;
  }
}

}  // namespace norv
