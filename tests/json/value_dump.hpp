// A canonical text of a decoded value for comparing reader results in
// tables: numbers as their literal, strings through the writer's escaping.
#pragma once

#include <string>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quorvane::json::testing {

// Appends to one shared string and calls itself through the visitor for each nested element, so
// stack use grows with the depth of the value.
inline void dumpInto(std::string& out, const Value& value) {
    struct Visitor {
        std::string& out;
        void operator()(const Null&) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        // The literal is copied without conversion, so 1E-2 and 0.01 dump differently and digits
        // beyond any numeric type survive.
        void operator()(const Number& n) const { out += "#" + n.literal; }
        void operator()(const std::string& s) const { appendString(out, s); }
        void operator()(const Array& a) const {
            out += "[";
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out += ",";
                dumpInto(out, a[i]);
            }
            out += "]";
        }
        void operator()(const Object& o) const {
            out += "{";
            // Goes by index, not by key lookup, so member order and repeated keys show up in the
            // text.
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (i) out += ",";
                appendString(out, o[i].first);
                out += ":";
                dumpInto(out, o[i].second);
            }
            out += "}";
        }
    };
    std::visit(Visitor{out}, value.data);
}

inline std::string dump(const Value& value) {
    std::string out;
    dumpInto(out, value);
    return out;
}

}  // namespace quorvane::json::testing
