// The main of tessellon.

#include "entry.h"
#include "full.h"

int main(int argc, char** argv) {
  return tessellon::app::RunMain("tessellon", argc, argv, tessellon::app::RunFullProgram);
}
