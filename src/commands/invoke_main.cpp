#include <cstdio>

int main() {
  std::fputs("usage: solvane-invoke COMMAND [PAYLOAD_JSON]\n", stderr);
  return 2;
}
