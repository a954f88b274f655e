/*
 * Pins the JSON text form of git operations from both sides: what write_operation produces and
 * what read_operation accepts or refuses. The name table is checked first, then a round trip
 * through text for one sample of each variant, then exact written texts, then looser input forms
 * that still read. The last two tests cover refusals, split by where they arise: text that parses
 * but does not describe an operation must give an exact message, while text that is not valid JSON
 * must give a message holding a known piece. The tests share no state beyond U64_MAX and can run
 * in any order.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "operations/operation.hpp"

namespace gc {

// Failures print operations as their JSON text.
void PrintTo(const GitClientOperation& operation, std::ostream* out) { *out << write_operation(operation); }

namespace {

// The largest index a stash operation can carry, 18446744073709551615. It fits neither a signed
// 64-bit integer nor, exactly, a double, so a reader or writer that passes the index through
// either type fails the cases that use it.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Operation, NamesAndClassesFollowTheVariantOrder) {
    // The order matters as well as the spelling, because the vectors are compared element by
    // element. A new variant has to be added here at its own position, and also to all_names and
    // to the round-trip cases below.
    const std::vector<std::string_view> expected = {
        "ShowChanges", "ShowHistory", "ShowBranches", "OpenChange", "OpenCommit", "StageAll", "UnstageAll",
        "StageFile", "UnstageFile", "DiscardFile", "Commit", "CreateBranch", "CheckoutBranch", "DeleteBranch",
        "SaveStash", "ApplyStash", "Fetch", "Pull", "Push", "Amend", "UndoCommit", "RenameBranch",
        "ForceDeleteBranch", "CreateTag", "DeleteTag", "PopStash", "DropStash", "SaveStashUntracked",
        "StageLines", "UnstageLines", "DiscardLines"};
    const auto& names = operation_names();
    ASSERT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);

    // Lookup from a value must agree with the table: OpenCommit stands at index 4 of the list
    // above and Push at index 18, so a shift between table and variant shows here.
    EXPECT_EQ(operation_name(OpenCommit{"abc"}), "OpenCommit");
    EXPECT_EQ(operation_name(Push{"origin"}), "Push");
    // The numeric values are fixed, not just the enumerators, so reordering or inserting members
    // of OperationClass fails here.
    EXPECT_EQ(static_cast<int>(OperationClass::Mutation), 1);
    EXPECT_EQ(static_cast<int>(OperationClass::Navigation), 2);
    // Showing or opening something is navigation; StageAll and also Fetch count as mutations.
    EXPECT_EQ(operation_class(ShowBranches{}), OperationClass::Navigation);
    EXPECT_EQ(operation_class(OpenCommit{"abc"}), OperationClass::Navigation);
    EXPECT_EQ(operation_class(StageAll{}), OperationClass::Mutation);
    EXPECT_EQ(operation_class(Fetch{"origin"}), OperationClass::Mutation);
}

TEST(Operation, EveryVariantRoundTrips) {
    // The order here is free, as only coverage is counted. The strings are picked to stress
    // escaping: quotes, backslashes, tabs, CR LF, a control byte, a four-byte emoji and empty
    // fields. All of them are valid UTF-8, since other bytes are replaced on writing and would not
    // come back equal.
    const std::vector<GitClientOperation> cases = {
        ShowChanges{},
        ShowHistory{},
        ShowBranches{},
        OpenChange{"untracked", "dir with space/ä.txt"},
        OpenCommit{"0123456789abcdef0123456789abcdef01234567"},
        StageAll{},
        UnstageAll{},
        StageFile{"src/app.rs"},
        UnstageFile{"a\"quoted\"\\name"},
        DiscardFile{"tab\there"},
        Commit{"Subject\n\nBody with \x01 control, emoji \xF0\x9F\x8E\x89 and \"quotes\"."},
        CreateBranch{"feature/x"},
        CheckoutBranch{"origin/main"},
        DeleteBranch{""},
        SaveStash{"wip"},
        ApplyStash{U64_MAX, "0123456789abcdef0123456789abcdef01234567"},
        Fetch{"origin"},
        Pull{"upstream"},
        RenameBranch{"topic", "feature/\tx"},
        ForceDeleteBranch{"topic"},
        CreateTag{"v1.0"},
        DeleteTag{"v1.0"},
        Push{"origin"},
        Amend{"Subject\twith a tab\r\n"},
        UndoCommit{},
        PopStash{1, "89abcdef0123456789abcdef0123456789abcdef"},
        DropStash{U64_MAX, ""},
        SaveStashUntracked{"wip ü"},
        StageLines{"src/app.rs", "+3..4,-7",
                   "0123456789abcdef0123456789abcdef01234567..89abcdef0123456789abcdef0123456789abcdef"},
        UnstageLines{"a b.txt", "", ""},
        DiscardLines{"tab\there", " -1 ", "x"},
    };
    // Holds distinct variant indices, so listing one variant twice cannot make up for leaving
    // another out.
    std::set<std::size_t> covered;
    for (const GitClientOperation& operation : cases) {
        covered.insert(operation.index());
        // The parse below uses ordered_json because it keeps members in the order they were
        // written. Plain json sorts its keys, which would put "id" before "index" in ApplyStash
        // and make correct text look wrong.
        const std::string text = write_operation(operation);
        // Valid and compact: an independent parse, written back compactly, gives the same text.
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
        auto read = read_operation(text);
        // Stops the test at the first text that does not read, because the next line dereferences
        // the result.
        ASSERT_TRUE(read) << text << " -> " << error_text(read.error());
        EXPECT_EQ(*read, operation) << text;
    }
    // Fails when a variant is added without a sample above.
    EXPECT_EQ(covered.size(), OPERATION_COUNT);
}

TEST(Operation, WrittenTexts) {
    struct Case {
        GitClientOperation operation;
        std::string json;
    };
    // An operation without fields is written as a bare string, one with fields as an object whose
    // single member names the variant. The fields follow in the order of the initializers, so
    // OpenChange writes area before path.
    const std::vector<Case> cases = {
        {ShowChanges{}, R"("ShowChanges")"},
        {StageAll{}, R"("StageAll")"},
        {StageFile{"src/app.rs"}, R"({"StageFile":{"path":"src/app.rs"}})"},
        {OpenChange{"unstaged", "src/app.rs"}, R"({"OpenChange":{"area":"unstaged","path":"src/app.rs"}})"},
        {ApplyStash{0, ""}, R"({"ApplyStash":{"index":0,"id":""}})"},
        {ApplyStash{U64_MAX, "abc"}, R"({"ApplyStash":{"index":18446744073709551615,"id":"abc"}})"},
        {PopStash{2, "abc"}, R"({"PopStash":{"index":2,"id":"abc"}})"},
        {DropStash{0, "abc"}, R"({"DropStash":{"index":0,"id":"abc"}})"},
        {SaveStashUntracked{"m"}, R"({"SaveStashUntracked":{"message":"m"}})"},
        {StageLines{"a.txt", "+3..4,-7", "a..b"},
         R"({"StageLines":{"path":"a.txt","lines":"+3..4,-7","diff":"a..b"}})"},
        {DiscardLines{"a.txt", "-1", ""}, R"({"DiscardLines":{"path":"a.txt","lines":"-1","diff":""}})"},
        // Quotes, backslashes and control characters escaped; non-ASCII kept as UTF-8.
        {Commit{"say \"hi\"\\\n\t\x01\x1f \xC3\xBC \xE2\x82\xAC"},
         "{\"Commit\":{\"message\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001\\u001f \xC3\xBC \xE2\x82\xAC\"}}"},
        // Bytes that are not UTF-8 cannot go into JSON text; each becomes U+FFFD.
        {Fetch{"or\xFFgin"}, "{\"Fetch\":{\"remote\":\"or\xEF\xBF\xBDgin\"}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_operation(c.operation), c.json) << c.json;
}

TEST(Operation, ReadsArrayFormUnknownKeysAndWhiteSpace) {
    struct Case {
        std::string json;
        GitClientOperation expected;
    };
    const std::vector<Case> cases = {
        {R"({"OpenChange":["staged","src/app.rs"]})", OpenChange{"staged", "src/app.rs"}},
        {R"({"ApplyStash":[3,"abc"]})", ApplyStash{3, "abc"}},
        {R"({"StageFile":{"extra":{"x":[1,{"y":null}]},"path":"a.txt","more":false}})", StageFile{"a.txt"}},
        // A repeated key that is not a field is skipped like any other unknown key.
        {R"({"Push":{"force":true,"force":false,"remote":"origin"}})", Push{"origin"}},
        {R"({"OpenChange":{"path":"p","area":"staged"}})", OpenChange{"staged", "p"}},
        {" \n{ \"Fetch\" :\t{ \"remote\" : \"origin\" } }\r\n", Fetch{"origin"}},
        {R"({"ApplyStash":{"id":"","index":18446744073709551615}})", ApplyStash{U64_MAX, ""}},
        {R"({"Commit":{"message":"\u00fc\ud83c\udf89\n"}})", Commit{"\xC3\xBC\xF0\x9F\x8E\x89\n"}},
    };
    for (const Case& c : cases) {
        auto read = read_operation(c.json);
        ASSERT_TRUE(read) << c.json << " -> " << error_text(read.error());
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

TEST(Operation, RefusalsSayWhatIsWrong) {
    // The unknown-variant message lists every name in the same order as operation_names().
    const std::string all_names =
        "`ShowChanges`, `ShowHistory`, `ShowBranches`, `OpenChange`, `OpenCommit`, `StageAll`, "
        "`UnstageAll`, `StageFile`, `UnstageFile`, `DiscardFile`, `Commit`, `CreateBranch`, "
        "`CheckoutBranch`, `DeleteBranch`, `SaveStash`, `ApplyStash`, `Fetch`, `Pull`, `Push`, `Amend`, `UndoCommit`, "
        "`RenameBranch`, `ForceDeleteBranch`, `CreateTag`, `DeleteTag`, `PopStash`, `DropStash`, `SaveStashUntracked`, "
        "`StageLines`, `UnstageLines`, `DiscardLines`";
    struct Case {
        std::string json;
        std::string message;
    };
    // Several cases have more than one fault and so fix which is reported. StageLines with only a
    // path lacks both lines and diff, and the first missing field is named. An index of -1 without
    // an id is reported for its value, not for the missing id. Numbers are quoted as they were
    // spelled, so 1e2 is refused as floating point although it equals 100, and
    // 18446744073709551616, one above the maximum, appears in full. Two Fetch members count as
    // length 2 instead of merging.
    const std::vector<Case> cases = {
        {R"({"StageFile":{}})", "missing field `path`"},
        {R"({"OpenChange":{"path":"a"}})", "missing field `area`"},
        {R"({"StageLines":{"path":"a"}})", "missing field `lines`"},
        {R"({"UnstageLines":{"path":"a","lines":"+1"}})", "missing field `diff`"},
        {R"({"StageFile":{"path":"a","path":"b"}})", "duplicate field `path`"},
        {R"({"StageFile":{"path":1}})", "invalid type: integer `1`, expected a string for field `path`"},
        {R"({"OpenChange":["staged",null]})", "invalid type: null, expected a string for field `path`"},
        {R"({"ApplyStash":{"index":-1}})", "invalid value: integer `-1`, expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":"0"}})", "invalid type: string \"0\", expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":1.5}})", "invalid type: floating point `1.5`, expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":1e2}})", "invalid type: floating point `1e2`, expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":18446744073709551616}})",
         "invalid value: integer `18446744073709551616` is out of range, expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":-9223372036854775809}})",
         "invalid value: integer `-9223372036854775809` is out of range, expected u64 for field `index`"},
        {R"({"ApplyStash":[true,""]})", "invalid type: boolean `true`, expected u64 for field `index`"},
        {R"({"ApplyStash":{"index":0}})", "missing field `id`"},
        {R"({"DropStash":[0]})", "invalid length 1, expected an array of 2 for variant `DropStash`"},
        {R"("Foo")", "unknown variant `Foo`, expected one of " + all_names},
        {R"({"showchanges":{}})", "unknown variant `showchanges`, expected one of " + all_names},
        {R"({"ShowChanges":{}})", "invalid type: object for variant `ShowChanges`, expected the bare string \"ShowChanges\""},
        {R"({"StageAll":null})", "invalid type: null for variant `StageAll`, expected the bare string \"StageAll\""},
        {R"("StageFile")", "invalid type: string \"StageFile\", expected the fields of variant `StageFile`"},
        {R"({"StageFile":"a"})",
         "invalid type: string \"a\", expected an object or array of the fields of variant `StageFile`"},
        {"{}", "invalid length 0, expected an object with exactly one member naming the variant"},
        {R"({"StageAll":null,"Fetch":{"remote":"o"}})",
         "invalid length 2, expected an object with exactly one member naming the variant"},
        {R"({"Fetch":{"remote":"a"},"Fetch":{"remote":"b"}})",
         "invalid length 2, expected an object with exactly one member naming the variant"},
        {R"({"OpenChange":["staged"]})", "invalid length 1, expected an array of 2 for variant `OpenChange`"},
        {R"({"Fetch":["a","b"]})", "invalid length 2, expected an array of 1 for variant `Fetch`"},
        {"42", "invalid type: integer `42`, expected a variant name or an object with one member"},
        {R"(["StageAll"])", "invalid type: array, expected a variant name or an object with one member"},
    };
    for (const Case& c : cases) {
        auto read = read_operation(c.json);
        // The streamed text is evaluated only when the assertion fails, which is when an operation
        // is there to print.
        ASSERT_FALSE(read) << c.json << " read as " << write_operation(*read);
        EXPECT_EQ(error_text(read.error()), c.message) << c.json;
    }
}

TEST(Operation, MalformedTextGivesTheParserMessage) {
    struct Case {
        std::string json;
        std::string part;  // a piece of the parser's message that names the fault
    };
    // The byte cases differ in kind: \xFF never occurs in UTF-8, \xC3 lacks its second byte, and
    // \xC0\xAF is an overlong spelling of a slash. The last case is also unterminated, so its
    // expected message shows that the depth limit is hit before the end of input.
    const std::vector<Case> cases = {
        {"", "unexpected end of input"},
        {R"({"Fetch":)", "unexpected end of input"},
        {R"("StageAll" x)", "expected end of input"},
        {"{'Fetch':1}", "invalid literal"},
        {"\"Stage\xFF\"", "ill-formed UTF-8"},
        {"{\"Fetch\":{\"remote\":\"\xC3\"}}", "ill-formed UTF-8"},
        {"{\"Fetch\":{\"remote\":\"\xC0\xAF\"}}", "ill-formed UTF-8"},
        {"{\"Fetch\":{\"remote\":\"\xED\xA0\x80\"}}", "ill-formed UTF-8"},  // encoded surrogate
        {R"({"Fetch":{"remote":"\ud800"}})", "surrogate"},
        {"{\"Fetch\":{\"remote\":\"a\nb\"}}", "control character"},
        // Deep nesting in a skipped key is refused before it can cost more than a few frames.
        {R"({"StageFile":{"path":"a","x":)" + std::string(100000, '['), "nesting deeper than 128 levels"},
    };
    for (const Case& c : cases) {
        auto read = read_operation(c.json);
        ASSERT_FALSE(read) << c.json;
        const std::string text = error_text(read.error());
        EXPECT_NE(text.find(c.part), std::string::npos) << c.json << " -> " << text;
        // The parser library starts its exception texts with a "[json.exception." tag, which must
        // not reach the message.
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
        // Some inputs hold bytes that are not UTF-8, so a message quoting them raw would fail
        // here.
        EXPECT_TRUE(is_valid_utf8(text)) << c.json << " -> " << text;
    }
}

}  // namespace
}  // namespace gc
