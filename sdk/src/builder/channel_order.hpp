#pragma once
// Step 10 of finishing: channels ordered by name, each name used once.

#include <expected>
#include <vector>

#include "navolith/channel.hpp"
#include "navolith/errors.hpp"

namespace navolith::finishing {

// Sorts stably by the names' UTF-8 bytes; DuplicateChannel names the first repeated name.
[[nodiscard]] std::expected<void, BuildError> order_channels(std::vector<Channel>& channels);

}  // namespace navolith::finishing
