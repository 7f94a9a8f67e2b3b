#pragma once

// The reference evaluator: runs a ComputeGraph on float32 tensors.

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/eval/evaluate.hpp"
#include "zel_codegen/eval/tensor.hpp"
