// The main of tessellon-minimal.

#include "entry.h"
#include "minimal.h"

int main(int argc, char** argv) {
  return tessellon::app::RunMain("tessellon-minimal", argc, argv, tessellon::app::RunMinimalProgram);
}
