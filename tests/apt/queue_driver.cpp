// A build reduced to its resolution, for the queue tests: resolves "bash"
// through a solver on the cache directory ARGV[1] that waits at most
// ARGV[2] milliseconds for one holder of its lock, and prints each resolved
// package as "NAME VERSION"; the solver's log lines go to standard error.

#include "apt/solver.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

int run(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: queue_driver CACHE WAIT_MS\n", stderr);
    return 2;
  }
  tessellon::Result<tessellon::apt::Solver> solver = tessellon::apt::NewSolver(argv[1], "amd64", {});
  if (!solver) {
    std::fprintf(stderr, "%s\n", solver.error().Message().c_str());
    return 1;
  }
  solver->SetLockWait(std::chrono::milliseconds(std::stol(argv[2])));
  const tessellon::Result<tessellon::apt::DepsolveResult> result = solver->Depsolve({"bash"});
  if (!result) return 1;
  for (const tessellon::apt::PackageSpec& package : result->Packages) {
    std::printf("%s %s\n", package.Name.c_str(), package.Version.c_str());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "queue_driver: %s\n", err.what());
    return 1;
  }
}
