// Reads package names, one a line, from standard input and looks up each
// name's version twice under the given apt.conf: with the batched look-ups
// of a build, and with one `apt-cache show` run per name. Prints every name
// whose two answers differ and a summary; exits 1 when any differ.
#include "apt/solver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string answer(const tessellon::Result<std::string>& version) {
  return version ? "version " + *version : "error: " + version.error().Message();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s APT_CONF < names\n", argv[0]);
    return 2;
  }
  const std::string aptConf = argv[1];
  std::vector<std::string> names;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty()) names.push_back(line);
  }

  // The solver's own files are not used: every look-up names aptConf.
  char cache[] = "/tmp/tessellon-compare-XXXXXX";
  if (::mkdtemp(cache) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  tessellon::Result<tessellon::apt::Solver> solver = tessellon::apt::NewSolver(cache, "amd64", {});
  ::rmdir(cache);
  if (!solver) {
    std::fprintf(stderr, "%s\n", solver.error().Message().c_str());
    return 2;
  }

  auto start = std::chrono::steady_clock::now();
  const std::vector<tessellon::Result<std::string>> batched = solver->getPackageVersions(names, aptConf);
  const double batchedSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  std::size_t differ = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string one = answer(solver->getPackageVersion(names[i], aptConf));
    const std::string many = answer(batched[i]);
    if (!batched[i]) ++failed;
    if (one != many) {
      ++differ;
      std::printf("DIFFERS %s: batched %s, one name %s\n", names[i].c_str(), many.c_str(), one.c_str());
    }
  }
  const double oneNameSeconds = secondsSince(start);

  std::printf("%zu names compared: %zu identical, %zu differ (%zu without a version)\n", names.size(),
              names.size() - differ, differ, failed);
  std::printf("batched look-ups %.1f s, one run per name %.1f s\n", batchedSeconds, oneNameSeconds);
  return differ == 0 ? 0 : 1;
}
