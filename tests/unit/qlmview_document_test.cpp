// The viewer's document and its compiler: the compiled-in texts are exactly what mkdoc makes of
// their source, the shipped document passes and is laid out as a reader expects, and every bad
// document is refused with a message naming the file, the line and the limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document.h"
#include "mkdoc.h"

namespace {

const std::string kBadDocs = std::string(QLM_SOURCE_DIR) + "/tests/unit/data/docs/";
const std::string kShipped[] = {std::string(QLM_SOURCE_DIR) + "/viewer/docs/tinderbarrow.txt",
                                std::string(QLM_SOURCE_DIR) + "/viewer/docs/saltglass.txt"};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> compile_file(const std::string& path, mkdoc::Document& doc) {
    return mkdoc::compile(slurp(path), path, doc);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string expand_tabs(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '\t')
            out.resize((out.size() / 8 + 1) * 8, ' ');
        else
            out += c;
    }
    return out;
}

// The build's four constants are byte for byte what mkdoc makes of the document the build
// names, so the generated literals lose nothing (quotes, backslashes, CP437 bytes, tabs).
TEST(QlmviewDocument, CompiledTextsAreTheSourceExactly) {
    mkdoc::Document doc;
    const auto errors = compile_file(QLM_DOCUMENT_FILE, doc);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(doc.software_name, software_name);
    EXPECT_EQ(doc.author, author);
    EXPECT_EQ(doc.pages[0], page_1_text);
    EXPECT_EQ(doc.pages[1], page_2_text);
}

// Both documents that ship with the viewer (the default and the second sample) pass and are
// laid out in the house style.
TEST(QlmviewDocument, ShippedDocumentsPassAndAreLaidOut) {
    for (const std::string& path : kShipped) {
        SCOPED_TRACE(path);
        mkdoc::Document doc;
        const auto errors = compile_file(path, doc);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_TRUE(doc.author.starts_with("Author - "));
        const std::string handle = doc.author.substr(9);

        struct Section {
            int page;
            const char* title;
        };
        const Section sections[] = {{1, "INTRO"},
                                    {1, "KEYBOARD COMMAND SUMMARY"},
                                    {2, "EXTRA STUFF"},
                                    {2, "NOTES / COMMENTS"}};
        for (const Section& s : sections) {
            SCOPED_TRACE(s.title);
            const std::string heading = "-\xc4\xcd[ " + std::string(s.title) + " ]\xcd\xc4-";
            bool found = false;
            for (const std::string& line : split_lines(doc.pages[s.page - 1])) {
                const std::string shown = expand_tabs(line);
                const size_t at = shown.find(heading);
                if (at == std::string::npos) continue;
                found = true;
                // Centred: it starts at column 41 - n / 2, indented by tabs and spaces only.
                EXPECT_EQ(int(at) + 1, 41 - int(heading.size()) / 2);
                EXPECT_EQ(shown.find_first_not_of(' '), at);
            }
            EXPECT_TRUE(found);
        }
        for (const std::string& page : doc.pages) {
            EXPECT_EQ(page.front(), '\n') << "each page's first visible row is row 3";
        }
        // Page 2 ends with the signature, pushed right with tabs.
        const std::string last = split_lines(doc.pages[1]).back();
        EXPECT_EQ(last.find_first_not_of('\t'), last.find("- " + handle));
        EXPECT_GE(last.find_first_not_of('\t'), 4u);
        EXPECT_TRUE(last.ends_with("- " + handle));
    }
}

struct BadDoc {
    const char* file;
    int line;
    const char* message;
};

const BadDoc kBadDocCases[] = {
    {"wide_line.txt", 6, "line is 83 columns wide after tab expansion; the limit is 79"},
    {"tab_pushes_past.txt", 9, "line is 81 columns wide after tab expansion; the limit is 79"},
    {"too_many_rows.txt", 31, "page 2 has 24 rows; the limit is 23"},
    {"long_software.txt", 2, "software name is 40 characters; the limit is 39"},
    {"long_author.txt", 3, "author is 40 characters; the limit is 38"},
    {"author_form.txt", 3, "author must be \"Author - \" and the writer's handle"},
    {"software_form.txt", 2, "software name must be the title, \" - \" and the series' name"},
    {"not_cp437.txt", 6, "character U+4E2D is not in code page 437"},
    {"acting_glyph.txt", 9,
     "character U+2190 is code page 437 byte 0x1B, which the console acts on instead of showing"},
    {"control_char.txt", 6, "control character U+001B; only tabs are allowed in a page"},
    {"tab_in_header.txt", 2, "control character U+0009; a header text takes none, not even a tab"},
    {"bad_utf8.txt", 5, "the text is not valid UTF-8"},
    {"no_page_2.txt", 5, "no \"=== page 2\" line"},
    {"three_pages.txt", 12, "a document has two pages; this is a third page line"},
    {"unknown_header.txt", 3,
     "expected \"software:\", \"author:\" or \"=== page 1\", not \"title: Lampwick\""},
    {"no_author.txt", 2, "no \"author:\" line before the first page"},
};

// Each bad document holds one fault and is refused with exactly one message for it.
TEST(QlmviewDocument, BadDocumentsAreRefusedWithFileLineAndLimit) {
    for (const BadDoc& c : kBadDocCases) {
        SCOPED_TRACE(c.file);
        const std::string path = kBadDocs + c.file;
        mkdoc::Document doc;
        const auto errors = compile_file(path, doc);
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "accepted" : errors[1]);
        EXPECT_EQ(errors[0], path + ":" + std::to_string(c.line) + ": " + c.message);
    }
}

// The limits themselves are inclusive: a document exactly at every limit passes.
TEST(QlmviewDocument, DocumentAtEveryLimitPasses) {
    std::string source = "software: " + std::string(35, 's') + " - x\n" +     // 39 characters
                         "author: Author - " + std::string(29, 'a') + "\n" +  // 38 characters
                         "=== page 1\n";
    for (int i = 0; i < 23; ++i) source += "\t" + std::string(71, 'x') + "\n";  // 79 columns
    source += "=== page 2\n" + std::string(72, 'y') + "\n\n\n\n";  // trailing empty lines
    mkdoc::Document doc;
    const auto errors = mkdoc::compile(source, "limits.txt", doc);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(doc.software_name.size(), 39u);
    EXPECT_EQ(doc.author.size(), 38u);
    EXPECT_EQ(split_lines(doc.pages[0]).size(), 23u);
    EXPECT_EQ(doc.pages[1], std::string(72, 'y')) << "trailing empty lines are dropped";
}

// Runs the built mkdoc in a fresh directory; returns its exit status and what it printed.
struct Ran {
    int status;
    std::string err;
};
Ran run_mkdoc(const std::string& dir, const std::string& source, const std::string& out) {
    const std::string cmd = std::string(QLM_BUILD_DIR) + "/tools/mkdoc '" + source + "' '" + out +
                            "' 2>'" + dir + "/err'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir + "/err")};
}

// The program the build runs: a refused document fails with status 1 and its message on the
// error stream, and leaves no generated file behind, not even one from an earlier good run.
TEST(QlmviewDocument, MkdocProgramFailsTheBuildOnABadDocument) {
    char tmpl[] = "/tmp/qlmview_document_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, out = dir + "/document.cpp";

    const Ran good = run_mkdoc(dir, kShipped[0], out);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_NE(slurp(out).find("const char page_2_text[] ="), std::string::npos);

    const std::string bad = kBadDocs + "wide_line.txt";
    const Ran refused = run_mkdoc(dir, bad, out);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              bad + ":6: line is 83 columns wide after tab expansion; the limit is 79\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "the earlier document.cpp must be gone";

    std::remove((dir + "/err").c_str());
    rmdir(dir.c_str());
}

// The cmake this build was configured with, from its cache.
std::string cmake_command() {
    std::ifstream cache(std::string(QLM_BUILD_DIR) + "/CMakeCache.txt");
    const std::string key = "CMAKE_COMMAND:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return line.substr(key.size());
    return "cmake";
}

// Choosing the document when configuring: a relative QLM_DOCUMENT names a file of the source
// tree whatever directory cmake is run from, and a missing one is refused by that name.
TEST(QlmviewDocument, DocumentSettingIsRelativeToTheSourceTree) {
    struct Case {
        const char* name;
        std::string document;
        int status;
        std::string message;  // in the configure output; empty: not looked for
    };
    const std::string src = QLM_SOURCE_DIR;
    const Case cases[] = {
        {"relative", "viewer/docs/saltglass.txt", 0, ""},
        {"absolute", src + "/viewer/docs/saltglass.txt", 0, ""},
        {"relative and missing", "viewer/docs/none.txt", 1,
         "no such file: " + src + "/viewer/docs/none.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/qlmview_configure_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        // Run from a directory outside the source tree, so that a path taken relative to the
        // current directory would not be found.
        const std::string cmd =
            "cd '" + dir + "' && '" + cmake_command() + "' -S '" + src + "' -B '" + dir +
            "/b' -DQLM_TESTS=OFF -DQLM_BENCH=OFF '-DQLM_DOCUMENT=" + c.document + "' >'" + dir +
            "/out' 2>&1";
        const int rc = std::system(cmd.c_str());
        const std::string out = slurp(dir + "/out");
        EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, c.status) << out;
        if (!c.message.empty()) {
            // CMake wraps long messages; compare with the line breaks and indents taken out.
            std::string flat;
            for (size_t i = 0; i < out.size(); ++i) {
                if (out[i] == '\n') {
                    while (i + 1 < out.size() && out[i + 1] == ' ') ++i;
                    flat += ' ';
                } else {
                    flat += out[i];
                }
            }
            EXPECT_NE(flat.find(c.message), std::string::npos) << out;
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
