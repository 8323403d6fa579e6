/*
 * Turns stored audit entries into rows of display text, filters them and writes them out as table
 * cells, CSV or JSON. auditViewRow makes a row, and the filter, the table and both exporters work
 * from such rows alone. In the CSV, the fields other than the time pass through csvFormulaGuard
 * and then csvQuote; JSON texts pass through appendJsonString, which replaces bytes that are not
 * UTF-8. The exporters write every row they are given, so filtering has to come first.
 */
#include "swarm/ui/SwarmAuditExport.h"

#include "swarm/ui/SwarmTabContent.h"

#include <cstddef>

namespace ovrin {

// A row must pass all three filters. The comparison is literal, so the choices "any action" and
// "any result" have to arrive here as empty strings; as text they would be looked for in the row.
bool AuditViewRow::matches(const AuditFilter& filter) const {
    if (!filter.action.empty() && filter.action != action) {
        return false;
    }
    if (!filter.result.empty() && filter.result != result) {
        return false;
    }
    if (filter.text.empty()) {
        return true;
    }
    return target.find(filter.text) != std::string::npos || command.find(filter.text) != std::string::npos;
}

AuditViewRow auditViewRow(const swarm::AuditEntry& entry) {
    AuditViewRow row;
    row.when = formatLocalTimestamp(entry.at);
    row.actor = entry.actor;
    row.action = entry.kind;
    row.target = entry.target;
    row.result = entry.result;
    row.viaNode = entry.viaNode;
    row.command = entry.command;
    row.detail = entry.stderrText;
    row.at = entry.at;
    return row;
}

const std::vector<std::string>& auditActionChoices() {
    static const std::vector<std::string> choices = {"any action", "scale",   "redeploy", "rollback",
                                                     "drain",      "pause",   "activate", "promote",
                                                     "demote",     "remove",  "alert-command"};
    return choices;
}

const std::vector<std::string>& auditResultChoices() {
    static const std::vector<std::string> choices = {"any result", "ok", "failed", "blocked", "in-flight"};
    return choices;
}

// The headings, the weights in auditColumnWeights and the cells in auditTableRows share one order
// of seven columns, so a change to one needs the same change in the other two.
std::vector<std::string> auditColumns() {
    return {"WHEN", "ACTOR", "ACTION", "TARGET", "RESULT", "VIA", "COMMAND"};
}

std::vector<float> auditColumnWeights() {
    return {1.5f, 1.35f, 1.45f, 1.5f, 0.95f, 0.9f, 2.5f};
}

std::string auditWhenCell(const std::string& when) {
    // Position 4 is the dash after a four-digit year. The "-" of an entry without a time is too
    // short and comes back whole.
    if (when.size() > 5 && when[4] == '-') {
        return when.substr(5);
    }
    return when;
}

std::vector<std::vector<std::string>> auditTableRows(const std::vector<AuditViewRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        cells.push_back({auditWhenCell(row.when), row.actor, row.action, row.target, row.result, row.viaNode,
                         row.command});
    }
    return cells;
}

std::string csvQuote(const std::string& field) {
    if (field.find_first_of(",\"\n\r") == std::string::npos) {
        return field;
    }
    std::string out;
    out.reserve(field.size() + 2);
    out.push_back('"');
    for (char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string csvFormulaGuard(const std::string& field) {
    if (field.empty()) {
        return field;
    }
    switch (field.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return "'" + field;
    default:
        return field;
    }
}

std::string auditRowsToCsv(const std::vector<AuditViewRow>& rows) {
    std::string out = "when,actor,action,target,result,via_node,command,detail\n";
    for (const auto& row : rows) {
        // `when` is our own formatting ("-" for no time); every other field is text from the store and the remote.
        out += csvQuote(row.when);
        for (const std::string* field :
             {&row.actor, &row.action, &row.target, &row.result, &row.viaNode, &row.command, &row.detail}) {
            out.push_back(',');
            // Guarding comes first: =A1,B1 becomes '=A1,B1 and then "'=A1,B1". In the other order
            // the field would start with a double quote and the guard would not see the equals
            // sign.
            out += csvQuote(csvFormulaGuard(*field));
        }
        out.push_back('\n');
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at i, or 0 when the bytes there are not one (overlong forms,
// surrogates, values past U+10FFFF, truncated sequences and stray continuation bytes).
size_t utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t length = 0;
    // These bounds apply to the second byte alone. Narrowing them rejects overlong forms after E0
    // and F0, surrogates after ED and values past U+10FFFF after F4; later bytes take the full
    // range 80 to BF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // Has to precede the reads of the following bytes, which would run past the end of a string
    // cut off in mid-sequence.
    if (i + length > s.size()) {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void appendJsonString(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // taken for control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(s, i);
            if (length == 0) {
                // Just one byte is consumed, so a valid character right after it survives: the
                // bytes C3 28 become U+FFFD followed by "(".
                out += "\xEF\xBF\xBD";  // U+FFFD for the one byte that starts no valid sequence
                ++i;
            } else {
                out.append(s, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void appendStringMember(std::string& out, const char* key, const std::string& value, bool last) {
    out += "      \"";
    out += key;
    out += "\": ";
    appendJsonString(out, value);
    out += last ? "\n" : ",\n";
}

} // namespace

// Keys go out in alphabetical order at both levels, and the text ends without a line feed, unlike
// the CSV. An empty list is written as [] beside its key.
std::string auditRowsToJson(const std::vector<AuditViewRow>& rows) {
    std::string out = "{\n  \"rows\": ";
    if (rows.empty()) {
        out += "[],\n";
    } else {
        out += "[\n";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            out += "    {\n";
            appendStringMember(out, "action", row.action, false);
            appendStringMember(out, "actor", row.actor, false);
            // The one member that is a number, so it bypasses appendStringMember and brings its
            // own comma.
            out += "      \"at\": " + std::to_string(row.at) + ",\n";
            appendStringMember(out, "command", row.command, false);
            appendStringMember(out, "detail", row.detail, false);
            appendStringMember(out, "result", row.result, false);
            appendStringMember(out, "target", row.target, false);
            appendStringMember(out, "via_node", row.viaNode, false);
            appendStringMember(out, "when", row.when, true);
            out += i + 1 < rows.size() ? "    },\n" : "    }\n";
        }
        out += "  ],\n";
    }
    out += "  \"schema\": \"ovrin.swarm.audit/v1\"\n}";
    return out;
}

} // namespace ovrin
