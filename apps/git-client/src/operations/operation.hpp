#pragma once
// Every command about the repository, as one value. Actions carry these values as compact JSON
// text in the externally tagged form: a variant without fields is the bare string of its name
// ("ShowChanges"); any other variant is an object with one member named after the variant whose
// value holds the fields in declaration order ({"ApplyStash":{"index":0}}).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace gc {

// The action operation type that the registry attaches to actions carrying a variant.
enum class OperationClass { Mutation = 1, Navigation = 2 };

struct ShowChanges {
    bool operator==(const ShowChanges&) const = default;
};
struct ShowHistory {
    bool operator==(const ShowHistory&) const = default;
};
struct ShowBranches {
    bool operator==(const ShowBranches&) const = default;
};
// `area` is "staged", "unstaged", "untracked" or "conflicts"; any other text is refused when it
// runs, not when it is read.
struct OpenChange {
    std::string area;
    std::string path;
    bool operator==(const OpenChange&) const = default;
};
struct OpenCommit {
    std::string id;
    bool operator==(const OpenCommit&) const = default;
};
struct StageAll {
    bool operator==(const StageAll&) const = default;
};
struct UnstageAll {
    bool operator==(const UnstageAll&) const = default;
};
struct StageFile {
    std::string path;
    bool operator==(const StageFile&) const = default;
};
struct UnstageFile {
    std::string path;
    bool operator==(const UnstageFile&) const = default;
};
struct DiscardFile {
    std::string path;
    bool operator==(const DiscardFile&) const = default;
};
struct Commit {
    std::string message;
    bool operator==(const Commit&) const = default;
};
struct CreateBranch {
    std::string name;
    bool operator==(const CreateBranch&) const = default;
};
struct CheckoutBranch {
    std::string name;
    bool operator==(const CheckoutBranch&) const = default;
};
struct DeleteBranch {
    std::string name;
    bool operator==(const DeleteBranch&) const = default;
};
struct SaveStash {
    std::string message;
    bool operator==(const SaveStash&) const = default;
};
// 0 is the newest stash entry; `id` is the commit listed at that number, checked before
// acting (empty: not checked).
struct ApplyStash {
    std::uint64_t index = 0;
    std::string id;
    bool operator==(const ApplyStash&) const = default;
};
struct Fetch {
    std::string remote;
    bool operator==(const Fetch&) const = default;
};
struct Pull {
    std::string remote;
    bool operator==(const Pull&) const = default;
};
struct Push {
    std::string remote;
    bool operator==(const Push&) const = default;
};
// An empty message keeps the amended commit's.
struct Amend {
    std::string message;
    bool operator==(const Amend&) const = default;
};
struct UndoCommit {
    bool operator==(const UndoCommit&) const = default;
};
struct RenameBranch {
    std::string name;
    std::string new_name;
    bool operator==(const RenameBranch&) const = default;
};
struct ForceDeleteBranch {
    std::string name;
    bool operator==(const ForceDeleteBranch&) const = default;
};
struct CreateTag {
    std::string name;
    bool operator==(const CreateTag&) const = default;
};
struct DeleteTag {
    std::string name;
    bool operator==(const DeleteTag&) const = default;
};
struct PopStash {
    std::uint64_t index = 0;
    std::string id;
    bool operator==(const PopStash&) const = default;
};
struct DropStash {
    std::uint64_t index = 0;
    std::string id;
    bool operator==(const DropStash&) const = default;
};
struct SaveStashUntracked {
    std::string message;
    bool operator==(const SaveStashUntracked&) const = default;
};
// `lines` is the selection text of operations/lines.hpp ("+3..4,-7"), read when it runs; `diff`
// is the fingerprint of the diff the lines were chosen on (diff_fingerprint), and the operation
// is refused when the file's diff no longer has it.
struct StageLines {
    std::string path;
    std::string lines;
    std::string diff;
    bool operator==(const StageLines&) const = default;
};
struct UnstageLines {
    std::string path;
    std::string lines;
    std::string diff;
    bool operator==(const UnstageLines&) const = default;
};
struct DiscardLines {
    std::string path;
    std::string lines;
    std::string diff;
    bool operator==(const DiscardLines&) const = default;
};

// The alternatives' order is part of the contract: index() is the variant's number, and the
// reader lists the expected names in this order.
using GitClientOperation =
    std::variant<ShowChanges, ShowHistory, ShowBranches, OpenChange, OpenCommit, StageAll, UnstageAll,
                 StageFile, UnstageFile, DiscardFile, Commit, CreateBranch, CheckoutBranch, DeleteBranch,
                 SaveStash, ApplyStash, Fetch, Pull, Push, Amend, UndoCommit, RenameBranch, ForceDeleteBranch,
                 CreateTag, DeleteTag, PopStash, DropStash, SaveStashUntracked,
                 StageLines, UnstageLines, DiscardLines>;

inline constexpr std::size_t OPERATION_COUNT = std::variant_size_v<GitClientOperation>;

// The variant names in variant order; the views point into static storage.
const std::array<std::string_view, OPERATION_COUNT>& operation_names();

std::string_view operation_name(const GitClientOperation& operation);
OperationClass operation_class(const GitClientOperation& operation);

// Compact JSON text. Text that is not valid UTF-8 is written with U+FFFD in place of each
// invalid sequence, so the result is always valid JSON.
std::string write_operation(const GitClientOperation& operation);

// Reads the form write_operation produces, and also a variant's fields as an array of values in
// declaration order ({"OpenChange":["staged","src/app.rs"]}). Keys of a fields object that are
// not fields are skipped. The error is a single message saying what was wrong with the text.
Result<GitClientOperation> read_operation(std::string_view json);

}  // namespace gc
