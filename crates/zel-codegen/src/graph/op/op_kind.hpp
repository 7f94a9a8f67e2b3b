#pragma once

// The operation kinds as the library's own shape-rule module names them. The types live in an
// installed header, since an OperationTable keeps a repeat's payload as its kind; their home is
// this module.

#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/operation.hpp"

namespace zel_codegen::graph::op {

using detail::OpKind;
using detail::RepeatDeleter;
using detail::ResultShapes;
using detail::RuleInputs;

}  // namespace zel_codegen::graph::op
