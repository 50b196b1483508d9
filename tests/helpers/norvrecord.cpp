// A program that notification tests name as a target: it appends each of its
// arguments after the first, as "[arg]" on a line of its own, to the file
// named by the first one, then exits with RecordExitCode (5), so a test sees
// that its exit code became the result.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* out = std::fopen(argv[1], "ab");
  if (!out) return 3;
  for (int i = 2; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
  std::fclose(out);
  return 5;
}
