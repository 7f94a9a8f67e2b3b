#pragma once

// The graph layer: describe a tensor computation as a ComputeGraph whose every operation's result
// shape is inferred and checked as it is appended.

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/broadcast.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/graph_dot.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/graph_input.hpp"
#include "zel_codegen/graph/graph_parse.hpp"
#include "zel_codegen/graph/graph_text.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/kind_view.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/operation_builder.hpp"
#include "zel_codegen/graph/optional_shape_ref.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/repeat.hpp"
#include "zel_codegen/graph/repeat_body.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"
