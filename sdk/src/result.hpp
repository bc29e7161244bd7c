#pragma once
// The one way the core passes an error on: NAVOLITH_TRY(result) leaves the enclosing
// function with the error of a std::expected when it holds one. `result` may be a call
// (its value is then dropped) or a named result whose value is used afterwards.

#include <expected>
#include <utility>

#define NAVOLITH_TRY(result)                                      \
    if (auto&& navolith_try_ = (result); !navolith_try_) {        \
        return std::unexpected(std::move(navolith_try_).error()); \
    }
