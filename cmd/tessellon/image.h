#pragma once

// The manifest unit, shared by both programs: the request and its package
// definitions, the document and its text, and the assembly of a request from
// the build command.
#include "definitions.h"
#include "document.h"
#include "manifest_request.h"
