/*
 * Checks the saved document from both sides: the exact bytes write_persisted_state produces, and
 * which texts read_persisted_state turns into a state or refuses. The cases are mostly table rows
 * run through `read`, which hands the raw bytes to the reader. `with` wraps parameter or field
 * values in an otherwise valid document, so that nothing else decides the outcome. The accepting
 * and refusing tables meet at the same limits, so a changed rule usually needs a row in both.
 */
#include "state/persisted_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {
namespace {

using namespace std::string_literals;

constexpr std::string_view WRITTEN = R"({"version":"0.1.0","params":{},"fields":{}})";

// Gives nullopt when the reader refuses the text. The length comes from the view, not from a
// terminator, so a zero byte inside or after the document reaches the reader too.
std::optional<PersistedState> read(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    return read_persisted_state(std::span<const std::uint8_t>(data, text.size()));
}

// A document with the given `params` and `fields` values around nothing else.
std::string with(std::string_view params, std::string_view fields = "{}") {
    // The pieces go in verbatim, neither escaped nor checked: `{"gain":1}` gives
    // {"version":"0.1.0","params":{"gain":1},"fields":{}}.
    return R"({"version":"0.1.0","params":)" + std::string(params) + R"(,"fields":)" +
           std::string(fields) + "}";
}

// Compares bytes, not parsed content: another member order or an added space fails here, although
// the reader accepts both.
TEST(PersistedStateWriter, WritesTheExactCompactDocument) {
    const std::string bytes = write_persisted_state("0.1.0");
    EXPECT_EQ(bytes, WRITTEN);
    // 19 bytes up to the comma after the version, 12 for params with its comma, 11 for fields and
    // 1 for the closing brace.
    EXPECT_EQ(bytes.size(), 43u);
}

TEST(PersistedStateWriter, EscapesTheVersionAndAlwaysReadsBack) {
    struct Case {
        std::string version;
        std::string_view written;
    };
    const Case cases[] = {
        {"", R"({"version":"","params":{},"fields":{}})"},
        {R"(1 "beta" \ 2)", R"({"version":"1 \"beta\" \\ 2","params":{},"fields":{}})"},
        {"tab\there\n", R"({"version":"tab\there\n","params":{},"fields":{}})"},
        {"\x01", R"({"version":"\u0001","params":{},"fields":{}})"},
        {"\xD0\x92\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F",
         "{\"version\":\"\xD0\x92\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F\",\"params\":{},"
         "\"fields\":{}}"},
        // Not UTF-8: replaced rather than written as a document no reader accepts.
        {"a\xFF", "{\"version\":\"a\xEF\xBF\xBD\",\"params\":{},\"fields\":{}}"},
    };
    for (const Case& c : cases) {
        const std::string bytes = write_persisted_state(c.version);
        EXPECT_EQ(bytes, c.written);
        const auto back = read(bytes);
        // Only that the text reads back is checked, not that the version is equal: "a\xFF" was
        // written with U+FFFD in place of the bad byte, so it cannot come back unchanged.
        ASSERT_TRUE(back.has_value()) << bytes;
    }
    EXPECT_EQ(read(write_persisted_state("x\"y"))->version, "x\"y");
}

// Only the version is compared. For params and fields a row shows that they are accepted, not what
// the reader makes of them.
struct Accepted {
    std::string text;
    std::string version;  // what the reader keeps
};

TEST(PersistedStateReader, AcceptsEveryValidForm) {
    const Accepted cases[] = {
        {std::string(WRITTEN), "0.1.0"},
        {R"({"params":{},"fields":{}})", ""},
        {R"({"fields":{},"params":{},"version":"2"})", "2"},
        {R"({"version":"","params":{},"fields":{}})", ""},
        {R"({"version":"\u00e9\ud83c\udfb5","params":{},"fields":{}})", "\xC3\xA9\xF0\x9F\x8E\xB5"},
        // Whitespace: the four JSON characters, around the value and between its tokens.
        {" \t\r\n" + std::string(WRITTEN) + "\r\n \t", "0.1.0"},
        {"\n{ \"version\" : \"v\" ,\n\t\"params\" : { } , \"fields\" : {\r\n} }\n", "v"},
        // Members that are not ours: any well-formed value, skipped.
        {R"({"extra":1,"params":{},"fields":{}})", ""},
        {R"({"extra":null,"a":true,"b":false,"c":"s","d":-1.5e7,"params":{},"fields":{}})", ""},
        {R"({"extra":[1,[2,[3,{"params":5,"version":6}]]],"params":{},"fields":{}})", ""},
        {R"({"x":{"version":1,"params":[],"fields":null},"params":{},"fields":{}})", ""},
        {R"({"Version":7,"VERSION":[],"version ":{},"params":{},"fields":{}})", ""},
        {R"({"":0,"params":{},"fields":{},"extra":{"extra":{}}})", ""},
        {R"({"extra":1e-400,"params":{},"fields":{}})", ""},  // underflows to zero: a number
        // Keys are compared after unescaping.
        {R"({"versio\u006e":"esc","p\u0061rams":{},"\u0066ields":{}})", "esc"},
        // Parameter values of every kind, at the edges of their ranges.
        {with(R"({"gain":{"f32":0.5}})"), "0.1.0"},
        {with(R"({"gain":{"f32":1}})"), "0.1.0"},
        {with(R"({"gain":{"f32":-0}})"), "0.1.0"},
        {with(R"({"gain":{"f32":-1.25E+2}})"), "0.1.0"},
        {with(R"({"gain":{"f32":1e39}})"), "0.1.0"},  // beyond float: still a number
        {with(R"({"gain":{"f32":123456789012345678901234567890}})"), "0.1.0"},
        {with(R"({"n":{"i32":2147483647},"m":{"i32":-2147483648},"z":{"i32":-0}})"), "0.1.0"},
        {with(R"({"on":{"bool":true},"off":{"bool":false}})"), "0.1.0"},
        {with(R"({"name":{"string":""},"other":{"string":"\"\\\/\b\f\n\r\t\u0000"}})"), "0.1.0"},
        {with(R"({"":{"f32":1},"version":{"i32":1},"params":{"bool":true}})"), "0.1.0"},
        // A repeated identifier or name keeps its last value: not an error.
        {with(R"({"gain":{"f32":1},"gain":{"i32":2}})"), "0.1.0"},
        {with("{}", R"({"name":"a","name":"b"})"), "0.1.0"},
        {with("{}", R"({"a":"","b":"\u0416","":"x"})"), "0.1.0"},
        // The array form.
        {R"(["0.1.0",{},{}])", "0.1.0"},
        {R"( [ "" , { "g" : { "f32" : 1 } } , { "f" : "v" } ] )", ""},
    };
    for (const Accepted& c : cases) {
        const auto state = read(c.text);
        // Stops the test at the first refused row, because the next line reads through the
        // optional.
        ASSERT_TRUE(state.has_value()) << c.text;
        EXPECT_EQ(state->version, c.version) << c.text;
    }
}

// version, params and fields may each appear once at most, even if one copy is spelled with an
// escape, whereas identifiers inside params and fields may repeat as long as each value is valid.
// Skipped members must still be valid JSON, so "x":01 spoils a document whose other members are
// fine.
TEST(PersistedStateReader, RefusesEveryBrokenRule) {
    // Rows are std::string so that those with a zero byte keep their full length. Several sit one
    // step from an accepted row: i32 2147483647 passes and 2147483648 does not; 1e-400 rounds to
    // zero and passes, while 1e400 overflows a double. An i32 of 1.0 is refused for its form,
    // though its value is whole.
    const std::string refused[] = {
        // Not exactly one JSON value.
        "",
        " \r\n\t",
        std::string(WRITTEN) + ",",
        std::string(WRITTEN) + "x",
        std::string(WRITTEN) + std::string(WRITTEN),
        std::string(WRITTEN) + std::string(1, '\0'),
        std::string(1, '\0') + std::string(WRITTEN),
        std::string(WRITTEN) + "\f",
        std::string(WRITTEN) + "\v",
        std::string(WRITTEN) + "\xC2\xA0",  // no-break space is not JSON whitespace
        "\xEF\xBB\xBF" + std::string(WRITTEN),
        " \xEF\xBB\xBF" + std::string(WRITTEN),
        "\xEF\xBB\xBF",
        std::string(WRITTEN.substr(0, WRITTEN.size() - 1)),
        // Not JSON at all, though some readers take it.
        R"({"params":{},"fields":{},})",
        R"({'params':{},"fields":{}})",
        R"({params:{},"fields":{}})",
        R"(/**/{"params":{},"fields":{}})",
        "{\"params\":{},\"fields\":{}}// end",
        R"({"x":NaN,"params":{},"fields":{}})",
        R"({"x":Infinity,"params":{},"fields":{}})",
        R"({"x":01,"params":{},"fields":{}})",
        R"({"x":+1,"params":{},"fields":{}})",
        R"({"x":0x10,"params":{},"fields":{}})",
        R"({"x":1.,"params":{},"fields":{}})",
        R"({"x":.5,"params":{},"fields":{}})",
        R"({"x":1e400,"params":{},"fields":{}})",  // a number no double holds
        R"({"x":"\x","params":{},"fields":{}})",
        R"({"x":"\ud800","params":{},"fields":{}})",
        "{\"x\":\"a\tb\",\"params\":{},\"fields\":{}}",
        // Not UTF-8, in a skipped value, in a key, in the version.
        "{\"x\":\"\xFF\",\"params\":{},\"fields\":{}}",
        "{\"x\":\"\xC0\xAF\",\"params\":{},\"fields\":{}}",
        "{\"x\":\"\xED\xA0\x80\",\"params\":{},\"fields\":{}}",
        "{\"\xE2\x82\",\"params\":{},\"fields\":{}}",
        "{\"version\":\"\x80\",\"params\":{},\"fields\":{}}",
        // Not an object or a three-element array.
        "5",
        R"("0.1.0")",
        "null",
        "true",
        "{}",
        "[]",
        // Required members, repeated members, member types.
        R"({"version":"0.1.0","fields":{}})",
        R"({"version":"0.1.0","params":{}})",
        R"({"version":"0.1.0"})",
        R"({"version":"a","version":"a","params":{},"fields":{}})",
        R"({"version":"a","params":{},"fields":{},"versio\u006e":"b"})",
        R"({"params":{},"params":{},"fields":{}})",
        R"({"params":{},"fields":{},"fields":{}})",
        R"({"version":1,"params":{},"fields":{}})",
        R"({"version":null,"params":{},"fields":{}})",
        R"({"version":["0.1.0"],"params":{},"fields":{}})",
        R"({"version":{},"params":{},"fields":{}})",
        R"({"params":[],"fields":{}})",
        R"({"params":null,"fields":{}})",
        R"({"params":"","fields":{}})",
        R"({"params":{},"fields":[]})",
        R"({"params":{},"fields":0})",
        // Parameter values.
        with(R"({"gain":1})"),
        with(R"({"gain":null})"),
        with(R"({"gain":"1"})"),
        with(R"({"gain":[1]})"),
        with(R"({"gain":{}})"),
        with(R"({"gain":{"f64":1}})"),
        with(R"({"gain":{"F32":1}})"),
        with(R"({"gain":{"f32":1,"i32":1}})"),
        with(R"({"gain":{"f32":1,"f32":2}})"),  // a second member, though with the same key
        with(R"({"gain":{"f32":"1"}})"),
        with(R"({"gain":{"f32":true}})"),
        with(R"({"gain":{"f32":null}})"),
        with(R"({"gain":{"f32":{"f32":1}}})"),
        with(R"({"gain":{"f32":[1]}})"),
        with(R"({"n":{"i32":2147483648}})"),
        with(R"({"n":{"i32":-2147483649}})"),
        with(R"({"n":{"i32":18446744073709551616}})"),
        with(R"({"n":{"i32":1.0}})"),
        with(R"({"n":{"i32":1e3}})"),
        with(R"({"n":{"i32":1.5}})"),
        with(R"({"n":{"i32":"1"}})"),
        with(R"({"n":{"i32":true}})"),
        with(R"({"b":{"bool":1}})"),
        with(R"({"b":{"bool":"true"}})"),
        with(R"({"b":{"bool":null}})"),
        with(R"({"s":{"string":1}})"),
        with(R"({"s":{"string":null}})"),
        with(R"({"s":{"string":["x"]}})"),
        // An earlier value of a repeated identifier must be valid too.
        with(R"({"gain":1,"gain":{"f32":1}})"),
        with("{}", R"({"name":1,"name":"b"})"),
        // Field values.
        with("{}", R"({"name":1})"),
        with("{}", R"({"name":null})"),
        with("{}", R"({"name":true})"),
        with("{}", R"({"name":{}})"),
        with("{}", R"({"name":["a"]})"),
        // Array forms.
        R"(["0.1.0",{}])",
        R"(["0.1.0",{},{},{}])",
        R"(["0.1.0"])",
        R"([1,{},{}])",
        R"([null,{},{}])",
        R"(["0.1.0",[],{}])",
        R"(["0.1.0",{},"x"])",
        R"(["0.1.0",{"g":1},{}])",
        R"(["0.1.0",{},{"f":1}])",
        R"([{"params":{},"fields":{}}])",
    };
    // The loop goes on after a wrongly accepted row, so one run reports them all.
    for (const std::string& text : refused) EXPECT_FALSE(read(text).has_value()) << text;
}

// An ignored member nested 100,000 levels deep: the parse neither recurses nor builds a tree.
TEST(PersistedStateReader, DeepNestingNeitherCrashesNorMisleads) {
    // A level of arrays takes 2 bytes and a level of objects 6, so the nested parts are 200,000
    // and 600,000 bytes long.
    constexpr std::size_t DEPTH = 100'000;
    const std::string open_arrays(DEPTH, '['), close_arrays(DEPTH, ']');
    std::string open_objects, close_objects(DEPTH, '}');
    for (std::size_t i = 0; i < DEPTH; ++i) open_objects += R"({"a":)";

    const std::string arrays =
        R"({"deep":)" + open_arrays + close_arrays + R"(,"params":{},"fields":{}})";
    EXPECT_TRUE(read(arrays).has_value());
    // The 1 gives the innermost "a" a value; without it the text would be malformed and could not
    // show that depth alone is accepted.
    const std::string objects =
        R"({"deep":)" + open_objects + "1" + close_objects + R"(,"params":{},"fields":{}})";
    EXPECT_TRUE(read(objects).has_value());

    // Depth is not the reason for this refusal: the arrays never close, and a comma directly
    // follows the last bracket.
    EXPECT_FALSE(read(R"({"deep":)" + open_arrays + R"(,"params":{},"fields":{}})").has_value());
    EXPECT_FALSE(read(open_arrays).has_value());
    // Balanced, valid JSON, but the outer array has one element where the array form needs three.
    EXPECT_FALSE(read(open_arrays + close_arrays).has_value());
    EXPECT_FALSE(read(R"({"deep":)" + open_objects).has_value());
    // Well formed too, but not in a skipped member: a parameter value must be an object with a
    // single typed member, and here it is an array.
    EXPECT_FALSE(read(with(R"({"gain":)" + open_arrays + close_arrays + "}")).has_value());
}

}  // namespace
}  // namespace pelora
