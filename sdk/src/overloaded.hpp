#pragma once
// A visitor made of lambdas, one per alternative of a variant: for std::visit.

namespace navolith {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace navolith
