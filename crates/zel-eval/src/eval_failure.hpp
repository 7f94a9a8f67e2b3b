#pragma once

#include "zel_codegen/eval/eval_error.hpp"

namespace zel_codegen::eval {

// Carries an EvalError out of a kernel, deep in an evaluation, to evaluate(), which returns it.
struct EvalFailure {
    EvalError error;
};

}  // namespace zel_codegen::eval
