#include "screens/diff_rows.hpp"

#include <algorithm>

#include "common/text_cells.hpp"

namespace gc {

bool is_code(DiffLineKind kind) {
    return kind == DiffLineKind::Context || kind == DiffLineKind::Addition || kind == DiffLineKind::Deletion;
}

std::vector<SplitRow> split_rows(const std::vector<DiffLine>& lines) {
    std::vector<SplitRow> rows;
    rows.reserve(lines.size());
    for (size_t i = 0; i < lines.size();) {
        const DiffLineKind kind = lines[i].kind;
        if (kind == DiffLineKind::Addition) {
            rows.push_back({std::nullopt, i++});
        } else if (kind == DiffLineKind::Deletion) {
            size_t additions = i;
            while (additions < lines.size() && lines[additions].kind == DiffLineKind::Deletion) ++additions;
            size_t end = additions;
            while (end < lines.size() && lines[end].kind == DiffLineKind::Addition) ++end;
            const size_t removed = additions - i, added = end - additions;
            for (size_t k = 0; k < std::max(removed, added); ++k) {
                rows.push_back({k < removed ? std::optional(i + k) : std::nullopt,
                                k < added ? std::optional(additions + k) : std::nullopt});
            }
            i = end;
        } else {
            rows.push_back({i, i});
            ++i;
        }
    }
    return rows;
}

std::vector<size_t> wrapped_row_starts(const std::vector<DiffLine>& lines, size_t columns) {
    std::vector<size_t> starts;
    starts.reserve(lines.size() + 1);
    starts.push_back(0);
    for (const DiffLine& line : lines) {
        const size_t rows = is_code(line.kind) ? wrapped_row_count(line.text, columns, DIFF_TAB_STOP) : 1;
        starts.push_back(starts.back() + rows);
    }
    return starts;
}

void DiffRowTable::keep_only(const FileDiff& diff) {
    size_t fingerprint = diff.lines.size();
    for (const DiffLine& line : diff.lines) fingerprint = fingerprint * 31 + line.text.size() * 8 + size_t(line.kind);
    if (diff_ == &diff && data_ == diff.lines.data() && count_ == diff.lines.size() && fingerprint_ == fingerprint) {
        return;
    }
    *this = DiffRowTable{};
    diff_ = &diff;
    data_ = diff.lines.data();
    count_ = diff.lines.size();
    fingerprint_ = fingerprint;
}

const std::vector<SplitRow>& DiffRowTable::split(const FileDiff& diff) {
    keep_only(diff);
    if (!split_) split_ = split_rows(diff.lines);
    return *split_;
}

const std::vector<size_t>& DiffRowTable::wrap_starts(const FileDiff& diff, size_t columns) {
    keep_only(diff);
    if (wrap_columns_ != columns || wrap_starts_.size() != diff.lines.size() + 1) {
        wrap_columns_ = columns;
        wrap_starts_ = wrapped_row_starts(diff.lines, columns);
    }
    return wrap_starts_;
}

}  // namespace gc
