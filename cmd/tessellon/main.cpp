#include "base/stdout.h"
#include "full.h"

int main(int argc, char** argv) {
  tessellon::StdoutWatch out;
  return out.ExitStatus("tessellon", tessellon::app::RunFullProgram(std::vector<std::string>(argv + 1, argv + argc)));
}
