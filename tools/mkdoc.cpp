// mkdoc: compiles the viewer's document into C++ constants (see mkdoc.h), or refuses it with
// "FILE:LINE: message" on the error stream and exit status 1, which fails the build.
//
//   usage: mkdoc SOURCE.txt OUT.cpp
#include "mkdoc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdoc SOURCE.txt OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    mkdoc::Document doc;
    const std::vector<std::string> errors = mkdoc::compile(source, argv[1], doc);
    if (!errors.empty()) {
        for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::remove(argv[2]);  // no stale document survives a refused one
        return 1;
    }
    // Written beside the target and renamed, so an interrupted build leaves no half file.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << mkdoc::cpp_source(doc, argv[1]);
        if (!out.flush()) {
            std::perror(tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;  // a filesystem rename replaces the target on Windows too
    std::filesystem::rename(tmp, argv[2], ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", argv[2], ec.message().c_str());
        return 1;
    }
    return 0;
}
