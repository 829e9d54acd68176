#pragma once

// The server connection and its callers name the controller's problems this way.
#include "link/controller/problem.hpp"

namespace tovrick::link {

using ControllerError = Problem;
using ControllerErrorKind = ProblemKind;

}  // namespace tovrick::link
