// The viewer's document compiler: turns the document's plain text source (UTF-8) into the C++
// source that defines software_name, author, page_1_text and page_2_text as code page 437
// texts, checking every limit the viewer's 80x25 screen sets. Shared by the mkdoc tool (which
// refuses a bad document with "FILE:LINE: message" and fails the build) and the test that
// holds the compiled-in texts to their source.
//
// The source format (described in full in the README, "Compiling another document into the
// viewer"):
//
//   # a comment; comments and empty lines are allowed before the first page
//   software: Tinderbarrow - Quill Notes #14
//   author: Author - Kettleburn
//   === page 1
//   <page 1, every line verbatim: tabs, empty lines, the leading empty line>
//   === page 2
//   <page 2, to the end of the file>
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cp437.h"
#include "screen.h"
#include "text.h"

namespace mkdoc {

// The limits of the screen: header texts between the bar's blanks, and the page area between
// the header (row 1) and the footer (row 25), whose last column is never written.
inline constexpr int kSoftwareMax = 39;
inline constexpr int kAuthorMax = 38;
inline constexpr int kPageRows = 23;
inline constexpr int kLineColumns = 79;
inline constexpr int kTabStop = 8;
inline constexpr std::string_view kAuthorPrefix = "Author - ";

struct Document {
    std::string software_name;  // code page 437 bytes
    std::string author;
    std::string pages[2];  // lines joined by line feeds, trailing empty lines dropped
};

namespace detail {

inline std::string hex_cp(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

struct Checker {
    std::vector<std::pair<int, std::string>> errors;  // source line, message

    void fail(int line, const std::string& msg) { errors.emplace_back(line, msg); }

    // Converts one line to code page 437 into out; tabs only where allowed. Reports the line's
    // first fault and returns false at it.
    bool convert(std::string_view text, int line, bool tabs_allowed, std::string& out) {
        out.clear();
        size_t i = 0;
        while (i < text.size()) {
            const qlm::Utf8Char u = qlm::utf8_decode(text.substr(i));
            if (u.kind != qlm::Utf8Char::kChar) {
                fail(line, "the text is not valid UTF-8");
                return false;
            }
            const char32_t c = u.c;
            i += u.size;
            if (c == '\t' && tabs_allowed) {
                out += '\t';
                continue;
            }
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
                fail(line, "control character " + hex_cp(c) + "; " +
                               (tabs_allowed ? "only tabs are allowed in a page"
                                             : "a header text takes none, not even a tab"));
                return false;
            }
            const int byte = qlm::unicode_to_cp437(c);
            if (byte < 0) {
                fail(line, "character " + hex_cp(c) + " is not in code page 437");
                return false;
            }
            // A page or header holding one would move the cursor, ring or start a sequence.
            if (qlm::acted_on(uint8_t(byte))) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%02X", byte);
                fail(line, "character " + hex_cp(c) + " is code page 437 byte " + buf +
                               ", which the console acts on instead of showing");
                return false;
            }
            out += char(byte);
        }
        return true;
    }
};

// The width of a page line on the screen: tabs advance to the next stop every 8 columns.
inline int columns(std::string_view cp437_line) {
    int col = 0;
    for (char ch : cp437_line) col = ch == '\t' ? (col / kTabStop + 1) * kTabStop : col + 1;
    return col;
}

}  // namespace detail

// Parses and checks a document source. Returns the faults found, each "FILE:LINE: message",
// in line order; none means doc holds the compiled document.
inline std::vector<std::string> compile(std::string_view source, std::string_view file,
                                        Document& doc) {
    using namespace detail;
    Checker ck;
    doc = Document{};
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);  // a byte order mark

    std::vector<std::string_view> lines;
    for (size_t start = 0; start < source.size();) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view l = source.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);  // DOS line ends
        lines.push_back(l);
        start = end + 1;
    }
    const int last_line = lines.empty() ? 1 : int(lines.size());

    int page = 0;  // 0: the header part, then 1 and 2
    int software_line = 0, author_line = 0, page_line[2] = {0, 0};
    std::vector<std::string> page_lines[2];
    std::vector<int> page_numbers[2];
    for (int n = 1; n <= int(lines.size()); ++n) {
        const std::string_view l = lines[n - 1];
        if (qlm::trim_blanks(l).starts_with("=== page")) {
            const int want = page + 1;
            const std::string_view number = qlm::trim_blanks(qlm::trim_blanks(l).substr(8));
            const int got = number == "1" ? 1 : number == "2" ? 2 : 0;
            if (got != want) {
                ck.fail(n, want > 2 ? "a document has two pages; this is a third page line"
                                    : "expected \"=== page " + std::to_string(want) + "\" here");
            }
            if (want <= 2) page_line[want - 1] = n;
            page = want > 2 ? 2 : want;
            continue;
        }
        if (page == 0) {
            const std::string_view t = qlm::trim_blanks(l);
            if (t.empty() || t.front() == '#') continue;
            const size_t colon = t.find(':');
            const std::string_view key = colon == std::string_view::npos ? t : t.substr(0, colon);
            const std::string_view value = colon == std::string_view::npos
                                               ? std::string_view{}
                                               : qlm::trim_blanks(t.substr(colon + 1));
            if (key == "software" || key == "author") {
                const bool sw = key == "software";
                int& at = sw ? software_line : author_line;
                if (at) {
                    ck.fail(n, "a second \"" + std::string(key) + ":\" line (the first is line " +
                                   std::to_string(at) + ")");
                    continue;
                }
                at = n;
                std::string& text = sw ? doc.software_name : doc.author;
                if (!ck.convert(value, n, false, text)) continue;
                const int limit = sw ? kSoftwareMax : kAuthorMax;
                if (int(text.size()) > limit) {
                    ck.fail(n, std::string(sw ? "software name" : "author") + " is " +
                                   std::to_string(text.size()) + " characters; the limit is " +
                                   std::to_string(limit));
                }
                if (sw && text.find(" - ") == std::string::npos) {
                    ck.fail(n, "software name must be the title, \" - \" and the series' name");
                }
                if (!sw &&
                    (text.size() <= kAuthorPrefix.size() ||
                     std::string_view(text).substr(0, kAuthorPrefix.size()) != kAuthorPrefix)) {
                    ck.fail(n, "author must be \"Author - \" and the writer's handle");
                }
            } else {
                ck.fail(n, "expected \"software:\", \"author:\" or \"=== page 1\", not \"" +
                               std::string(t.substr(0, 20)) + "\"");
            }
            continue;
        }
        ck.convert(l, n, true, page_lines[page - 1].emplace_back());
        page_numbers[page - 1].push_back(n);
    }

    const int header_end = page_line[0] ? page_line[0] : last_line;
    if (!software_line) ck.fail(header_end, "no \"software:\" line before the first page");
    if (!author_line) ck.fail(header_end, "no \"author:\" line before the first page");
    for (int p = 0; p < 2; ++p) {
        if (!page_line[p]) {
            ck.fail(last_line, "no \"=== page " + std::to_string(p + 1) + "\" line");
            continue;
        }
        auto& pl = page_lines[p];
        while (!pl.empty() && pl.back().empty()) pl.pop_back();  // invisible, but they count
        for (size_t k = 0; k < pl.size(); ++k) {
            const int w = columns(pl[k]);
            if (w > kLineColumns) {
                ck.fail(page_numbers[p][k], "line is " + std::to_string(w) +
                                                " columns wide after tab expansion; the limit is " +
                                                std::to_string(kLineColumns));
            }
        }
        if (int(pl.size()) > kPageRows) {
            ck.fail(page_numbers[p][kPageRows],
                    "page " + std::to_string(p + 1) + " has " + std::to_string(pl.size()) +
                        " rows; the limit is " + std::to_string(kPageRows));
        }
        for (size_t k = 0; k < pl.size(); ++k) doc.pages[p] += (k ? "\n" : "") + pl[k];
    }

    // Reported in line order, as a compiler does.
    std::stable_sort(ck.errors.begin(), ck.errors.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [line, msg] : ck.errors)
        out.push_back(std::string(file) + ":" + std::to_string(line) + ": " + msg);
    return out;
}

// The C++ source defining the four texts, one source line per page line so that it reads like
// the document. Bytes outside printable ASCII are three-digit octal escapes, which end by
// themselves (a hex escape would swallow a following letter).
inline std::string cpp_source(const Document& doc, std::string_view file) {
    const auto literal = [](std::string_view text) {
        std::string s = "\"";
        for (unsigned char c : text) {
            if (c == '\n') {
                s += "\\n\"\n    \"";
            } else if (c == '\t') {
                s += "\\t";
            } else if (c == '"' || c == '\\') {
                s += '\\';
                s += char(c);
            } else if (c >= 0x20 && c < 0x7F && c != '?') {
                s += char(c);  // '?' is escaped too, so no "??x" is ever read as anything else
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                s += buf;
            }
        }
        return s + "\"";
    };
    std::string out = "// Generated by mkdoc from " + std::string(file) +
                      "; edit that file, not this one.\n#include \"document.h\"\n\n";
    out += "const char software_name[] = " + literal(doc.software_name) + ";\n";
    out += "const char author[] = " + literal(doc.author) + ";\n";
    out += "const char page_1_text[] =\n    " + literal(doc.pages[0]) + ";\n";
    out += "const char page_2_text[] =\n    " + literal(doc.pages[1]) + ";\n";
    return out;
}

}  // namespace mkdoc
