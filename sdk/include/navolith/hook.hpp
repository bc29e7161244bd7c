#pragma once
// What a reader's hook gives back: a hook that fails itself stops the reading with
// HookFailed, and the caller keeps its reason.

#include <expected>

namespace navolith {

struct HookFailed {};
template <class T>
using HookResult = std::expected<T, HookFailed>;

}  // namespace navolith
