// What a caller's client told of its terminal, compared whole and printed
// whole in the tests' messages.
#pragma once

#include <ostream>
#include <tuple>

#include "remote/protocol_session.h"

namespace lightbar::remote {

inline bool operator==(const CallerTerminal& a, const CallerTerminal& b)
{
    return std::tie(a.columns, a.rows, a.resizes, a.type, a.type_settled, a.size_settled) ==
           std::tie(b.columns, b.rows, b.resizes, b.type, b.type_settled, b.size_settled);
}

inline void PrintTo(const CallerTerminal& t, std::ostream* out)
{
    *out << t.columns << "x" << t.rows << " (" << t.resizes << " resizes) \"" << t.type << "\""
         << (t.type_settled ? " type settled" : "") << (t.size_settled ? " size settled" : "");
}

}  // namespace lightbar::remote
