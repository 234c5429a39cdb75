#pragma once
// Manifest generation: the request record, package definitions, the
// document and the assembly from the build command. (Being written.)
