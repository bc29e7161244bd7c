// Arrow export: the C data interface structures over our memory, their release, streams.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "navolith/arrow.hpp"

namespace {

using navolith::arrow::ArrayView;

// Content whose end the test can see: the keep-alive's deleter sets a flag.
struct Content {
    // The rows of the double column. The third is the one the first test marks null, yet it still
    // holds -3.0: nullness sits in the bitmap, not in the value.
    std::vector<double> values{1.5, 2.5, -3.0, 4.0};
    // Three strings take four offsets into text: 0 to 2 is "ab", 2 to 2 is empty and 2 to 5 is
    // "cde".
    std::vector<std::int32_t> offsets{0, 2, 2, 5};
    std::string text = "abcde";
};

// The deleter writes through the reference, so the flag must outlive the last owner. The tests
// therefore declare it before the content and the exported structures.
std::shared_ptr<const Content> watched(bool& gone) {
    return {new Content, [&gone](const Content* c) {
                gone = true;
                delete c;
            }};
}

// The view stores bare pointers and owns nothing, so content and bitmap must stay alive while it
// or an export of it is read. A null validity pointer goes with a null count of 0.
ArrayView doubles(const Content& c, const std::uint8_t* validity, std::int64_t nulls) {
    ArrayView view;
    view.format = "g";
    view.name = "speed_mps";
    view.metadata = {{"unit", "m/s"}};
    view.length = static_cast<std::int64_t>(c.values.size());
    view.null_count = nulls;
    view.buffers = {validity, c.values.data()};
    return view;
}

TEST(ArrowExport, ArrayPointsIntoTheContentAndKeepsItAlive) {
    bool gone = false;
    auto content = watched(gone);
    // Rows 0, 1 and 3 are valid, lowest bit first: 1 + 2 + 8 = 0b1011.
    const auto validity = navolith::arrow::validity_of(4, [&](std::size_t i) { return i != 2; });
    ASSERT_EQ(validity.null_count, 1);
    EXPECT_EQ(validity.bitmap, std::vector<std::uint8_t>{0b1011});

    ArrowArray array{};
    navolith::arrow::export_array(doubles(*content, validity.bitmap.data(), 1), content, &array);
    // Taken while the owner still exists, for the address check below; it may be followed only
    // until the release.
    const Content* raw = content.get();
    content.reset();
    ASSERT_FALSE(gone);  // the export holds it
    EXPECT_EQ(array.length, 4);
    EXPECT_EQ(array.null_count, 1);
    ASSERT_EQ(array.n_buffers, 2);
    EXPECT_EQ(array.buffers[1], raw->values.data());
    array.release(&array);
    EXPECT_TRUE(gone);
    // A null release is how the C interface marks a structure as released.
    EXPECT_EQ(array.release, nullptr);
}

TEST(ArrowExport, SchemaCarriesFormatNameFlagsAndMetadata) {
    Content c;
    ArrowSchema schema{};
    navolith::arrow::export_schema(doubles(c, nullptr, 0), &schema);
    EXPECT_STREQ(schema.format, "g");
    EXPECT_STREQ(schema.name, "speed_mps");
    EXPECT_EQ(schema.flags, ARROW_FLAG_NULLABLE);
    // One pair: count 1, "unit" (4 bytes), "m/s" (3 bytes), lengths as native int32.
    std::string expected;
    // Count and key length go in as raw bytes, so the expectation follows the byte order of the
    // machine.
    for (std::int32_t n : {1, 4}) expected.append(reinterpret_cast<const char*>(&n), 4);
    expected += "unit";
    const std::int32_t three = 3;
    expected.append(reinterpret_cast<const char*>(&three), 4);
    expected += "m/s";
    // The encoding has no terminator, so the length comes from the expectation: 4 + 4 + 4 + 4 + 3
    // = 19 bytes.
    EXPECT_EQ(std::string(schema.metadata, expected.size()), expected);
    schema.release(&schema);
    EXPECT_EQ(schema.release, nullptr);
}

TEST(ArrowExport, NestedChildrenAndDictionariesAreReleasedOnceEvenWhenMovedOut) {
    bool gone = false;
    auto content = watched(gone);
    ArrayView labels;
    labels.format = "u";
    labels.length = 3;
    labels.buffers = {nullptr, content->offsets.data(), content->text.data()};
    ArrayView codes;
    codes.format = "c";
    codes.length = 0;
    codes.buffers = {nullptr, nullptr};
    codes.dictionary = std::make_shared<ArrayView>(labels);
    auto batch = navolith::arrow::record_batch({doubles(*content, nullptr, 0), codes}, 4);

    ArrowSchema schema{};
    navolith::arrow::export_schema(batch, &schema);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 2);
    EXPECT_STREQ(schema.children[1]->dictionary->format, "u");

    ArrowArray array{};
    navolith::arrow::export_array(batch, content, &array);
    content.reset();
    // A consumer moves the first child out and releases the parent first.
    ArrowArray moved = *array.children[0];
    // Moving is a plain copy of the struct plus this null. Without it the parent's release would
    // release the child too, and the moved copy would release it a second time.
    array.children[0]->release = nullptr;
    array.release(&array);
    EXPECT_FALSE(gone);  // the moved child still holds the content
    moved.release(&moved);
    EXPECT_TRUE(gone);
    // Still unreleased when the flag turned true, so the schema holds no share of the content.
    schema.release(&schema);
}

TEST(ArrowExport, StreamGivesEachBatchThenTheEnd) {
    auto keep = std::make_shared<Content>();
    std::vector<ArrayView> batches{navolith::arrow::record_batch({doubles(*keep, nullptr, 0)}, 4),
                                   navolith::arrow::record_batch({doubles(*keep, nullptr, 0)}, 4)};
    ArrowArrayStream stream{};
    navolith::arrow::export_stream(std::move(batches), keep, &stream);
    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.children[0]->name, "speed_mps");
    schema.release(&schema);
    for (int i = 0; i < 2; ++i) {
        ArrowArray batch{};
        ASSERT_EQ(stream.get_next(&stream, &batch), 0);
        ASSERT_NE(batch.release, nullptr);
        EXPECT_EQ(batch.length, 4);
        batch.release(&batch);
    }
    // The end is reported as success with an array whose release is null, not as an error code.
    ArrowArray end{};
    ASSERT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);

    // Exporting no batches is accepted; the failure appears when the schema is asked for. The
    // schema released above is not filled again, so it needs no second release.
    navolith::arrow::export_stream({}, keep, &stream);
    EXPECT_NE(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(stream.get_last_error(&stream), "a stream without a batch has no schema");
    stream.release(&stream);
}

}  // namespace
