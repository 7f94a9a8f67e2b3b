# The graph fuzzer over a library with one fault planted, which it must find. A fault is a small
# edit of one library source: each original text must occur in it exactly once, and is replaced in
# a copy of the source in the build tree. The fuzzer links that copy and every graph object but the
# one compiled from the original. planted_faults.sh fuzzes each for a bounded time and fails unless
# every one reports a disagreement.

set(zel_graph_source_dir ${PROJECT_SOURCE_DIR}/crates/zel-codegen)
set(zel_graph_object_libraries zel-codegen-core)
foreach(rule IN LISTS zel_graph_rules)
    list(APPEND zel_graph_object_libraries zel-codegen-rule-${rule})
endforeach()

# zel_add_planted_fault(<fault> <source> <original> <replacement> [<original> <replacement>]...)
# <source> is relative to crates/zel-codegen, as the graph object libraries list it. The texts are
# read one argument at a time, never as a list, since code holds semicolons.
function(zel_add_planted_fault fault source)
    set(path ${zel_graph_source_dir}/${source})
    set(owner "")
    foreach(library IN LISTS zel_graph_object_libraries)
        get_target_property(sources ${library} SOURCES)
        if(source IN_LIST sources)
            set(owner ${library})
        endif()
    endforeach()
    if(NOT owner)
        message(FATAL_ERROR "planted fault ${fault}: no graph object library compiles ${source}")
    endif()
    math(EXPR pair_arguments "${ARGC} - 2")
    math(EXPR odd "${pair_arguments} % 2")
    if(pair_arguments EQUAL 0 OR odd)
        message(FATAL_ERROR "planted fault ${fault}: give (original, replacement) pairs")
    endif()

    file(READ ${path} text)
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 2 ${last} 2)
        math(EXPR replacement_index "${index} + 1")
        set(original "${ARGV${index}}")
        set(replacement "${ARGV${replacement_index}}")
        string(FIND "${text}" "${original}" first)
        string(FIND "${text}" "${original}" final REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL final)
            if(first EQUAL -1)
                set(found "does not occur")
            else()
                set(found "occurs more than once")
            endif()
            message(FATAL_ERROR "planted fault ${fault}: the text it replaces ${found} in "
                                "${path}; re-target the fault at the code as it is now:\n"
                                "${original}")
        endif()
        string(REPLACE "${original}" "${replacement}" text "${text}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})

    # Rewritten only when it changes, so that configuring again rebuilds nothing.
    set(planted ${CMAKE_CURRENT_BINARY_DIR}/planted/${fault}/${source})
    file(WRITE ${planted}.new "${text}")
    file(COPY_FILE ${planted}.new ${planted} ONLY_IF_DIFFERENT)
    file(REMOVE ${planted}.new)

    string(REPLACE "." "\\." object_pattern "/${source}.o$")
    set(target zel-graph-fuzzer-${fault})
    zel_add_fuzzer(${target} ${planted} $<TARGET_OBJECTS:zel-graph-fuzzer-objects>)
    foreach(library IN LISTS zel_graph_object_libraries)
        if(library STREQUAL owner)
            target_sources(${target}
                PRIVATE $<FILTER:$<TARGET_OBJECTS:${library}>,EXCLUDE,${object_pattern}>)
        else()
            target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
        endif()
        add_dependencies(${target} ${library})
    endforeach()
    target_include_directories(${target} PRIVATE ${zel_graph_source_dir}/src
        $<TARGET_PROPERTY:zel-codegen-core,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

zel_add_planted_fault(parameter_stored_as_host src/graph/mod/compute_graph.cpp
    [[return input(name, GraphInputKind::Parameter, std::move(shape));]]
    [[return input(name, GraphInputKind::Host, std::move(shape));]])

zel_add_planted_fault(name_cut_to_first_byte src/graph/mod/compute_graph.cpp
    [[inputs_.push_back(detail::InputRecord{name_offset, name.size(), value, kind});]]
    [[inputs_.push_back(detail::InputRecord{name_offset, 1, value, kind});]])

# In input() alone: value_sequence() refuses the empty name with the same lines.
zel_add_planted_fault(refused_name_renames_previous_input src/graph/mod/compute_graph.cpp
    [[
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    return append_input(]]
    [[
    if (auto named = nonempty(name); !named) {
        if (!inputs_.empty()) {
            inputs_.back().name_size = name.size();
        }
        return unexpected(std::move(named).error());
    }
    return append_input(]])

# The result shape is inferred with the options given; only what is stored loses them.
zel_add_planted_fault(options_reset_when_stored src/graph/mod/operation_builder.cpp
    [[
    return scope().append_operation(std::forward<Kind>(kind), operands, std::move(*shape));]]
    [[
    if constexpr (std::is_same_v<Kind, op::OpKind::Gemm>) {
        kind.options = GemmOptions{};
    } else if constexpr (std::is_same_v<Kind, op::OpKind::FlashAttention>) {
        kind.options = AttentionOptions{};
    }
    return scope().append_operation(std::forward<Kind>(kind), operands, std::move(*shape));]])

# Axis i of the result taken as axis permutation[i] of the input, the other way round: the inverse
# permutation, the same as the right one for every permutation that is its own inverse.
zel_add_planted_fault(transpose_permuted_inversely src/graph/op/transpose_shape.cpp
    [[result.extents.push_back(input[axis]);]]
    [[result.extents.push_back(0);]]
    [[    return result;]]
    [=[    for (std::size_t at = 0; at < permutation.size(); ++at) {
        result.extents[permutation[at]] = input[at];
    }
    return result;]=])

# A negative axis taken as it stands rather than counted from the end: the default axis, -1, is
# then always out of range.
zel_add_planted_fault(layer_norm_axis_counted_from_the_front src/graph/op/layer_norm_shape.cpp
    [[const std::int64_t axis = options.axis < 0 ? options.axis + rank : options.axis;]]
    [[const std::int64_t axis = options.axis;]])

# A builder that appends the other element-wise activation.
zel_add_planted_fault(relu_appends_gelu src/graph/mod/operation_builder.cpp
    [[return scope().single_result(op::OpKind::Relu{}, std::array{input});]]
    [[return scope().single_result(op::OpKind::Gelu{}, std::array{input});]])
