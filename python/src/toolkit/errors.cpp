/*
 * Turns core errors and plain messages into the pending Python exception, and reads or extends an
 * exception that is already pending. Most raising functions end in raise_with, while input/output
 * failures go through raise_os_error. Notes are attached by taking the exception out of the
 * interpreter, calling its add_note method and putting it back. The functions that return text
 * clear errors of their own, so they can be used while building another message.
 */
#include "toolkit/errors.hpp"

#include <cstdio>

#include "toolkit/once.hpp"
#include "toolkit/ref.hpp"

namespace navolith::py {
namespace {

// If the message is not valid UTF-8, the decoding error is left set in place of `exception_class`.
void raise_with(PyObject* exception_class, const std::string& message) {
    Ref text =
        Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return;
    PyErr_SetObject(exception_class, text.get());
}

// OSError with a single argument keeps errno None and is never turned into a subclass.
void raise_os_error(const std::string& message) {
    Ref text =
        Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return;
    Ref exception = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_OSError, text.get(), nullptr));
    if (exception) PyErr_SetObject(PyExc_OSError, exception.get());
}

}  // namespace

void raise_error(const FileError& error) {
    if (error.is_io()) {
        raise_os_error(error.message());
        return;
    }
    raise_with(PyExc_ValueError, error.message());
}

void raise_error(const JournalError& error) {
    if (error.is_io()) {
        raise_os_error(error.message());
        return;
    }
    raise_with(PyExc_ValueError, error.message());
}

void raise_error(const arrow::ImportError& error) {
    using Kind = arrow::ImportErrorKind;
    raise_with(error.kind == Kind::Type       ? PyExc_TypeError
               : error.kind == Kind::Overflow ? PyExc_OverflowError
                                              : PyExc_ValueError,
               error.text);
    // The exception has to be pending before this loop, because add_note works on whatever is
    // currently raised.
    for (const std::string& note : error.notes) add_note(note);
}

void raise_type_error(const std::string& message) {
    raise_with(PyExc_TypeError, message);
}
void raise_value_error(const std::string& message) {
    raise_with(PyExc_ValueError, message);
}
void raise_runtime_error(const std::string& message) {
    raise_with(PyExc_RuntimeError, message);
}

// Created through the cache, which holds the class for later calls; the result is borrowed, so
// callers must not release it.
PyObject* internal_fault_class() {
    static ProcessCache cache;
    return cache.get([] {
        return PyErr_NewExceptionWithDoc("_navolith_sdk.InternalFault",
                                         "A broken invariant inside the navolith_sdk extension module.",
                                         PyExc_BaseException, nullptr);
    });
}

void raise_internal_fault(const std::string& message) {
    PyObject* fault = internal_fault_class();
    if (!fault) {
        // A second fault while reporting the first one: nothing sound is left to do.
        std::fprintf(stderr, "navolith_sdk: internal fault while reporting an internal fault: %s\n",
                     message.c_str());
        Py_FatalError("navolith_sdk: cannot report an internal fault");
    }
    raise_with(fault, message);
}

// PyType_GetName gives the bare name without its module, so an object of class `pkg.Track` yields
// "Track".
std::string type_name(PyObject* object) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    return text_of(name.get());
}

void raise_not_instance(PyObject* object, std::string_view target) {
    const std::string target_text(target);
    if (object == Py_None) {
        raise_type_error("'None' is not an instance of '" + target_text + "'");
        return;
    }
    raise_type_error("'" + type_name(object) + "' object is not an instance of '" + target_text + "'");
}

void add_argument_note(std::string_view name) {
    add_note("while processing '" + std::string(name) + "'");
}

// Does nothing when no exception is pending. The exception is taken out first because Python code
// must not be called with an error set.
void add_note(const std::string& note) {
    PyObject* raised = PyErr_GetRaisedException();
    if (!raised) return;
    Ref note_text =
        Ref::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
    Ref method = Ref::steal(PyUnicode_FromString("add_note"));
    // On this path and the next failure, the original exception is dropped and the error from the
    // failed call stays pending.
    if (!note_text || !method) {
        Py_DECREF(raised);
        return;
    }
    // The receiver is the first element, so the count of 2 covers the exception and its one note;
    // the offset flag lets the callee overwrite that first slot temporarily.
    PyObject* call_args[] = {raised, note_text.get()};
    Ref result = Ref::steal(
        PyObject_VectorcallMethod(method.get(), call_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!result) {
        Py_DECREF(raised);
        return;
    }
    // Takes over the reference, which is why only the failure paths release `raised`.
    PyErr_SetRaisedException(raised);
}

bool warn(const std::string& message) {
    return PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) == 0;
}

// Either step can fail: __str__ may raise, and a str holding lone surrogates has no UTF-8 form.
// The explicit size keeps embedded nuls. Take a pending exception out before calling, as
// take_error_text does, since this runs Python code and clears errors.
std::string text_of(PyObject* object) {
    Ref text = Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!data) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::string take_error_text() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return {};
    return text_of(raised.get());
}

// A pending ValueError("bad length") gives "ValueError: bad length"; with nothing pending the
// result is empty.
std::string take_error_description() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return {};
    return type_name(raised.get()) + ": " + text_of(raised.get());
}

}  // namespace navolith::py
