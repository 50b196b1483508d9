#include "platform/folder_changes.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide.h"

namespace norv {

namespace {

constexpr DWORD NotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr std::uint32_t LostWaitMs = 1000;
// A change is told as soon as a file is created, before its writer has
// written it: give the writer this long before the caller reads it.
constexpr DWORD WriterSettleMs = 100;

struct TWatchedFolder {
  std::string Folder;
  HANDLE Handle = INVALID_HANDLE_VALUE;  ///< INVALID_HANDLE_VALUE while it cannot be watched
};

}  // namespace

struct TFolderChanges::TImpl {
  std::vector<TWatchedFolder> Folders;

  static void Arm(TWatchedFolder& watched) {
    watched.Handle = FindFirstChangeNotificationW(Widen(watched.Folder).c_str(), FALSE, NotifyFilter);
  }

  static void Close(TWatchedFolder& watched) {
    if (watched.Handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(watched.Handle);
    watched.Handle = INVALID_HANDLE_VALUE;
  }

  void ArmLost() {
    for (TWatchedFolder& watched : Folders)
      if (watched.Handle == INVALID_HANDLE_VALUE) Arm(watched);
  }

  bool AllArmed() const {
    return std::all_of(Folders.begin(), Folders.end(),
                       [](const TWatchedFolder& w) { return w.Handle != INVALID_HANDLE_VALUE; });
  }
};

// No system object is needed before the first folder.
TFolderChanges::TFolderChanges() : Impl_(std::make_unique<TImpl>()) {}

TFolderChanges::~TFolderChanges() {
  for (TWatchedFolder& watched : Impl_->Folders) TImpl::Close(watched);
}

bool TFolderChanges::Add(const std::string& folder, const std::string& /*name: Windows tells no names*/) {
  Impl_->Folders.push_back({folder, INVALID_HANDLE_VALUE});
  TImpl::Arm(Impl_->Folders.back());
  return Impl_->Folders.back().Handle != INVALID_HANDLE_VALUE;
}

bool TFolderChanges::Watching() const { return Impl_->AllArmed(); }

TFolderChanges::TWaitResult TFolderChanges::Wait(TWakeEvent& wake, std::uint32_t timeoutMs) {
  Impl_->ArmLost();
  if (!Impl_->AllArmed()) timeoutMs = std::min(timeoutMs, LostWaitMs);
  std::vector<HANDLE> handles{reinterpret_cast<HANDLE>(wake.NativeHandle())};
  std::vector<TWatchedFolder*> owners{nullptr};
  for (TWatchedFolder& watched : Impl_->Folders) {
    if (watched.Handle == INVALID_HANDLE_VALUE) continue;
    handles.push_back(watched.Handle);
    owners.push_back(&watched);
  }
  DWORD got = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
  if (got == WAIT_OBJECT_0) return wrWake;
  if (got == WAIT_FAILED) {
    // Not to spin on a handle the system refuses: wait as if none changed.
    return wake.Wait(std::min(timeoutMs, LostWaitMs)) ? wrWake : wrTimeout;
  }
  if (got >= WAIT_OBJECT_0 + handles.size()) return wrTimeout;
  // Armed again before the caller looks, so that a change made while it
  // looks wakes the next wait.
  TWatchedFolder& changed = *owners[got - WAIT_OBJECT_0];
  if (!FindNextChangeNotification(changed.Handle)) TImpl::Close(changed);
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(wake.NativeHandle()), WriterSettleMs) == WAIT_OBJECT_0)
    return wrWake;
  return wrChange;
}

bool OnNetworkFileSystem(const std::string& folder) {
  const std::wstring path = Widen(folder);
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'))
    return true;  // a UNC path: a share
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH)) return false;
  return GetDriveTypeW(volume) == DRIVE_REMOTE;
}

}  // namespace norv
