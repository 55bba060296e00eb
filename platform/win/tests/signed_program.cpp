// A small program of ours as the build delivers it: signed after its link,
// by the maker's test certificate (TestSigned.EXE) or another company's
// (TestForeign.EXE). It prints the name it was started under.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("started %s\n", argc > 0 ? argv[0] : "");
  return 0;
}
