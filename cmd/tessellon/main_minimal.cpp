#include "base/stdout.h"
#include "minimal.h"

#include <iostream>

int main(int argc, char** argv) {
  tessellon::StdoutWatch out;
  const int status = tessellon::app::RunMinimalProgram(std::vector<std::string>(argv + 1, argv + argc));
  // Output that never arrived makes the run a failure, whatever the command said.
  if (const tessellon::Error err = out.Finish()) {
    std::cerr << "tessellon-minimal: " << err.Message() << '\n';
    return 1;
  }
  return status;
}
