#include "common/special_files.h"

namespace norv::test {

// Windows keeps its named pipes out of the file system.
bool MakeNamedPipe(const std::string&) { return false; }

void ReleaseNamedPipeReaders(const std::string&) {}

}  // namespace norv::test
