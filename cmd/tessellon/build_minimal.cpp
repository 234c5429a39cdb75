#include "actions.h"

namespace tessellon::app {

Error RunMinimalBuild(const cli::Command& /*cmd*/, const std::vector<std::string>& /*args*/,
                      const std::optional<config::Config>& /*cfg*/) {
  return NewError("not implemented");
}

} // namespace tessellon::app
