/*
 * Builds the module's Python exception classes and turns the binding's C++ failures into them.
 * bind_errors creates GraphError, a ValueError subclass; then one subclass of it per alternative
 * of graph::GraphError, in variant order; then GraphFileError and EvalError. It keeps their
 * handles in the variables below and registers a translator. When a GraphFailure, FileFailure,
 * EvalFailure or std::length_error leaves a pybind11 function, the translator passes it to
 * set_python_error. That function rethrows it, picks a branch by type, builds an instance whose
 * attributes copy the failure's fields, and sets it as the pending exception. bind_errors must run
 * before any failure is raised, because the raise functions read these handles.
 */
#include "errors.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "conversions.hpp"
#include "identifiers.hpp"
#include "zel_codegen/graph/ids.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
namespace eval = zel_codegen::eval;

namespace {

// The exception classes, made once when the module is imported and kept for the life of the
// process.
py::handle graph_error_class;
// Indexed by the variant's index, so that error.index() in raise_graph_error finds the class made
// for that alternative.
std::array<py::handle, std::variant_size_v<graph::GraphError>> variant_classes;
py::handle file_error_class;
py::handle eval_error_class;

// Both members point at string literals, so the text stays valid for as long as the classes exist.
struct ClassText {
    const char* name;
    const char* doc;
};

// Each variant's class: its name (the variant's own) and what it means, with its fields.
constexpr ClassText describe(std::type_identity<graph::EmptyName>) {
    return {"EmptyName", "A name that must not be empty was empty."};
}
constexpr ClassText describe(std::type_identity<graph::UnknownValue>) {
    return {"UnknownValue",
            "An operand that the graph (or the repeat body) does not know.\n\n"
            "Attributes:\n    value (ValueId): the first such operand."};
}
constexpr ClassText describe(std::type_identity<graph::UnknownSequence>) {
    return {"UnknownSequence",
            "A value sequence that the graph does not know.\n\n"
            "Attributes:\n    sequence (ValueSequenceId): the sequence."};
}
constexpr ClassText describe(std::type_identity<graph::EmptyRepeat>) {
    return {"EmptyRepeat", "A repeat with nothing to repeat: a count of 0, or no carried value."};
}
constexpr ClassText describe(std::type_identity<graph::ShortSequence>) {
    return {"ShortSequence",
            "A value sequence holds fewer values than a repeat's count requires.\n\n"
            "Attributes:\n    sequence (ValueSequenceId): the sequence.\n"
            "    available (int): how many values it holds.\n"
            "    required (int): how many the repeat needs."};
}
constexpr ClassText describe(std::type_identity<graph::YieldArity>) {
    return {"YieldArity",
            "A repeat body yields another number of values than the repeat carries.\n\n"
            "Attributes:\n    expected (int): the number of carried values.\n"
            "    actual (int): the number of values yielded."};
}
constexpr ClassText describe(std::type_identity<graph::InvalidShape>) {
    return {"InvalidShape",
            "A shape rule refused the shapes of its operands.\n\n"
            "Attributes:\n    message (str): why, for example \"view must preserve element count\"."};
}
constexpr ClassText describe(std::type_identity<graph::SequenceShape>) {
    return {"SequenceShape",
            "A member of a new value sequence has another shape than the first member.\n\n"
            "Attributes:\n    entry (int): its position in the sequence, from 0."};
}
constexpr ClassText describe(std::type_identity<graph::YieldShape>) {
    return {"YieldShape",
            "A value a repeat body yields has another shape than its carried value.\n\n"
            "Attributes:\n    index (int): its position among the yields, from 0."};
}

// One overload per alternative, because the std::visit in raise_graph_error needs one for every
// alternative, those without fields included; each copies the fields onto the instance under the
// attribute names its docstring lists.
void set_fields(py::handle, const graph::EmptyName&) {}
void set_fields(py::handle error, const graph::UnknownValue& variant) {
    py::setattr(error, "value", py::cast(variant.value));
}
void set_fields(py::handle error, const graph::UnknownSequence& variant) {
    py::setattr(error, "sequence", py::cast(variant.sequence));
}
void set_fields(py::handle, const graph::EmptyRepeat&) {}
void set_fields(py::handle error, const graph::ShortSequence& variant) {
    py::setattr(error, "sequence", py::cast(variant.sequence));
    py::setattr(error, "available", py::int_(variant.available));
    py::setattr(error, "required", py::int_(variant.required));
}
void set_fields(py::handle error, const graph::YieldArity& variant) {
    py::setattr(error, "expected", py::int_(variant.expected));
    py::setattr(error, "actual", py::int_(variant.actual));
}
void set_fields(py::handle error, const graph::InvalidShape& variant) {
    py::setattr(error, "message", py::str(variant.message));
}
void set_fields(py::handle error, const graph::SequenceShape& variant) {
    py::setattr(error, "entry", py::int_(variant.entry));
}
void set_fields(py::handle error, const graph::YieldShape& variant) {
    py::setattr(error, "index", py::int_(variant.index));
}

// The class gets the qualified name zel_codegen.<name> for its repr and traceback, but is added to
// the module under the bare name. The reference from PyErr_NewExceptionWithDoc is never released,
// so the returned handle stays valid for the life of the process.
py::handle new_class(py::module_& module, const char* name, const char* doc, py::handle base) {
    const std::string qualified = std::string("zel_codegen.") + name;
    PyObject* created = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
    if (created == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, created);
    return created;
}

// The comma fold runs once per index in order, pairing variant_classes[Index] with the Index-th
// alternative's name and doc. Every class is derived from graph_error_class, which must already
// exist.
template <std::size_t... Index>
void make_variant_classes(py::module_& module, std::index_sequence<Index...>) {
    ((variant_classes[Index] = new_class(
          module,
          describe(std::type_identity<std::variant_alternative_t<Index, graph::GraphError>>{}).name,
          describe(std::type_identity<std::variant_alternative_t<Index, graph::GraphError>>{}).doc,
          graph_error_class)),
     ...);
}

// Raises `instance` of `type` as the pending Python exception.
void raise(py::handle type, const py::object& instance) { PyErr_SetObject(type.ptr(), instance.ptr()); }

// The instance is built with the library's debug text as its str() before the fields are set, and
// is raised with the class chosen by the variant's index.
void raise_graph_error(const graph::GraphError& error) {
    const py::handle type = variant_classes[error.index()];
    const py::object instance = type(py::str(graph::to_string(error)));
    std::visit([&](const auto& variant) { set_fields(instance, variant); }, error);
    raise(type, instance);
}

// A path is joined to the text with ":" when the error has a line and with ": " when the line is 0
// (the file as a whole). For example, a file "g.txt" that could not be read gives "g.txt: "
// followed by the text. With no path the text stands alone.
void raise_file_error(const FileFailure& failure) {
    std::string text = graph::to_string(failure.error);
    if (!failure.path.empty()) {
        text = failure.path + (failure.error.line == 0 ? ": " : ":") + text;
    }
    // name_text keeps a path that is not valid UTF-8 intact through surrogate escapes, both in
    // str() and in the path attribute.
    const py::object instance = file_error_class(name_text(text));
    py::setattr(instance, "line", py::int_(failure.error.line));
    py::setattr(instance, "column", py::int_(failure.error.column));
    py::setattr(instance, "message", py::str(failure.error.message));
    py::setattr(instance, "path", failure.path.empty() ? py::none() : py::object(name_text(failure.path)));
    raise(file_error_class, instance);
}

// The message is converted once and used for both str() and the message attribute, so the two are
// always equal.
void raise_eval_error(const EvalFailure& failure) {
    const py::str message = name_text(failure.message);
    const py::object instance = eval_error_class(message);
    py::setattr(instance, "kind", py::str(failure.kind));
    py::setattr(instance, "message", message);
    raise(eval_error_class, instance);
}

// Gives the string stored in EvalError.kind. "Unknown" is returned only for a value outside the
// listed enumerators.
const char* kind_name(eval::EvalErrorKind kind) {
    switch (kind) {
        case eval::EvalErrorKind::InputCount: return "InputCount";
        case eval::EvalErrorKind::MissingInput: return "MissingInput";
        case eval::EvalErrorKind::UnknownInput: return "UnknownInput";
        case eval::EvalErrorKind::DuplicateInput: return "DuplicateInput";
        case eval::EvalErrorKind::AmbiguousInput: return "AmbiguousInput";
        case eval::EvalErrorKind::InputShape: return "InputShape";
        case eval::EvalErrorKind::BufferLength: return "BufferLength";
        case eval::EvalErrorKind::UnknownValue: return "UnknownValue";
        case eval::EvalErrorKind::TooLarge: return "TooLarge";
    }
    return "Unknown";
}

}  // namespace

// The inner catches are ordered from derived to base. std::length_error and pybind11's builtin
// exceptions both derive from std::exception, so they must come before it or they would become
// RuntimeError. The outer try exists because building an instance can itself throw, and this
// function is noexcept. A Python error raised along the way becomes the pending exception;
// anything else becomes MemoryError.
void set_python_error(std::exception_ptr raised) noexcept {
    try {
        try {
            std::rethrow_exception(raised);
        } catch (const GraphFailure& failure) {
            raise_graph_error(failure.error);
        } catch (const FileFailure& failure) {
            raise_file_error(failure);
        } catch (const EvalFailure& failure) {
            raise_eval_error(failure);
        } catch (py::error_already_set& error) {
            // Puts back the Python exception that a pybind11 call captured, with its original type
            // and traceback.
            error.restore();
        } catch (const py::builtin_exception& error) {
            error.set_error();
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error& error) {
            PyErr_SetString(PyExc_OverflowError, error.what());
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
        } catch (...) {
            PyErr_SetString(PyExc_SystemError, "an unknown C++ exception reached Python");
        }
    } catch (py::error_already_set& error) {
        // Making the exception raised one of its own.
        error.restore();
    } catch (...) {
        PyErr_NoMemory();
    }
}

// Pairs the evaluator's message with the name of its kind, for raise_eval_error to set as the kind
// attribute.
EvalFailure eval_failure(const eval::EvalError& error) {
    return {kind_name(error.kind), error.message};
}

void bind_errors(py::module_& module) {
    // Created first, because make_variant_classes uses it as the base of every variant class.
    graph_error_class = new_class(
        module, "GraphError",
        "A request the graph refused; the graph is left exactly as it was.\n\n"
        "One subclass per kind of refusal, each with the fields it names; str() gives the same text\n"
        "as the C++ library's debug form, for example UnknownValue(ValueId(3)) or\n"
        "ShortSequence { sequence: ValueSequenceId(1), available: 2, required: 3 }.",
        PyExc_ValueError);
    make_variant_classes(module, std::make_index_sequence<std::variant_size_v<graph::GraphError>>{});
    file_error_class = new_class(
        module, "GraphFileError",
        "A text or file that is not a graph, and where.\n\n"
        "str() reads PATH:LINE:COLUMN: MESSAGE, as compilers print errors (without PATH for a text).\n\n"
        "Attributes:\n"
        "    line (int): from 1; 0 when the error concerns the file as a whole (it could not be read).\n"
        "    column (int): from 1, counted in bytes; 0 with line 0.\n"
        "    message (str): what is wrong.\n"
        "    path (str | None): the file, or None for parse_graph.",
        PyExc_ValueError);
    eval_error_class = new_class(
        module, "EvalError",
        "An evaluation refused before anything ran: an input missing, unknown, given twice or not\n"
        "fitting its graph input, or a result too large to hold. The message names the input.\n\n"
        "Attributes:\n"
        "    kind (str): InputCount, MissingInput, UnknownInput, DuplicateInput, AmbiguousInput,\n"
        "        InputShape, BufferLength, UnknownValue or TooLarge, as the evaluator says; or\n"
        "        InputType (not a float32 NumPy array) or InputLayout (not C-contiguous and\n"
        "        aligned), which evaluate() checks before handing the arrays over.\n"
        "    message (str): the same as str().",
        PyExc_ValueError);

    // pybind11's functions leave what they throw to the translators: the failures are this
    // module's own, and a graph's identifiers running out should read as they do here.
    py::register_exception_translator([](std::exception_ptr raised) {
        // Only these four types are claimed. Any other exception escapes the rethrow and goes on
        // to pybind11's own translators, which give their usual mappings.
        try {
            std::rethrow_exception(raised);
        } catch (const GraphFailure&) {
            set_python_error(raised);
        } catch (const FileFailure&) {
            set_python_error(raised);
        } catch (const EvalFailure&) {
            set_python_error(raised);
        } catch (const std::length_error&) {
            set_python_error(raised);
        }
    });
}

}  // namespace zel_python
