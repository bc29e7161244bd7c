// The quality columns as an Arrow record batch over their own memory.
#include <utility>

#include "navolith/quality.hpp"

namespace navolith::arrow {

Table quality_table(std::shared_ptr<const QualityColumns> columns) {
    auto memory = std::make_shared<ExportMemory>(columns);
    const auto length = static_cast<std::int64_t>(columns->size());
    std::vector<ArrayView> views;
    for (const QualityColumnView& column : quality_column_views(*columns)) {
        // The C data interface's formats: "b" boolean, "I" uint32, "g" float64.
        const char format = column.kind == '?' ? 'b' : column.kind == 'I' ? 'I' : 'g';
        ArrayView view{std::string(1, format), column.name, {}, false, length, 0, {}, {}, nullptr};
        if (column.kind == '?') {
            // Arrow booleans are bits.
            const auto& bytes = columns->has_report;
            std::vector<std::uint8_t> bits((bytes.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i]) bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (1u << (i % 8)));
            }
            view.buffers = {nullptr, memory->hold(std::move(bits))};
        } else {
            view.buffers = {nullptr, column.data};
        }
        views.push_back(std::move(view));
    }
    return Table{record_batch(std::move(views), length), memory};
}

}  // namespace navolith::arrow
