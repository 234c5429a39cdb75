#include "full.h"

int main(int argc, char** argv) {
  return tessellon::app::RunFullProgram(std::vector<std::string>(argv + 1, argv + argc));
}
