/*
 * Sorts the arguments of a Python call into numbered slots and raises a TypeError in the
 * interpreter's wording when they do not fit. A Signature turns a text into an ordered list of
 * parameters, and a parameter's index there is also its slot number. The two parse functions, one
 * for a tuple and dict, one for a vectorcall array, take the same steps: check the positional
 * count, fill those slots, match the keywords, then look for missing arguments. No references are
 * taken, so the caller's arguments must outlive the result.
 */
#include "toolkit/args.hpp"

#include <utility>

namespace navolith::py {
namespace {

// Strips spaces only, not tabs or newlines; a text of nothing but spaces becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// 'a', 'a' and 'b', 'a', 'b', and 'c': the interpreter's list of missing names.
std::string name_list(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names get a plain space before "and"; three or more get a comma, also before the
        // "and".
        if (i > 0) text += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) text += "and ";
        text += "'" + names[i] + "'";
    }
    return text;
}

// Fills `arguments` from one call; each step returns false with the TypeError raised.
class CallParser {
  public:
    CallParser(const Signature& signature, Arguments& arguments)
        : signature_(signature), arguments_(arguments) {}

    // Must pass before slots are filled, since it keeps the positional indexes within the
    // parameter list.
    bool check_positional_count(std::size_t count) {
        return count <= signature_.positional_count() || too_many_positional(count);
    }

    bool take_keyword(PyObject* key, PyObject* value) {
        const auto found = signature_.find_keyword(key);
        if (!found) {
            // An empty result can mean an unknown name or a failure while interning. Only the
            // second leaves an exception set, and that one must not be replaced.
            if (PyErr_Occurred()) return false;
            raise_type_error(prefix() + "got an unexpected keyword argument '" + text_of(key) + "'");
            return false;
        }
        const std::size_t i = *found;
        // The slot is already taken, as in f(1, a=2) where a is the first parameter.
        if (arguments_[i]) {
            raise_type_error(prefix() + "got multiple values for argument '" +
                             signature_.parameters()[i].name + "'");
            return false;
        }
        arguments_.slot(i) = value;
        return true;
    }

    bool finish() {
        // The usual call ends after this short loop. The first gap leads to the slower search that
        // collects the names; positional gaps are reported first, and keyword-only ones only if
        // there are none.
        for (const std::size_t i : signature_.required()) {
            if (!arguments_[i]) return check_required(false) && check_required(true);
        }
        return true;
    }

  private:
    std::string prefix() const { return signature_.function_name() + "() "; }

    bool too_many_positional(std::size_t given) {
        const auto& parameters = signature_.parameters();
        // Counts the leading parameters without a default. For f(a, b=1) and three arguments this
        // gives "f() takes from 1 to 2 positional arguments but 3 were given".
        std::size_t required = 0;
        while (required < signature_.positional_count() && !parameters[required].has_default) ++required;
        const std::size_t maximum = signature_.positional_count();
        std::string takes = required == maximum ? plural(maximum, "positional argument")
                                                : "from " + std::to_string(required) + " to " +
                                                      std::to_string(maximum) + " positional arguments";
        raise_type_error(prefix() + "takes " + takes + " but " + std::to_string(given) +
                         (given == 1 ? " was" : " were") + " given");
        return false;
    }

    bool check_required(bool keyword_only) {
        // Gathers the missing names of one kind, so a single error lists them together.
        std::vector<std::string> missing;
        const auto& parameters = signature_.parameters();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Parameter& parameter = parameters[i];
            if (parameter.keyword_only == keyword_only && !parameter.has_default && !arguments_[i]) {
                missing.push_back(parameter.name);
            }
        }
        if (missing.empty()) return true;
        const char* kind = keyword_only ? "required keyword-only argument" : "required positional argument";
        raise_type_error(prefix() + "missing " + plural(missing.size(), kind) + ": " + name_list(missing));
        return false;
    }

    const Signature& signature_;
    Arguments& arguments_;
};

}  // namespace

// "f(a, b=1, *, c)" gives the parameters a, b and c, a positional count of 2 and the required
// indexes 0 and 2. The text must contain both parentheses, and a default must not contain a comma,
// because the list is split at every comma.
Signature::Signature(std::string_view text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    function_name_ = std::string(text.substr(0, open));
    std::string_view inner = text.substr(open + 1, close - open - 1);
    bool keyword_only = false;
    while (!inner.empty()) {
        const std::size_t comma = inner.find(',');
        std::string_view item = trim(inner.substr(0, comma));
        inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
        // Markers such as "$self" get no slot, so later parameters are numbered as if they were
        // absent.
        if (item.empty() || item.front() == '$') continue;
        if (item == "*") {
            keyword_only = true;
            continue;
        }
        // Only the presence of a default is recorded, not its value; the code that reads the slots
        // has to supply it when one is empty.
        const std::size_t equals = item.find('=');
        parameters_.push_back(Parameter{std::string(trim(item.substr(0, equals))), keyword_only,
                                        equals != std::string_view::npos});
        if (!keyword_only) ++positional_count_;
        if (equals == std::string_view::npos) required_.push_back(parameters_.size() - 1);
    }
}

std::optional<std::size_t> Signature::find_keyword(PyObject* key) const {
    // Filled at the first keyword call and kept. The entries line up with parameters_, so an index
    // found in one is valid in the other.
    if (interned_.empty()) {
        for (const Parameter& parameter : parameters_) {
            PyObject* name = PyUnicode_InternFromString(parameter.name.c_str());
            if (!name) {
                // A partly filled list would pass for a complete one at the next call, so it is
                // emptied.
                for (PyObject* made : interned_) Py_DECREF(made);
                interned_.clear();
                return std::nullopt;
            }
            interned_.push_back(name);
        }
    }
    // Keywords mostly name keyword-only parameters, which follow the positional ones.
    for (std::size_t i = positional_count_; i < interned_.size(); ++i) {
        // Keyword names written in Python source are normally interned, so comparing pointers
        // usually settles it without reading the text.
        if (interned_[i] == key) return i;
    }
    for (std::size_t i = 0; i < positional_count_; ++i) {
        if (interned_[i] == key) return i;
    }
    // Equal names can be separate objects, for instance a key built at run time and passed through
    // **, so the text is compared last.
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, parameters_[i].name.c_str()) == 0) return i;
    }
    return std::nullopt;
}

// Each parse fills one optional in place and returns it (emptied on failure), so the
// arguments are never copied on the way out.
std::optional<Arguments> parse_arguments(const Signature& signature, PyObject* args, PyObject* kwargs) {
    std::optional<Arguments> arguments(std::in_place, signature.parameters().size());
    CallParser parser(signature, *arguments);
    const Py_ssize_t count = args ? PyTuple_Size(args) : 0;
    // PyTuple_Size returns -1 with an exception set when args is not a tuple; that must not be
    // cast to a huge count.
    bool parsed = count >= 0 && parser.check_positional_count(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; parsed && i < count; ++i) {
        arguments->slot(static_cast<std::size_t>(i)) = PyTuple_GetItem(args, i);
    }
    if (parsed && kwargs) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Counted, so the last keyword is not followed by a call that finds none.
        for (Py_ssize_t left = PyDict_Size(kwargs);
             parsed && left > 0 && PyDict_Next(kwargs, &position, &key, &value); --left) {
            parsed = parser.take_keyword(key, value);
        }
    }
    // finish runs only after the earlier steps succeeded, so it cannot replace their exception
    // with one about missing arguments.
    if (!parsed || !parser.finish()) arguments.reset();
    return arguments;
}

std::optional<Arguments> parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    std::optional<Arguments> arguments(std::in_place, signature.parameters().size());
    CallParser parser(signature, *arguments);
    // The count can carry the vectorcall offset flag in its top bit, which PyVectorcall_NARGS
    // removes.
    const auto positional = static_cast<std::size_t>(PyVectorcall_NARGS(static_cast<std::size_t>(nargs)));
    bool parsed = parser.check_positional_count(positional);
    for (std::size_t i = 0; parsed && i < positional; ++i) arguments->slot(i) = args[i];
    const Py_ssize_t keywords = parsed && kwnames ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t i = 0; parsed && i < keywords; ++i) {
        // Keyword values follow the positional ones in the same array: for f(1, c=2) the value of
        // c is args[1].
        parsed =
            parser.take_keyword(PyTuple_GetItem(kwnames, i), args[positional + static_cast<std::size_t>(i)]);
    }
    if (!parsed || !parser.finish()) arguments.reset();
    return arguments;
}

}  // namespace navolith::py
