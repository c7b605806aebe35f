// Every C++, CMake and JSON block of the README appears whole in a file under
// examples/ or tests/consumer/, which the build compiles (and the package
// test builds from an install) or the tests read, so that a snippet cannot
// drift from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Block is one fenced C++ block of a Markdown text: its lines and the line
// number of its opening fence.
struct Block {
    int line = 0;
    Lines lines;
};

// cppBlocks() finds the ```cpp, ```cmake and ```json blocks of markdown; an
// unclosed one is an error, in *error.
std::vector<Block> cppBlocks(const std::string& markdown, std::string* error) {
    std::vector<Block> blocks;
    const Lines lines = splitLines(markdown);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        const bool cpp =
            lines[i] == "```cpp" || lines[i] == "```c++" || lines[i] == "```cmake" || lines[i] == "```json";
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

// strayBlocks() is the line numbers of the README's C++ blocks that no file
// of files holds, or a description of a README it cannot read.
std::vector<std::string> strayBlocks(const std::string& readme, const std::map<std::string, std::string>& files) {
    std::string error;
    const std::vector<Block> blocks = cppBlocks(readme, &error);
    if (!error.empty()) return {error};
    if (blocks.empty()) return {"no ```cpp block"};
    std::vector<Lines> sources;
    for (const auto& [name, text] : files) sources.push_back(splitLines(text));
    std::vector<std::string> stray;
    for (const Block& block : blocks) {
        const bool found = std::any_of(sources.begin(), sources.end(),
                                       [&](const Lines& source) { return contains(source, block.lines); });
        if (!found) stray.push_back("the block at line " + std::to_string(block.line));
    }
    return stray;
}

std::map<std::string, std::string> examplesFiles() {
    std::map<std::string, std::string> files;
    for (const char* folder : {"examples", "tests/consumer"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMORA_SOURCE_DIR) / folder)) {
            if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path());
        }
    }
    return files;
}

std::string readme() { return readFile(fs::path(LUMORA_SOURCE_DIR) / "README.md"); }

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
        {"whole file", "# Log\n\n```cpp\n#include \"lumora/log.h\"\n\nvoid logFrame(int frame) {\n"
                       "    utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n```\n", {}},
        {"body, its indentation stripped",
         "```cpp\nutilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n\n"
         "utilLOGE(UTIL_MODULE_PLATFORM, \"myAlgo\", \"done\\n\");\n```\n", {}},
        {"a block of other text is not read", "```\nnot code\n```\n```cpp\nint other;\n```\n", {}},
        {"a CMake block is read", "```cmake\nint other;\n```\n```cmake\nproject(Other)\n```\n", {"the block at line 4"}},
        {"a JSON block is read", "```json\nint other;\n```\n```json\n{ \"other\": 1 }\n```\n", {"the block at line 4"}},
        {"a changed word", "text\n```cpp\nutilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %u\\n\", frame);\n```\n",
         {"the block at line 2"}},
        {"lines out of order",
         "```cpp\nutilLOGE(UTIL_MODULE_PLATFORM, \"myAlgo\", \"done\\n\");\n"
         "utilLOGD(UTIL_MODULE_PLATFORM, \"myAlgo\", \"frame %d\\n\", frame);\n```\n", {"the block at line 1"}},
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

TEST(ReadmeSnippetsTest, EveryBlockOfTheReadmeIsInExamples) {
    const std::string text = readme();
    ASSERT_FALSE(text.empty()) << "cannot read " << LUMORA_SOURCE_DIR << "/README.md";
    EXPECT_EQ(strayBlocks(text, examplesFiles()), std::vector<std::string>{})
        << "each README block must be cut verbatim from a file under examples/ or tests/consumer/";
}

// The check is not blind to the real README: a change to any line of any of
// its blocks makes that block stray.
TEST(ReadmeSnippetsTest, AChangedLineOfAnyBlockIsCaught) {
    const std::string text = readme();
    std::string error;
    const std::vector<Block> blocks = cppBlocks(text, &error);
    ASSERT_EQ(error, "");
    const std::map<std::string, std::string> files = examplesFiles();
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
                << "line " << block.line + j + 1 << " changed";
        }
    }
}

}  // namespace
