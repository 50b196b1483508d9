// A program that notification tests name as a target: it appends each of its
// arguments after the first, as "[arg]" on a line of its own, to the file
// named by the first one, then exits with RecordExitCode (5), so a test sees
// that its exit code became the result. The arguments are written in UTF-8
// as the program received them, byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "common/test_child_support.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = norv::Utf8Arguments(argc, argv);
  if (args.size() < 2) return 2;
  std::FILE* out = std::fopen(args[1].c_str(), "ab");
  if (!out) return 3;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string line = "[" + args[i] + "]\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
  return 5;
}
