// Meta: file-level metadata plus the provenance of the build that wrote a file. Value
// equality, no hash.
#include <string>

#include "classes/classes.hpp"
#include "convert/enums.hpp"
#include "convert/repr_text.hpp"
#include "convert/scalars.hpp"
#include "convert/timestamp.hpp"
#include "navolith/records.hpp"
#include "toolkit/args.hpp"
#include "toolkit/errors.hpp"
#include "toolkit/heap_type.hpp"

namespace navolith::py {
namespace {

// The constructor's signature: its parser, docstring and pickled fields follow it.
constexpr char SIGNATURE[] = "Meta(*, title=None, device=None, notes=None, identity=None, travel_mode=None)";

using Value = Meta;

// One failed way of reading travel_mode: "TypeError: {what}, caused by {class}: {message}".
std::string failed_attempt(const char* what) {
    // Turns the pending Python error into text, so it must run directly after the attempt that
    // failed and before the next one starts.
    return std::string("TypeError: failed to extract ") + what + ", caused by " + take_error_description();
}

// A TravelMode member, else a str (known name or kept verbatim); a TypeError listing
// both failed attempts otherwise. The outer optional is empty on failure.
std::optional<TravelMode> travel_mode_argument(PyObject* object) {
    // The class lookup's own failure (an import error) is no failed attempt: it propagates.
    if (!enum_class(EnumClass::TravelMode)) return std::nullopt;
    // The member is tried first and the text second, and the order also fixes which failure is
    // listed first in the final message.
    if (auto known = to_known_travel_mode(object)) return TravelMode(*known);
    const std::string as_member = failed_attempt("TravelModeArg::Mode");
    // A str is not refused for being unknown: travel_mode_from_name has no failure to check here.
    if (auto name = to_text(object)) return travel_mode_from_name(*name);
    const std::string as_name = failed_attempt("TravelModeArg::Name");
    // For an int, both attempts fail and the message has three lines: the headline, then "-
    // variant Mode (Mode): TypeError: failed to extract TravelModeArg::Mode, caused by ..." and
    // the matching line for Name.
    raise_type_error("failed to extract enum TravelModeArg ('Mode | Name')\n- variant Mode (Mode): " +
                     as_member + "\n- variant Name (Name): " + as_name);
    // Empty with the TypeError set, which callers tell apart from a mode that was given as None.
    return std::nullopt;
}

// Arguments are converted in signature order and each is checked at once, so the first bad one is
// the one reported and no conversion runs with an error pending. Build provenance has no argument
// here; Python code supplies it through _with_provenance.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature signature(SIGNATURE);
    auto a = parse_arguments(signature, args, kwargs);
    if (!a) return nullptr;
    // Gives two nested optionals: the outer one is empty when the conversion failed, the inner one
    // when the value is None. The checks below test the outer one, so title=None passes and leaves
    // the field empty.
    auto optional_text = [](PyObject* o) { return to_optional(o, to_text); };
    auto title = convert_argument("title", (*a)[0], optional_text);
    if (!title) return nullptr;
    auto device = convert_argument("device", (*a)[1], optional_text);
    if (!device) return nullptr;
    auto notes = convert_argument("notes", (*a)[2], optional_text);
    if (!notes) return nullptr;
    auto identity = convert_argument("identity", (*a)[3], optional_text);
    if (!identity) return nullptr;
    // Same nesting as for the texts, with travel_mode_argument as the inner conversion.
    auto travel_mode = convert_argument("travel_mode", (*a)[4],
                                        [](PyObject* o) { return to_optional(o, travel_mode_argument); });
    if (!travel_mode) return nullptr;
    // make_meta can still refuse values that converted well, such as a text with a nul byte, which
    // is raised as a ValueError.
    auto meta = make_meta(std::move(*title), std::move(*device), std::move(*notes), std::move(*identity),
                          std::move(*travel_mode));
    if (!meta) {
        raise_error(meta.error());
        return nullptr;
    }
    // Uses the type Python passed in, unlike new_meta, which looks the class up itself.
    return make_instance(reinterpret_cast<PyObject*>(type), std::move(*meta));
}

PyObject* title(const Value& m) {
    return text_or_none(m.title);
}
PyObject* device(const Value& m) {
    return text_or_none(m.device);
}
PyObject* notes(const Value& m) {
    return text_or_none(m.notes);
}
PyObject* identity(const Value& m) {
    return text_or_none(m.identity);
}
PyObject* travel_mode(const Value& m) {
    if (!m.travel_mode) Py_RETURN_NONE;
    // Three results are possible: None when absent, a TravelMode member for a known mode, and
    // otherwise the stored name as a str. Passing the str back to the constructor gives the same
    // name again.
    if (auto known = m.travel_mode->known()) return from_known_travel_mode(*known);
    return from_text(m.travel_mode->name());
}
PyObject* sdk_version(const Value& m) {
    return text_or_none(m.sdk_version);
}
PyObject* sdk_git_commit(const Value& m) {
    return text_or_none(m.sdk_git_commit);
}
PyObject* sdk_commit_time(const Value& m) {
    // An absent time reads as None, like the absent texts.
    return timestamp_or_none(m.sdk_commit_time);
}

// Meta._with_provenance(meta, sdk_version, sdk_git_commit, sdk_commit_time): a copy of
// `meta` carrying the given provenance, which a recorder's Meta never has. It lets a
// Meta read from a file be pickled and restored whole.
PyObject* with_provenance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The method is static, so the unnamed first parameter carries nothing and `meta` arrives as
    // an ordinary argument.
    static const Signature signature("_with_provenance(meta, sdk_version, sdk_git_commit, sdk_commit_time)");
    auto a = parse_arguments(signature, args, nargs, kwnames);
    if (!a) return nullptr;
    PyObject* type = meta_class();
    // The class is used here without being released: its reference is not this function's to drop.
    // A null means building it failed with the error set.
    if (!type) return nullptr;
    // Works on a copy of the C++ value, so the caller's Meta stays as it was. Meta has no setters,
    // and code holding one may rely on its value.
    auto meta =
        convert_argument("meta", (*a)[0], [type](PyObject* o) { return copy_value<Meta>(o, type, "Meta"); });
    if (!meta) return nullptr;
    auto optional_text = [](PyObject* o) { return to_optional(o, to_text); };
    auto version = convert_argument("sdk_version", (*a)[1], optional_text);
    if (!version) return nullptr;
    auto commit = convert_argument("sdk_git_commit", (*a)[2], optional_text);
    if (!commit) return nullptr;
    auto time = convert_argument("sdk_commit_time", (*a)[3],
                                 [](PyObject* o) { return to_optional(o, to_timestamp); });
    if (!time) return nullptr;
    // All three fields are overwritten, also by None: passing None for sdk_version clears a
    // version the source carried instead of keeping it.
    meta->sdk_version = std::move(*version);
    meta->sdk_git_commit = std::move(*commit);
    meta->sdk_commit_time = *time;
    return new_meta(std::move(*meta));
}

// The docstrings begin with a signature line followed by "--", the form from which CPython fills
// __text_signature__ for inspect. The null entry ends the table.
PyMethodDef methods[] = {
    {"_with_provenance", as_method(with_provenance), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "_with_provenance(meta, sdk_version, sdk_git_commit, sdk_commit_time)\n--\n\n"
     "A copy of `meta` with the given build provenance (used to restore a pickled `Meta`)."},
    {nullptr, nullptr, 0, nullptr},
};

// Only the title is shown, so two Metas that differ in another field can print alike while
// comparing unequal.
std::string repr(const Value& m) {
    return "Meta(title=" + optional_repr(m.title) + ")";
}

// The setter column is null throughout, so assigning to an attribute raises AttributeError and a
// Meta keeps its value once made.
PyGetSetDef properties[] = {
    {"title", property_getter<Value, title>, nullptr, "File title, or `None`.", nullptr},
    {"device", property_getter<Value, device>, nullptr, "Sensor or device that produced the data, or `None`.",
     nullptr},
    {"notes", property_getter<Value, notes>, nullptr, "Free-text notes, or `None`.", nullptr},
    {"identity", property_getter<Value, identity>, nullptr, "Opaque producer identity string, or `None`.",
     nullptr},
    {"travel_mode", property_getter<Value, travel_mode>, nullptr,
     "Platform the recording was made on: a `TravelMode`, or the raw wire\n"
     "name as `str` when it is outside the known set (preserved, never\n"
     "dropped), or `None` when absent.",
     nullptr},
    {"sdk_version", property_getter<Value, sdk_version>, nullptr,
     "Version of the SDK build that wrote the file, or `None`.", nullptr},
    {"sdk_git_commit", property_getter<Value, sdk_git_commit>, nullptr,
     "Commit of the navolith repository the writing SDK was built from, or\n`None`.", nullptr},
    {"sdk_commit_time", property_getter<Value, sdk_commit_time>, nullptr,
     "Committer timestamp of `sdk_git_commit` (timezone-aware UTC), or `None`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Built at compile time from the same SIGNATURE the argument parser uses, so the documented and
// the accepted parameters cannot drift apart.
constexpr auto DOC = docstring(SIGNATURE,
                               "Optional file-level metadata for a `.nvl` file.\n\n"
                               "Raises `ValueError` for a value with a nul byte.");

// Equality compares values, so the default hash by identity would let equal Metas hash
// differently. The hash slot therefore makes hash() raise TypeError, which also keeps a Meta out
// of sets and dict keys.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(DOC.data())},
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Value>)},
    {Py_tp_getset, properties},
    {Py_tp_methods, methods},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Value, repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<Value>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// No collector flag and no traverse slot: the stored value is plain C++ data. A field holding a
// Python object would need both.
PyType_Spec definition = {"_navolith_sdk.Meta", instance_size<Value>(), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* meta_class() {
    // One cache for the whole process, created on the first call and shared by every later one.
    static ProcessCache cache;
    return build_class(cache, definition);
}

PyObject* new_meta(Meta value) {
    // Receives the function meta_class rather than its result, so callers need not fetch the class
    // or check that lookup themselves.
    return new_instance_of(meta_class, std::move(value));
}

}  // namespace navolith::py
