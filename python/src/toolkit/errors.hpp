#pragma once
// The one place where failures become Python exceptions. Every helper here sets the
// Python error and returns nothing; callers then return the C API's failure value.

#include <Python.h>

#include <expected>
#include <new>
#include <string>
#include <string_view>

#include "navolith/arrow_import.hpp"
#include "navolith/errors.hpp"
#include "navolith/journal.hpp"
#include "navolith/log.hpp"

namespace navolith::py {

// FileError: the input/output kind becomes OSError itself (message as its only
// argument, so errno stays None); every other kind becomes ValueError.
void raise_error(const FileError& error);
// JournalError: the input/output kind as FileError's, every other kind ValueError.
void raise_error(const JournalError& error);
// ImportError: TypeError, ValueError or OverflowError with its text, and its notes.
void raise_error(const arrow::ImportError& error);
void raise_type_error(const std::string& message);
void raise_value_error(const std::string& message);

// Every other core error (FieldError, RecordError, VariantPathError, EventMarkerError,
// UnitError, ChannelError, BuildError, UnknownNameError) becomes ValueError with the core's text.
template <class CoreError>
void raise_error(const CoreError& error) {
    raise_value_error(error.message());
}
void raise_runtime_error(const std::string& message);

// True for a success; otherwise false with the error raised.
template <class Error>
bool succeeded(const std::expected<void, Error>& result) {
    if (result) return true;
    raise_error(result.error());
    return false;
}

// Runs `call` (a new reference, or nullptr with an error set). A size taken from a file,
// an image or a journal can ask the core for more memory than there is: the failed
// allocation becomes MemoryError instead of ending the process.
template <class Call>
PyObject* or_memory_error(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// A METH_FASTCALL | METH_KEYWORDS method run through or_memory_error.
template <PyObject* (*Method)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* memory_guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return or_memory_error([&] { return Method(self, args, nargs, kwnames); });
}

// A broken invariant inside the module: raises the module's internal-fault exception,
// a class deriving from BaseException (not Exception), so ordinary handlers let it pass.
void raise_internal_fault(const std::string& message);
// The internal-fault class (borrowed; nullptr with an error set when it cannot be made).
PyObject* internal_fault_class();

// The __name__ of the object's type; "?" when it cannot be read.
std::string type_name(PyObject* object);
// TypeError "'{type}' object is not an instance of '{target}'", or for None
// "'None' is not an instance of '{target}'".
void raise_not_instance(PyObject* object, std::string_view target);

// Adds the note "while processing '{name}'" to the exception being raised. A failure
// to add the note replaces the exception.
void add_argument_note(std::string_view name);
// Adds `note` to the exception being raised, as add_argument_note does.
void add_note(const std::string& note);

// Raises a UserWarning with stack level 1. False when the warning filters turned it
// into an exception, which is then the raised error.
[[nodiscard]] bool warn(const std::string& message);

// str(object) as UTF-8; empty when it cannot be rendered (the error is cleared).
std::string text_of(PyObject* object);
// str() of the exception being raised (the error is cleared).
std::string take_error_text();
// The exception being raised as "{class}: {message}" (the error is cleared).
std::string take_error_description();

}  // namespace navolith::py
