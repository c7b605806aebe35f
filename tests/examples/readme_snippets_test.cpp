// Every C++, CMake, JSON and Python block of the README and of the pages under docs/
// appears whole in a file under examples/ or tests/consumer/, which the build
// compiles (and the package test builds from an install) or the tests read,
// so that a snippet cannot drift from the code. Every relative link of those
// pages leads to a file, and to a heading where it names one, so that a page
// or a heading cannot move away from its links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Block is one fenced C++ block of a Markdown text: its lines and the line
// number of its opening fence.
struct Block {
    int line = 0;
    Lines lines;
};

// cppBlocks() finds the ```cpp, ```cmake, ```json and ```python blocks of
// markdown; an unclosed one is an error, in *error.
std::vector<Block> cppBlocks(const std::string& markdown, std::string* error) {
    std::vector<Block> blocks;
    const Lines lines = splitLines(markdown);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        const bool cpp = lines[i] == "```cpp" || lines[i] == "```c++" || lines[i] == "```cmake" ||
                         lines[i] == "```json" || lines[i] == "```python";
        size_t end = i + 1;
        while (end < lines.size() && lines[end].rfind("```", 0) != 0) ++end;
        if (end == lines.size()) {
            *error = "the block opened at line " + std::to_string(i + 1) + " is not closed";
            return blocks;
        }
        if (cpp) blocks.push_back({static_cast<int>(i + 1), Lines(lines.begin() + i + 1, lines.begin() + end)});
        i = end;
    }
    return blocks;
}

// contains() is whether file holds block's lines one after another, all
// shifted by one indentation (blank lines match blank lines).
bool contains(const Lines& file, const Lines& block) {
    if (block.empty()) return true;
    for (size_t start = 0; start + block.size() <= file.size(); ++start) {
        const std::string& first = file[start];
        if (first.size() < block[0].size()) continue;
        const std::string indent = first.substr(0, first.size() - block[0].size());
        if (!blank(indent) || first.compare(indent.size(), std::string::npos, block[0]) != 0) continue;
        bool all = true;
        for (size_t j = 1; j < block.size() && all; ++j) {
            all = blank(block[j]) ? blank(file[start + j]) : file[start + j] == indent + block[j];
        }
        if (all) return true;
    }
    return false;
}

// strayIn() is the line numbers of the blocks that no file of files holds,
// each after prefix.
std::vector<std::string> strayIn(const std::vector<Block>& blocks, const std::map<std::string, std::string>& files,
                                 const std::string& prefix) {
    std::vector<Lines> sources;
    for (const auto& [name, text] : files) sources.push_back(splitLines(text));
    std::vector<std::string> stray;
    for (const Block& block : blocks) {
        const bool found = std::any_of(sources.begin(), sources.end(),
                                       [&](const Lines& source) { return contains(source, block.lines); });
        if (!found) stray.push_back(prefix + "the block at line " + std::to_string(block.line));
    }
    return stray;
}

// strayBlocks() is the line numbers of the README's C++ blocks that no file
// of files holds, or a description of a README it cannot read.
std::vector<std::string> strayBlocks(const std::string& readme, const std::map<std::string, std::string>& files) {
    std::string error;
    const std::vector<Block> blocks = cppBlocks(readme, &error);
    if (!error.empty()) return {error};
    if (blocks.empty()) return {"no ```cpp block"};
    return strayIn(blocks, files, "");
}

// strayBlocksOfPages() is strayBlocks() over several pages, each finding
// named by its page; a page may have no block, as long as one page has.
std::vector<std::string> strayBlocksOfPages(const std::map<std::string, std::string>& pages,
                                            const std::map<std::string, std::string>& files) {
    std::vector<std::string> stray;
    bool any = false;
    for (const auto& [page, text] : pages) {
        std::string error;
        const std::vector<Block> blocks = cppBlocks(text, &error);
        if (!error.empty()) {
            stray.push_back(page + ": " + error);
            continue;
        }
        any = any || !blocks.empty();
        const std::vector<std::string> found = strayIn(blocks, files, page + ": ");
        stray.insert(stray.end(), found.begin(), found.end());
    }
    if (!any && stray.empty()) stray.push_back("no ```cpp block in any page");
    return stray;
}

// headingAnchor() is the anchor a Markdown renderer gives a heading's text:
// lower case, spaces as hyphens, punctuation but hyphens and underscores
// dropped.
std::string headingAnchor(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') {
            anchor += static_cast<char>(std::tolower(u));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// anchors() is the anchors of markdown's headings, outside its code blocks.
std::set<std::string> anchors(const std::string& markdown) {
    std::set<std::string> found;
    bool code = false;
    for (const std::string& line : splitLines(markdown)) {
        if (line.rfind("```", 0) == 0) code = !code;
        if (code || line.empty() || line[0] != '#') continue;
        const size_t text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        found.insert(headingAnchor(line.substr(text + 1)));
    }
    return found;
}

// brokenLinks() is the relative links of pages (named by their path from the
// source folder) that lead to no file, as exists() says, or to a heading
// their page lacks; links out of the tree (a scheme, as https:) are not
// followed.
std::vector<std::string> brokenLinks(const std::map<std::string, std::string>& pages,
                                     const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> broken;
    for (const auto& [page, text] : pages) {
        bool code = false;
        int number = 0;
        for (const std::string& line : splitLines(text)) {
            ++number;
            if (line.rfind("```", 0) == 0) code = !code;
            if (code) continue;
            for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
                const size_t end = line.find(')', at + 2);
                if (end == std::string::npos) continue;
                const std::string link = line.substr(at + 2, end - at - 2);
                if (link.find(':') != std::string::npos) continue;
                const size_t hash = link.find('#');
                const std::string file = link.substr(0, hash);
                const std::string where = page + ":" + std::to_string(number) + ": " + link;
                const std::string target =
                    file.empty() ? page : (fs::path(page).parent_path() / file).lexically_normal().generic_string();
                if (!file.empty() && !exists(target)) {
                    broken.push_back(where + " leads to no file");
                    continue;
                }
                if (hash == std::string::npos) continue;
                const auto linked = pages.find(target);
                if (linked == pages.end() || anchors(linked->second).count(link.substr(hash + 1)) == 0) {
                    broken.push_back(where + " leads to no heading");
                }
            }
        }
    }
    return broken;
}

std::map<std::string, std::string> examplesFiles() {
    std::map<std::string, std::string> files;
    for (const char* folder : {"examples", "tests/consumer"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMORA_SOURCE_DIR) / folder)) {
            if (entry.is_regular_file()) files[entry.path().string()] = lumora_test::fileText(entry.path());
        }
    }
    return files;
}

std::string readme() { return lumora_test::fileText(fs::path(LUMORA_SOURCE_DIR) / "README.md"); }

// pages() is the README and every page under docs/, by their path from the
// source folder.
std::map<std::string, std::string> pages() {
    const fs::path root(LUMORA_SOURCE_DIR);
    std::map<std::string, std::string> found{{"README.md", readme()}};
    for (const auto& entry : fs::recursive_directory_iterator(root / "docs")) {
        if (entry.is_regular_file() && entry.path().extension() == ".md") {
            found[entry.path().lexically_relative(root).generic_string()] = lumora_test::fileText(entry.path());
        }
    }
    return found;
}

const char kSource[] =
    "#include \"lumora/log.h\"\n"
    "\n"
    "void logFrame(int frame) {\n"
    "    utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n"
    "\n"
    "    utilLOGE(UTIL_MODULE_PLATFORM, \"myAlgo\", \"done\\n\");\n"
    "}\n";

struct Case {
    const char* name;
    const char* readme;
    std::vector<std::string> stray;
};

TEST(ReadmeSnippetsTest, FindsEachBlockOrSaysWhichIsStray) {
    const std::map<std::string, std::string> files{{"log.cpp", kSource}, {"other.cpp", "int other;\n"}};
    const Case cases[] = {
        {"whole file",
         "# Log\n\n```cpp\n#include \"lumora/log.h\"\n\nvoid logFrame(int frame) {\n"
         "    utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n```\n",
         {}},
        {"body, its indentation stripped",
         "```cpp\nutilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n\n"
         "utilLOGE(UTIL_MODULE_PLATFORM, \"myAlgo\", \"done\\n\");\n```\n",
         {}},
        {"a block of other text is not read", "```\nnot code\n```\n```cpp\nint other;\n```\n", {}},
        {"a CMake block is read",
         "```cmake\nint other;\n```\n```cmake\nproject(Other)\n```\n",
         {"the block at line 4"}},
        {"a JSON block is read", "```json\nint other;\n```\n```json\n{ \"other\": 1 }\n```\n", {"the block at line 4"}},
        {"a changed word",
         "text\n```cpp\nutilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %u\\n\", frame);\n```\n",
         {"the block at line 2"}},
        {"lines out of order",
         "```cpp\nutilLOGE(UTIL_MODULE_PLATFORM, \"myAlgo\", \"done\\n\");\n"
         "utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n```\n",
         {"the block at line 1"}},
        {"an indentation not shared by every line",
         "```cpp\nvoid logFrame(int frame) {\n"
         "utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n```\n",
         {"the block at line 1"}},
        {"lines from two files", "```cpp\n}\nint other;\n```\n", {"the block at line 1"}},
        {"the second of two", "```cpp\nint other;\n```\n\n```cpp\nint another;\n```\n", {"the block at line 5"}},
        {"no block at all", "# Nothing\n", {"no ```cpp block"}},
        {"an unclosed block", "```cpp\nint other;\n", {"the block opened at line 1 is not closed"}},
    };
    for (const Case& c : cases) EXPECT_EQ(strayBlocks(c.readme, files), c.stray) << c.name;
}

TEST(ReadmeSnippetsTest, FindsTheStrayBlocksOfEachPage) {
    const std::map<std::string, std::string> files{{"log.cpp", kSource}, {"other.cpp", "int other;\n"}};
    const std::string found = "```cpp\nint other;\n```\n";
    const std::string stray = "text\n```cpp\nint another;\n```\n";
    const struct {
        const char* name;
        std::map<std::string, std::string> pages;
        std::vector<std::string> stray;
    } cases[] = {
        {"every block found", {{"README.md", found}, {"docs/a.md", found}}, {}},
        {"a page without a block", {{"README.md", found}, {"docs/a.md", "# A\n"}}, {}},
        {"a stray block named by its page",
         {{"README.md", found}, {"docs/a.md", stray}},
         {"docs/a.md: the block at line 2"}},
        {"stray blocks of two pages",
         {{"README.md", stray}, {"docs/a.md", stray}},
         {"README.md: the block at line 2", "docs/a.md: the block at line 2"}},
        {"an unclosed block",
         {{"README.md", found}, {"docs/a.md", "```cpp\nint other;\n"}},
         {"docs/a.md: the block opened at line 1 is not closed"}},
        {"no block in any page", {{"README.md", "# R\n"}, {"docs/a.md", "# A\n"}}, {"no ```cpp block in any page"}},
    };
    for (const auto& c : cases) EXPECT_EQ(strayBlocksOfPages(c.pages, files), c.stray) << c.name;
}

TEST(ReadmeSnippetsTest, EveryBlockOfTheReadmeAndDocsIsInExamples) {
    const std::map<std::string, std::string> all = pages();
    ASSERT_FALSE(all.at("README.md").empty()) << "cannot read " << LUMORA_SOURCE_DIR << "/README.md";
    ASSERT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& page) { return page.first.rfind("docs/", 0) == 0; }))
        << "no page under " << LUMORA_SOURCE_DIR << "/docs";
    EXPECT_EQ(strayBlocksOfPages(all, examplesFiles()), std::vector<std::string>{})
        << "each block of the README and docs/ must be cut verbatim from a file under examples/ or tests/consumer/";
}

// The check is not blind to the real pages: a change to any line of any of
// their blocks makes that block stray.
TEST(ReadmeSnippetsTest, AChangedLineOfAnyBlockIsCaught) {
    const std::map<std::string, std::string> files = examplesFiles();
    for (const auto& [page, text] : pages()) {
        std::string error;
        const std::vector<Block> blocks = cppBlocks(text, &error);
        ASSERT_EQ(error, "") << page;
        Lines lines = splitLines(text);
        for (const Block& block : blocks) {
            for (size_t j = 0; j < block.lines.size(); ++j) {
                if (blank(block.lines[j])) continue;
                std::string& line = lines[block.line + j];
                const std::string original = line;
                line += " // changed";
                std::string changed;
                for (const std::string& l : lines) changed += l + "\n";
                line = original;
                const std::vector<std::string> stray = strayBlocks(changed, files);
                EXPECT_NE(std::find(stray.begin(), stray.end(), "the block at line " + std::to_string(block.line)),
                          stray.end())
                    << page << ": line " << block.line + j + 1 << " changed";
            }
        }
    }
}

TEST(DocsLinksTest, FindsLinksToNoFileOrNoHeading) {
    const std::set<std::string> files{"README.md", "docs/a.md", "docs/b.md", "include/lumora/log.h", "docs/p.png"};
    const auto exists = [&](const std::string& path) { return files.count(path) != 0; };
    const std::string b = "# The page b\n\n## Power/performance hints\n\n```\n# not a heading\n```\n";
    const struct {
        const char* name;
        std::string a;
        std::vector<std::string> broken;
    } cases[] = {
        {"a file beside", "[b](b.md) ![p](p.png)\n", {}},
        {"a file up the tree", "[log](../include/lumora/log.h) [r](../README.md)\n", {}},
        {"a heading of another page", "[h](b.md#powerperformance-hints) [t](b.md#the-page-b)\n", {}},
        {"a heading of its own page", "# Its own\n[s](#its-own)\n", {}},
        {"a link out of the tree", "[x](https://example.org/a.md) [m](mailto:a@b)\n", {}},
        {"a link in a code block", "```\n[c](missing.md)\n```\n", {}},
        {"no such file", "text\n[c](c.md)\n", {"docs/a.md:2: c.md leads to no file"}},
        {"no such file up the tree", "[t](../tpq.h)\n", {"docs/a.md:1: ../tpq.h leads to no file"}},
        {"no such heading",
         "[h](b.md#power-performance-hints)\n",
         {"docs/a.md:1: b.md#power-performance-hints leads to no heading"}},
        {"a heading only in a code block",
         "[h](b.md#not-a-heading)\n",
         {"docs/a.md:1: b.md#not-a-heading leads to no heading"}},
        {"two on a line, the second broken", "[b](b.md) and [d](d.md)\n", {"docs/a.md:1: d.md leads to no file"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brokenLinks({{"docs/a.md", c.a}, {"docs/b.md", b}}, exists), c.broken) << c.name;
    }
}

TEST(DocsLinksTest, EveryLinkOfTheReadmeAndDocsLeadsSomewhere) {
    const fs::path root(LUMORA_SOURCE_DIR);
    const auto exists = [&](const std::string& path) { return fs::exists(root / path); };
    EXPECT_EQ(brokenLinks(pages(), exists), std::vector<std::string>{});
}

}  // namespace
