/*
 * Flushes stdio's buffer, then fsyncs; false if either step fails.
 */
#include <unistd.h>

#include "platform/file_content.h"

namespace norv {

bool FlushFileToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

}  // namespace norv
