#pragma once
// The stable sort every finishing step uses. Recorders mostly add items in time order,
// so a sorted list costs one pass; otherwise the (key, position) pairs are sorted and
// each item is moved once into place, instead of moving large records through every
// merge pass.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace navolith::finishing {

template <class Item, class KeyOf>
void sort_stably_by(std::vector<Item>& items, KeyOf key_of) {
    const auto by_key = [&](const Item& a, const Item& b) { return key_of(a) < key_of(b); };
    if (std::is_sorted(items.begin(), items.end(), by_key)) return;
    using Key = std::decay_t<decltype(key_of(items.front()))>;
    std::vector<std::pair<Key, std::size_t>> order;  // the position breaks ties: stable
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key_of(items[i]), i);
    std::sort(order.begin(), order.end());
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

}  // namespace navolith::finishing
