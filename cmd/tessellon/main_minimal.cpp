#include "minimal.h"

int main(int argc, char** argv) {
  return tessellon::app::RunMinimalProgram(std::vector<std::string>(argv + 1, argv + argc));
}
