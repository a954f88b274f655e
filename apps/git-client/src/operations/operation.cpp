/*
 * Converts a GitClientOperation to JSON text and back, and answers name and class queries from the
 * variant's index. Writing visits the value and emits the members listed in FIELDS. Reading first
 * builds a Value tree with TreeBuilder, then finds the name in NAMES, calls the reader at the same
 * position and fills the struct through the same FIELDS list. That shared position ties NAMES,
 * READERS and the variant's alternatives together, so their orders must agree.
 */
#include "operations/operation.hpp"

#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace gc {

namespace {

// Each name must sit at the index of its alternative in GitClientOperation. Too many names fail to
// compile, but too few do not: the array pads itself with empty views, so a new alternative needs
// its name added here by hand.
constexpr std::array<std::string_view, OPERATION_COUNT> NAMES = {
    "ShowChanges", "ShowHistory",  "ShowBranches",   "OpenChange",   "OpenCommit",
    "StageAll",    "UnstageAll",   "StageFile",      "UnstageFile",  "DiscardFile",
    "Commit",      "CreateBranch", "CheckoutBranch", "DeleteBranch", "SaveStash",
    "ApplyStash",  "Fetch",        "Pull",           "Push",         "Amend",
    "UndoCommit",  "RenameBranch", "ForceDeleteBranch", "CreateTag", "DeleteTag",
    "PopStash",    "DropStash",    "SaveStashUntracked",
    "StageLines",  "UnstageLines", "DiscardLines",
};

// The first five variants only move the view; everything after them changes something.
constexpr std::size_t FIRST_MUTATION = 5;

// ---------------------------------------------------------------------------------------------
// Field lists: one (name, member) pair per field, in declaration order. Variants without fields
// keep the empty list.

template <class Struct, class Member>
struct Field {
    // Serves as the JSON key and as the name in error messages.
    std::string_view name;
    // A pointer to member lets one entry serve both directions: the writer reads through it from a
    // const value and the reader assigns through it.
    Member Struct::*member;
};

// A struct with members but no specialization below still compiles and is treated as having no
// fields: it would be written as its bare name and its contents dropped.
template <class T>
constexpr auto FIELDS = std::tuple<>{};
template <>
constexpr auto FIELDS<OpenChange> = std::tuple{Field{"area", &OpenChange::area}, Field{"path", &OpenChange::path}};
template <>
constexpr auto FIELDS<OpenCommit> = std::tuple{Field{"id", &OpenCommit::id}};
template <>
constexpr auto FIELDS<StageFile> = std::tuple{Field{"path", &StageFile::path}};
template <>
constexpr auto FIELDS<UnstageFile> = std::tuple{Field{"path", &UnstageFile::path}};
template <>
constexpr auto FIELDS<DiscardFile> = std::tuple{Field{"path", &DiscardFile::path}};
template <>
constexpr auto FIELDS<Commit> = std::tuple{Field{"message", &Commit::message}};
template <>
constexpr auto FIELDS<CreateBranch> = std::tuple{Field{"name", &CreateBranch::name}};
template <>
constexpr auto FIELDS<CheckoutBranch> = std::tuple{Field{"name", &CheckoutBranch::name}};
template <>
constexpr auto FIELDS<DeleteBranch> = std::tuple{Field{"name", &DeleteBranch::name}};
template <>
constexpr auto FIELDS<SaveStash> = std::tuple{Field{"message", &SaveStash::message}};
// The order here is also the order of the array form, so {"ApplyStash":[0,"ab"]} puts 0 in `index`
// and "ab" in `id`. The member's type selects the read_field overload.
template <>
constexpr auto FIELDS<ApplyStash> = std::tuple{Field{"index", &ApplyStash::index}, Field{"id", &ApplyStash::id}};
template <>
constexpr auto FIELDS<Fetch> = std::tuple{Field{"remote", &Fetch::remote}};
template <>
constexpr auto FIELDS<Pull> = std::tuple{Field{"remote", &Pull::remote}};
template <>
constexpr auto FIELDS<Push> = std::tuple{Field{"remote", &Push::remote}};
template <>
constexpr auto FIELDS<Amend> = std::tuple{Field{"message", &Amend::message}};
template <>
constexpr auto FIELDS<RenameBranch> =
    std::tuple{Field{"name", &RenameBranch::name}, Field{"new_name", &RenameBranch::new_name}};
template <>
constexpr auto FIELDS<ForceDeleteBranch> = std::tuple{Field{"name", &ForceDeleteBranch::name}};
template <>
constexpr auto FIELDS<CreateTag> = std::tuple{Field{"name", &CreateTag::name}};
template <>
constexpr auto FIELDS<DeleteTag> = std::tuple{Field{"name", &DeleteTag::name}};
template <>
constexpr auto FIELDS<PopStash> = std::tuple{Field{"index", &PopStash::index}, Field{"id", &PopStash::id}};
template <>
constexpr auto FIELDS<DropStash> = std::tuple{Field{"index", &DropStash::index}, Field{"id", &DropStash::id}};
template <>
constexpr auto FIELDS<SaveStashUntracked> = std::tuple{Field{"message", &SaveStashUntracked::message}};
template <>
constexpr auto FIELDS<StageLines> = std::tuple{Field{"path", &StageLines::path}, Field{"lines", &StageLines::lines},
                                               Field{"diff", &StageLines::diff}};
template <>
constexpr auto FIELDS<UnstageLines> =
    std::tuple{Field{"path", &UnstageLines::path}, Field{"lines", &UnstageLines::lines},
               Field{"diff", &UnstageLines::diff}};
template <>
constexpr auto FIELDS<DiscardLines> =
    std::tuple{Field{"path", &DiscardLines::path}, Field{"lines", &DiscardLines::lines},
               Field{"diff", &DiscardLines::diff}};

// Zero selects the bare-string form in both the reader and the writer.
template <class T>
constexpr std::size_t FIELD_COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(FIELDS<T>)>>;

// Calls f(position, field) for each field of T in order.
template <class T, class F>
void for_each_field(F&& f) {
    // The comma fold runs left to right, which keeps `position` in step with the field. A callback
    // cannot end the walk early, so callers that meet an error record it and return at once for
    // the remaining fields.
    std::apply([&](const auto&... field) {
        std::size_t position = 0;
        (f(position++, field), ...);
    }, FIELDS<T>);
}

// ---------------------------------------------------------------------------------------------
// A plain JSON tree that keeps every object member in order, duplicates included: nlohmann's
// own DOM keeps only one of two equal keys, and a repeated field must be refused, not guessed.

struct Member;

// `kind` tells which of the other members carries the value; the rest keep their defaults.
struct Value {
    enum class Kind { Null, Boolean, Negative, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t unsigned_number = 0;
    // The string's content, or a float's literal as written (so an oversized integer can be
    // named as the digits the caller sent, not as a rounded double).
    std::string text{};
    std::vector<Value> items{};
    // Member is still incomplete at this point, which std::vector accepts as an element type; it
    // is defined right below, before a Value is used.
    std::vector<Member> members{};
};

struct Member {
    std::string key;
    Value value;
};

// Operations nest three levels deep; the limit only keeps skipped junk from building a tree
// whose destruction would recurse without bound.
constexpr std::size_t MAX_DEPTH = 128;

// Receives the events of nlohmann's SAX parser and grows `root` from them. A callback that returns
// false stops the parse, and parse_tree then reports `error`. An instance serves one parse, as
// neither `root` nor the stack is reset.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return place(Value{}); }
    bool boolean(bool b) { return place(Value{.kind = Value::Kind::Boolean, .boolean = b}); }
    bool number_integer(json::number_integer_t n) {
        // The lexer hands non-negative literals to number_unsigned; only "-0" lands here as 0.
        if (n >= 0) return number_unsigned(static_cast<std::uint64_t>(n));
        return place(Value{.kind = Value::Kind::Negative, .negative = n});
    }
    bool number_unsigned(json::number_unsigned_t n) {
        return place(Value{.kind = Value::Kind::Unsigned, .unsigned_number = n});
    }
    bool number_float(json::number_float_t, const std::string& literal) {
        return place(Value{.kind = Value::Kind::Float, .text = literal});
    }
    bool string(std::string& s) { return place(Value{.kind = Value::Kind::String, .text = std::move(s)}); }
    bool binary(json::binary_t&) { return false; }  // not produced by the JSON lexer
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    // The key waits here until its value arrives. For a nested object, start_object moves the key
    // into the new member before the inner keys overwrite it.
    bool key(std::string& k) {
        pending_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        std::string_view text = e.what();
        // Drop the "[json.exception.parse_error.101] " tag: it names the library, not the fault.
        if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != text.npos) {
            text.remove_prefix(end + 2);
        }
        // The lexer quotes the bytes it last read verbatim, which may be the invalid UTF-8 that
        // made it stop; the message must stay displayable.
        error = utf8_lossy(text);
        return false;
    }

    Value root;
    // Set by a syntax error or by the nesting limit.
    std::optional<std::string> error;

private:
    // Adds a value where the parser is: as the root, the next array item or the member named by
    // the last key. Only the innermost open container grows, so the ancestor pointers on the
    // stack stay valid.
    Value* add(Value value) {
        // With no container open the value is the document itself, whether a bare string or the
        // outermost object.
        if (open_containers.empty()) {
            root = std::move(value);
            return &root;
        }
        Value& parent = *open_containers.back();
        if (parent.kind == Value::Kind::Array) return &parent.items.emplace_back(std::move(value));
        return &parent.members.emplace_back(Member{std::move(pending_key), std::move(value)}).value;
    }
    bool place(Value value) {
        add(std::move(value));
        return true;
    }
    // The limit is tested before anything is added, so 128 containers may be open at once and the
    // next one ends the parse.
    bool open(Value::Kind kind) {
        if (open_containers.size() >= MAX_DEPTH) {
            error = fmt::format("nesting deeper than {} levels", MAX_DEPTH);
            return false;
        }
        // The pointer has to be the one add returns, to the element stored in the tree; the
        // temporary passed in is gone after this statement.
        open_containers.push_back(add(Value{.kind = kind}));
        return true;
    }
    // The parser reports an end only after the matching start, so the stack is not empty here.
    bool close() {
        open_containers.pop_back();
        return true;
    }

    // Points into `root`, outermost container first. The builder must therefore not be moved or
    // copied while parsing.
    std::vector<Value*> open_containers;
    std::string pending_key;
};

// The whole text has to be one JSON value; sax_parse is strict by default and reports anything but
// white space after it as an error.
Result<Value> parse_tree(std::string_view json) {
    TreeBuilder builder;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        // The SAX path reports through parse_error; this only guards against a library change.
        return fail(utf8_lossy(e.what()));
    }
    if (!parsed) return fail(builder.error.value_or("malformed JSON"));
    // `root` is a member and not a local variable, so without the explicit move the whole tree
    // would be copied.
    return std::move(builder.root);
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string json_quoted(std::string_view text) {
    // The replace handler writes U+FFFD for invalid UTF-8, where dump's default handler would
    // throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What a value is, for "invalid type" messages.
std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Boolean: return fmt::format("boolean `{}`", value.boolean);
        case Value::Kind::Negative: return fmt::format("integer `{}`", value.negative);
        case Value::Kind::Unsigned: return fmt::format("integer `{}`", value.unsigned_number);
        case Value::Kind::Float: return fmt::format("floating point `{}`", value.text);
        case Value::Kind::String: return fmt::format("string {}", json_quoted(value.text));
        case Value::Kind::Array: return "array";
        case Value::Kind::Object: return "object";
    }
    return "value";
}

// On failure `out` keeps its former value. Nothing is converted: a number or null for a string
// field is an error.
Status read_field(const Value& value, std::string_view field, std::string& out) {
    if (value.kind != Value::Kind::String) {
        return fail(fmt::format("invalid type: {}, expected a string for field `{}`", describe(value), field));
    }
    out = value.text;
    return ok();
}

// Takes the full unsigned 64-bit range and does not round: 1.0 and 1e3 are refused as the wrong
// type even though their values are whole.
Status read_field(const Value& value, std::string_view field, std::uint64_t& out) {
    if (value.kind == Value::Kind::Unsigned) {
        out = value.unsigned_number;
        return ok();
    }
    if (value.kind == Value::Kind::Negative) {
        return fail(fmt::format("invalid value: integer `{}`, expected u64 for field `{}`", value.negative, field));
    }
    // The lexer turns integer literals beyond 64 bits into floats; they are still integers to
    // whoever wrote them.
    if (value.kind == Value::Kind::Float && value.text.find_first_of(".eE") == std::string::npos) {
        return fail(fmt::format("invalid value: integer `{}` is out of range, expected u64 for field `{}`",
                                value.text, field));
    }
    return fail(fmt::format("invalid type: {}, expected u64 for field `{}`", describe(value), field));
}

// Members are taken in the order of the text, so the first faulty one decides the message; missing
// fields are looked for only when all members read well. A key that matches no field is skipped,
// even when repeated.
template <class T>
Result<T> read_fields_from_object(const Value& object) {
    T result{};
    std::array<bool, FIELD_COUNT<T>> seen{};
    for (const Member& member : object.members) {
        std::optional<Error> error;
        for_each_field<T>([&](std::size_t position, const auto& field) {
            if (error || member.key != field.name) return;
            // {"index":1,"index":2} fails here at the second member, which works because the tree
            // kept both.
            if (seen[position]) {
                error = make_error(fmt::format("duplicate field `{}`", field.name));
                return;
            }
            seen[position] = true;
            if (auto status = read_field(member.value, field.name, result.*field.member); !status) {
                error = status.error();
            }
        });
        if (error) return std::unexpected(std::move(*error));
    }
    // Reports the first absent field in declaration order. A struct's default, such as `index` =
    // 0, does not stand in for a field left out.
    std::optional<Error> missing;
    for_each_field<T>([&](std::size_t position, const auto& field) {
        if (!missing && !seen[position]) missing = make_error(fmt::format("missing field `{}`", field.name));
    });
    if (missing) return std::unexpected(std::move(*missing));
    return result;
}

// Values carry no names here, so the count has to match exactly: {"ApplyStash":[0]} is refused
// with length 1 where 2 are expected. The check also keeps items[position] in range below.
template <class T>
Result<T> read_fields_from_array(const Value& array, std::string_view name) {
    if (array.items.size() != FIELD_COUNT<T>) {
        return fail(fmt::format("invalid length {}, expected an array of {} for variant `{}`", array.items.size(),
                                FIELD_COUNT<T>, name));
    }
    T result{};
    std::optional<Error> error;
    for_each_field<T>([&](std::size_t position, const auto& field) {
        if (error) return;
        if (auto status = read_field(array.items[position], field.name, result.*field.member); !status) {
            error = status.error();
        }
    });
    if (error) return std::unexpected(std::move(*error));
    return result;
}

// `fields` is absent when the variant was named by a bare string.
template <class T>
Result<GitClientOperation> read_variant(std::string_view name, const Value* fields) {
    // Decided at compile time per variant. A variant without fields refuses any value at all, so
    // {"ShowChanges":null} fails as well: `fields` then points to a Null value and is not absent.
    if constexpr (FIELD_COUNT<T> == 0) {
        if (fields) {
            return fail(fmt::format("invalid type: {} for variant `{}`, expected the bare string \"{}\"",
                                    describe(*fields), name, name));
        }
        return T{};
    } else {
        if (!fields) {
            return fail(fmt::format("invalid type: string \"{}\", expected the fields of variant `{}`", name, name));
        }
        if (fields->kind == Value::Kind::Object) return TRY(read_fields_from_object<T>(*fields));
        if (fields->kind == Value::Kind::Array) return TRY(read_fields_from_array<T>(*fields, name));
        return fail(fmt::format("invalid type: {}, expected an object or array of the fields of variant `{}`",
                                describe(*fields), name));
    }
}

using VariantReader = Result<GitClientOperation> (*)(std::string_view, const Value*);

// Expands to one read_variant instance per alternative, in variant order, so a new alternative
// gets its reader without an edit here.
template <std::size_t... I>
constexpr std::array<VariantReader, OPERATION_COUNT> make_readers(std::index_sequence<I...>) {
    return {&read_variant<std::variant_alternative_t<I, GitClientOperation>>...};
}

constexpr auto READERS = make_readers(std::make_index_sequence<OPERATION_COUNT>{});

// Names are compared exactly, case included. The position found in NAMES picks the reader, so a
// misplaced name would produce a different operation than the one asked for.
Result<GitClientOperation> read_named(std::string_view name, const Value* fields) {
    for (std::size_t i = 0; i < OPERATION_COUNT; ++i) {
        if (NAMES[i] == name) return READERS[i](name, fields);
    }
    std::string expected;
    for (std::string_view known : NAMES) {
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", known);
    }
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

}  // namespace

const std::array<std::string_view, OPERATION_COUNT>& operation_names() { return NAMES; }

std::string_view operation_name(const GitClientOperation& operation) { return NAMES[operation.index()]; }

// The class depends on position alone: OpenCommit at index 4 is navigation and StageAll at index 5
// a mutation. A view-only variant added at the end would be classed as a mutation.
OperationClass operation_class(const GitClientOperation& operation) {
    return operation.index() < FIRST_MUTATION ? OperationClass::Navigation : OperationClass::Mutation;
}

// Uses ordered_json because the plain json type sorts its keys, which would put `id` before
// `index`; this way the result is {"ApplyStash":{"index":2,"id":"ab"}}.
std::string write_operation(const GitClientOperation& operation) {
    using ordered_json = nlohmann::ordered_json;
    const std::string_view name = operation_name(operation);
    ordered_json document = std::visit(
        [name](const auto& value) -> ordered_json {
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (FIELD_COUNT<T> == 0) {
                return name;
            } else {
                ordered_json fields = ordered_json::object();
                for_each_field<T>([&](std::size_t, const auto& field) {
                    fields[field.name] = value.*field.member;
                });
                ordered_json outer = ordered_json::object();
                outer[name] = std::move(fields);
                return outer;
            }
        },
        operation);
    // An indent of -1 keeps the text on one line, and false for ensure_ascii leaves characters
    // beyond ASCII as UTF-8 instead of escaping them.
    return document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<GitClientOperation> read_operation(std::string_view json) {
    Value root = TRY(parse_tree(json));
    if (root.kind == Value::Kind::String) return read_named(root.text, nullptr);
    if (root.kind != Value::Kind::Object) {
        return fail(fmt::format("invalid type: {}, expected a variant name or an object with one member",
                                describe(root)));
    }
    // The tree keeps repeated keys, so an object that names the same variant twice counts two
    // members and is refused, as is an empty object.
    if (root.members.size() != 1) {
        return fail(fmt::format("invalid length {}, expected an object with exactly one member naming the variant",
                                root.members.size()));
    }
    // Refers into `root`, which lives until the return; the readers copy the strings they need out
    // of it.
    const Member& only = root.members.front();
    return read_named(only.key, &only.value);
}

}  // namespace gc
