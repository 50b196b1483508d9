// The parts of the file helpers that are the same on every system.
#include "platform/files.h"

namespace norv {

const char* FileOpenRefusal(TFileOpen result) {
  switch (result) {
    case TFileOpen::Opened: return "";
    case TFileOpen::Missing: return "does not exist";
    case TFileOpen::NotRegular: return "is not a regular file";
    case TFileOpen::Failed: return "cannot be opened";
    case TFileOpen::Link: return "is a symbolic link";
  }
  return "cannot be opened";
}

}  // namespace norv
