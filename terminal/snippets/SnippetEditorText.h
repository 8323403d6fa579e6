#pragma once

#include "connections/Snippet.h"

#include <cstddef>
#include <string>

namespace ovrin {

// What the snippet editor's fields hold, as typed. Plain strings: a pasted script is kept whole, line breaks and
// all, and a text too long to store is refused by readSnippetEditorText, never shortened.
struct SnippetEditorText {
    std::string name;
    std::string command;
    std::string columns;    // names separated by commas
    std::string delimiter;  // its first character is the delimiter
    std::string skipLines;  // its leading decimal number

    // The longest name and command the editor stores. A name is a palette title; a command is typed into
    // terminals, so a megabyte is far beyond any script worth keeping as a snippet.
    static constexpr size_t kMaxNameBytes = 1024;
    static constexpr size_t kMaxCommandBytes = 1 << 20;
    static constexpr int kMaxSkipLines = 1000000;
};

// The fields as the editor shows them for a stored snippet: column names joined with ", ", the delimiter as one
// character, the lines to skip in decimal.
SnippetEditorText snippetEditorTextOf(const Snippet& snippet);

// Copies the fields into `snippet` (its id, position, table mode and header flag stay) and returns the sentence
// that refuses them, or an empty text when the snippet may be stored. The name loses its outer blanks and tabs; the
// command is kept byte for byte.
std::string readSnippetEditorText(const SnippetEditorText& text, Snippet& snippet);

// The command as the list shows it: its first line (with " …" when more follow), at most 38 bytes, else its first
// 35 bytes and "…" (never ending inside a UTF-8 character).
std::string snippetCommandPreview(const std::string& command);

} // namespace ovrin
