#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace quorvane::json {
namespace {

std::string writtenString(std::string_view text) {
    std::string out;
    appendString(out, text);
    return out;
}

TEST(JsonWriter, EscapesStrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain text 123", R"("plain text 123")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"/'", R"("/'")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
        {"\x7F", "\"\x7F\""},
        {"\xC2\x80\xC2\x9F", "\"\xC2\x80\xC2\x9F\""},                       // U+0080, U+009F
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},       // neighbours stay raw
        {"\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90\xEA\xB0\x80 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90\xEA\xB0\x80 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                               // a real U+FFFD stays raw
        {"a\xFF" "b", R"("a\ufffdb")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                                  // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},                        // encoded surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},              // above U+10FFFF
        {"\xE2\x82", R"("\ufffd\ufffd")"},                                  // cut short at the end
        {"\xE2\x82<", R"("\ufffd\ufffd\u003c")"},
        {"\x80\xE2\x82\xAC", "\"\\ufffd\xE2\x82\xAC\""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(writtenString(input), expected) << ::testing::PrintToString(input);
    }
}

// Clean text is checked 8 bytes at a time and escaped in segments of 512
// bytes: each kind of byte that needs care must be found at every position
// within a word and across the end of a segment, with clean text around it.
TEST(JsonWriter, EscapesAtEveryPositionAroundWordsAndSegments) {
    const std::vector<std::pair<std::string, std::string>> specials = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},
        {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}, {"\xFF", "\\ufffd"}, {"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\xE2\x82", "\\ufffd\\ufffd"},
        {"\x7F", "\x7F"}, {" ", " "}};
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at <= 17; ++at) offsets.push_back(at);
    for (std::size_t at = 500; at <= 515; ++at) offsets.push_back(at);
    for (const auto& [special, escaped] : specials) {
        for (const std::size_t before : offsets) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{600}}) {
                const std::string left(before, 'a');
                const std::string right(after, 'z');
                EXPECT_EQ(writtenString(left + special + right), "\"" + left + escaped + right + "\"")
                    << ::testing::PrintToString(special) << " after " << before << " bytes, before " << after;
            }
        }
    }
    // Every byte escaped at the widest: the room made ahead must suffice.
    EXPECT_EQ(writtenString(std::string(3000, '<')), "\"" + [] {
        std::string out;
        for (int i = 0; i < 3000; ++i) out += "\\u003c";
        return out;
    }() + "\"");
}

// Short texts are checked as one or two overlapping words, longer ones word by
// word with the last word overlapping: every byte value, at every position of
// texts from 1 to 24 bytes, must come out as it does on its own.
TEST(JsonWriter, EveryByteValueIsFoundAtEveryPositionOfShortTexts) {
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::string alone = writtenString(byte);
        const std::string escaped = alone.substr(1, alone.size() - 2);
        for (std::size_t size = 1; size <= 24; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'a');
                text[at] = static_cast<char>(value);
                const std::string expected = std::string(at, 'a') + escaped + std::string(size - at - 1, 'a');
                ASSERT_EQ(writtenString(text), '"' + expected + '"') << "byte " << value << " at " << at << " of " << size;
            }
        }
    }
}

TEST(JsonWriter, AppendsToWhatIsThere) {
    std::string out = "x=";
    appendString(out, "y");
    EXPECT_EQ(out, R"(x="y")");
}

TEST(JsonWriter, PlacesCommasBetweenValuesOnly) {
    struct Case {
        std::string expected;
        std::string built;
    };
    const auto build = [](auto steps) {
        Writer writer;
        steps(writer);
        return std::move(writer).take();
    };
    const std::vector<Case> cases = {
        {"[]", build([](Writer& w) { w.beginArray().endArray(); })},
        {"{}", build([](Writer& w) { w.beginObject().endObject(); })},
        {R"({"message":"ok"})", build([](Writer& w) { w.beginObject().key("message").string("ok").endObject(); })},
        {R"([{"username":"a"},{"username":"b"}])", build([](Writer& w) {
             w.beginArray();
             for (const char* name : {"a", "b"}) w.beginObject().key("username").string(name).endObject();
             w.endArray();
         })},
        {R"({"a":[],"b":{},"c":[1,-2,"x"],"d":{"e":[[],[]]}})", build([](Writer& w) {
             w.beginObject();
             w.key("a").beginArray().endArray();
             w.key("b").beginObject().endObject();
             w.key("c").beginArray().integer(1).integer(-2).string("x").endArray();
             w.key("d").beginObject().key("e").beginArray().beginArray().endArray().beginArray().endArray().endArray()
                 .endObject();
             w.endObject();
         })},
        {"[-9223372036854775808,9223372036854775807,0]", build([](Writer& w) {
             w.beginArray()
                 .integer(std::numeric_limits<std::int64_t>::min())
                 .integer(std::numeric_limits<std::int64_t>::max())
                 .integer(0)
                 .endArray();
         })},
        {R"({"\u003ck\u003e":"\u2028"})", build([](Writer& w) {
             w.beginObject().key("<k>").string("\xE2\x80\xA8").endObject();
         })},
        {R"("alone")", build([](Writer& w) { w.string("alone"); })},
        {R"({"a":null,"b":[null,1,null]})", build([](Writer& w) {
             w.beginObject().key("a").null().key("b").beginArray().null().integer(1).null().endArray().endObject();
         })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(JsonWriter, TextShowsTheValueSoFar) {
    Writer writer;
    writer.beginArray().integer(7);
    EXPECT_EQ(writer.text(), "[7");
    writer.endArray();
    EXPECT_EQ(writer.text(), "[7]");
}

// A long value written in pieces joins up to the text one string would hold,
// and a short value is one piece.
TEST(JsonWriter, PiecesJoinToTheSameText) {
    const auto build = [](Writer& w, int entries) {
        w.beginArray();
        for (int i = 0; i < entries; ++i) {
            w.beginObject().key("username").string("user" + std::to_string(i) + (i % 97 == 0 ? "<\xE2\x80\xA8>" : ""));
            if (i % 5000 == 4999) w.key("long").string(std::string(300'000, i % 2 ? 'x' : '&'));
            w.key("n").integer(i).endObject();
        }
        w.endArray();
    };
    for (const int entries : {0, 1, 40'000}) {
        SCOPED_TRACE(entries);
        Writer whole;
        build(whole, entries);
        Writer inPieces(Writer::Storage::pieces);
        build(inPieces, entries);
        const std::vector<std::string> pieces = std::move(inPieces).takePieces();
        std::string joined;
        for (const auto& piece : pieces) joined += piece;
        EXPECT_EQ(joined, std::move(whole).take());
        if (entries <= 1) {
            EXPECT_EQ(pieces.size(), 1u);
        } else {
            EXPECT_GT(pieces.size(), 10u);
        }
    }
}

// A long text's last few bytes may be escaped into a new piece: nothing may be
// written before that piece's start, whatever an overlapping word would copy.
// Blocks of 510 "<" and 2 letters nearly use up the room of the first piece
// (64 KiB); among these shifts of the text are those that make its last
// segment of 6 letters the start of the second piece.
TEST(JsonWriter, LastBytesOfATextStartingANewPieceStayInIt) {
    std::string text;
    for (int block = 0; block < 20; ++block) text += std::string(510, '<') + "aa";
    text += "aaaaaa";
    const std::string expected = writtenString(text);
    for (std::size_t shift = 4000; shift < 4500; ++shift) {
        Writer inPieces(Writer::Storage::pieces);
        inPieces.string(std::string(shift, 'a')).string(text);
        std::string joined;
        for (const auto& piece : std::move(inPieces).takePieces()) joined += piece;
        ASSERT_EQ(joined, writtenString(std::string(shift, 'a')) + "," + expected) << "shift " << shift;
    }
}

// An array written by several writers, the first opening it and each later
// one holding a run of its elements, joins up to the array one writer
// writes; parts without elements (the first one included) add nothing.
TEST(JsonWriter, ArrayInPartsJoinsToTheArrayOneWriterWrites) {
    const auto element = [](Writer& w, int i) {
        w.beginObject().key(Key("username")).string("user" + std::to_string(i) + (i % 3 ? "" : "<&>")).endObject();
    };
    const std::vector<std::vector<int>> splits = {{0}, {2}, {0, 0}, {0, 3}, {2, 0}, {1, 0, 2}, {0, 0, 1}, {3, 1, 0, 2}};
    for (const auto& split : splits) {
        Writer whole;
        whole.beginArray();
        std::vector<Writer> parts;
        int next = 0;
        for (const int count : split) {
            Writer& part = parts.emplace_back(Writer::Storage::pieces);
            if (parts.size() == 1) part.beginArray();
            for (int k = 0; k < count; ++k, ++next) {
                element(whole, next);
                element(part, next);
            }
        }
        whole.endArray();
        std::string joined;
        for (const auto& piece : Writer::joinArray(std::move(parts))) joined += piece;
        EXPECT_EQ(joined, std::move(whole).take()) << ::testing::PrintToString(split);
    }
}

TEST(JsonWriter, KeyCheckedWhenCompiledIsWrittenLikeAnyKey) {
    Writer checked;
    checked.beginObject().key(Key("a-key_1")).integer(1).key(Key("b")).string("x").endObject();
    Writer plain;
    plain.beginObject().key("a-key_1").integer(1).key("b").string("x").endObject();
    EXPECT_EQ(std::move(checked).take(), std::move(plain).take());
}

// Reference for what a valid UTF-8 decoding keeps, written independently of
// the library: the lead byte gives the length, every following byte must be a
// continuation byte, and the value must be the shortest form of a scalar.
std::string replaceInvalidBytes(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && value >= shortest[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Random texts built from fragments that each exercise one rule, plus raw
// random bytes: what the writer writes, the reader reads back as the input
// with each invalid byte replaced; and the written text itself is valid UTF-8
// with nothing left that HTML or JavaScript would treat specially.
TEST(JsonWriter, OutputReadsBackAsTheInputWithInvalidBytesReplaced) {
    const std::vector<std::string> fragments = {
        "a", "Z", "0", " ", "\"", "\\", "/", "<", ">", "&", "'", "\x7F",
        std::string(1, '\0'), "\x01", "\b", "\f", "\n", "\r", "\t", "\x1F",
        "\xC2\x80", "\xC2\x9F", "\xC2\xA0", "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xEC\x82\xAC", "\xEA\xB0\x80", "\xEF\xBF\xBD", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "\xFF", "\xFE", "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xF0\x9F\x98", "\xC3",
        "\\u0041", "\\ud83d",
    };
    std::mt19937 random(20240601);
    for (int round = 0; round < 400; ++round) {
        std::string input;
        const int pieces = static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 4 == 0) {
                input.push_back(static_cast<char>(random() % 256));
            } else {
                input += fragments[random() % fragments.size()];
            }
        }
        SCOPED_TRACE(::testing::PrintToString(input));

        const std::string written = writtenString(input);
        EXPECT_EQ(replaceInvalidBytes(written), written) << "the output is not valid UTF-8";
        for (const char forbidden : {'<', '>', '&', '\n', '\r', '\0'}) {
            EXPECT_EQ(written.find(forbidden), std::string::npos);
        }
        EXPECT_EQ(written.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(written.find("\xE2\x80\xA9"), std::string::npos);

        const Result<Value> read = parse(written, Trailing::Rejected);
        ASSERT_TRUE(read.ok()) << read.error() << " reading " << ::testing::PrintToString(written);
        const auto* text = std::get_if<std::string>(&read->data);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, replaceInvalidBytes(input));

        // The reader applies the same replacement to raw bytes it is given
        // directly, with only what JSON demands escaped by hand.
        std::string raw = "\"";
        for (const char c : input) {
            if (c == '"' || c == '\\') {
                raw += '\\';
                raw += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                raw += "\\u00";
                raw += "0123456789abcdef"[(c >> 4) & 0xF];
                raw += "0123456789abcdef"[c & 0xF];
            } else {
                raw += c;
            }
        }
        raw += "\"";
        const Result<Value> direct = parse(raw, Trailing::Rejected);
        ASSERT_TRUE(direct.ok()) << direct.error();
        EXPECT_EQ(std::get<std::string>(direct->data), replaceInvalidBytes(input));
    }
}

}  // namespace
}  // namespace quorvane::json
