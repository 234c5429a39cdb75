#include "base/stdout.h"
#include "minimal.h"

int main(int argc, char** argv) {
  tessellon::StdoutWatch out;
  return out.ExitStatus("tessellon-minimal",
                        tessellon::app::RunMinimalProgram(std::vector<std::string>(argv + 1, argv + argc)));
}
