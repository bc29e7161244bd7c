// Replays every input in fuzz/regressions: each once crashed, hung or leaked in the
// reader. Each must now give a NavFile or a FileError whose message renders; where a
// file "<name>.expected" sits beside an input, the outcome must match its text ("ok" or
// the error message).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "navolith/storage.hpp"

namespace navolith {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> reproducers() {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(NAVOLITH_FUZZ_REGRESSIONS_DIR)) {
        const fs::path& path = entry.path();
        if (entry.is_regular_file() && path.extension() != ".expected" && path.extension() != ".md") {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::string outcome(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto result = read_nav_file_bytes(std::span<const std::uint8_t>(data, bytes.size()));
    return result ? "ok" : result.error().message();
}

TEST(FuzzRegressions, EveryInputReadsOrFailsWithAMessage) {
    const auto inputs = reproducers();
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << NAVOLITH_FUZZ_REGRESSIONS_DIR;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::string result = outcome(read_file(input));
        EXPECT_FALSE(result.empty());
        fs::path expected = input;
        expected += ".expected";
        if (fs::exists(expected)) {
            std::string text = read_file(expected);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            EXPECT_EQ(result, text);
        }
    }
}

}  // namespace
}  // namespace navolith
