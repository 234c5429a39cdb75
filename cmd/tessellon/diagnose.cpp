#include "actions.h"

namespace tessellon::app {

Error RunDiagnose(const cli::Command& /*cmd*/, const std::vector<std::string>& /*args*/, Cells& /*cells*/) {
  return NewError("not implemented");
}

} // namespace tessellon::app
