// The `vyrcc` executable: the container's process entry.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("VYRCC %s\n", VYRCC_VERSION_TEXT);
  return 0;
}
