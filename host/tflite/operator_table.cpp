// lumora_operator_table SCHEMA [--check PAGE] writes docs/operators.md, the
// page of the operators the runtime module runs, from the module's own table
// (operators.def) and the schema subset SCHEMA (tflite_subset.fbs): each
// operator's code, name, engines, operands, options table and its fields,
// and the layouts its shape rule holds its operands to. With --check it
// compares the page at PAGE with what it would write, and fails, naming the
// first line that differs, where they differ.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The most inputs or outputs an operator may have (model_check.cpp).
constexpr int kMany = 64;

// One row of operators.def, as the page shows it.
struct Row {
    // The text of the macro argument, made by # in ROW. page() prints it and compares it with the
    // names in kFallbacks, so both have to come from the same spelling in operators.def.
    const char* name;
    // The format's own code, or from 1000 on one that the module gives a custom operator; page()
    // prints those as 32.
    int code;
    // The name of the options table as text, looked up in Schema::tables; the word NONE marks an
    // operator without one.
    const char* options;
    bool required;
    // Bounds on the operand counts, both inclusive; a maximum of kMany is printed as no upper
    // bound.
    int min_in, max_in, min_out, max_out;
    // Bit masks over the inputs, bit i for input i: those that must be constants, and those that
    // may carry a scale for each channel.
    unsigned constants, per_channel;
    // The name of the shape rule as text, the key into kLayouts. A new rule in operators.def needs
    // an entry there too, or page() fails.
    const char* shape;
    bool armnn;
    const char* runs;  // what runs it beside Arm NN
};

// Each kind of row in operators.def has a macro here that passes on to ROW what the page shows,
// drops the rest (Id, int32s, working, the last plan or translate argument) and adds the words for
// what runs it. The order of the rows in operators.def is the order of the page. A column added to
// operators.def has to be added to the parameters of these macros as well.
const Row kRows[] = {
#define ROW(NAME, code, Options, required, min_in, max_in, min_out, max_out, constants, per_channel, shape, armnn, \
            runs)                                                                                                  \
    {#NAME, code, #Options, required, min_in, max_in, min_out, max_out, constants, per_channel, #shape, armnn, runs},
#define XNNPACK_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, \
                         per_channel, shape, working, armnn, translate)                                          \
    ROW(NAME, code, Options, required, min_in, max_in, min_out, max_out, constants, per_channel, shape, armnn,   \
        "XNNPACK")
#define MODULE_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, \
                        per_channel, shape, working, armnn, plan)                                               \
    ROW(NAME, code, Options, required, min_in, max_in, min_out, max_out, constants, per_channel, shape, armnn,  \
        "the module")
#define ARMNN_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, \
                       per_channel, shape, working, armnn)                                                     \
    ROW(NAME, code, Options, required, min_in, max_in, min_out, max_out, constants, per_channel, shape, armnn, "")
#define LOAD_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s,  \
                      per_channel, shape, working, armnn)                                                      \
    ROW(NAME, code, Options, required, min_in, max_in, min_out, max_out, constants, per_channel, shape, armnn, \
        "the load, on constants")
#include "operators.def"
#undef ROW
};

// The operators of XNNPACK rows that the module runs where XNNPACK takes
// them in no form.
const char* const kFallbacks[] = {
#define FALLBACK_OPERATOR(NAME, Id, plan) #NAME,
#include "operators.def"
};

struct FormatRow {
    const char* name;
    int code;
};

// Taken from the FORMAT_OPERATOR entries alone, and listed by page() after the main table with
// their codes.
const FormatRow kNotRun[] = {
#define FORMAT_OPERATOR(NAME, code) {#NAME, code},
#include "operators.def"
};

// What each shape rule holds an operator's operands to, as the format lays
// them out. A rule a row names and this table lacks stops the page.
const std::map<std::string, std::string> kLayouts = {
    {"atLeastRankOne", "any shape of one dimension or more, along the last; the output alike"},
    {"concatenation", "inputs of one rank and type, equal but along `axis`; the output joins them along it"},
    {"conv2d",
     "input [N, H, W, I]; filter [O, kH, kW, I/groups], a constant; bias [O], a constant; output [N, H', W', O]"},
    {"densify", "a sparse constant (`Tensor.sparsity`); the output its dense values, made at load"},
    {"depthToSpace", "input [N, H, W, C·b²]; output [N, H·b, W·b, C], b the `block_size`"},
    {"depthwiseConv2d",
     "input [N, H, W, C]; filter [1, kH, kW, C·m], a constant; bias [C·m], a constant; output [N, H', W', C·m]"},
    {"dequantize", "an 8-bit or float16 input (a constant is made float32 at load); a float32 output of its shape"},
    {"elementwisePair", "two operands of one type, broadcast right-aligned (each pair of dimensions equal or one 1)"},
    {"fullyConnected",
     "input of a multiple of I elements; weights [O, I], a constant; bias [O]; output [elements/I, O], or with "
     "`keep_num_dims` [..., O]"},
    {"mean",
     "input; axes, int32, a constant (counted from either end); output with them reduced (kept as 1 with "
     "`keep_dims`)"},
    {"pack", "inputs of one shape and type; the output stacks them along `axis`"},
    {"pad", "input; paddings, int32 [rank, 2], a constant, before and after each dimension"},
    {"pool2d", "input [N, H, W, C]; output [N, H', W', C]"},
    {"poolWithArgmax", "input [N, H, W, C], float32; outputs [N, H', W', C], the values and their argmax indices"},
    {"quantize", "a float32 or 8-bit input; an 8-bit output of its shape"},
    {"reshape", "any input; the new shape in its options or as input 1, int32 (one -1 stands for the rest)"},
    {"resize", "input [N, H, W, C]; size, int32 [2], a constant (height, width); output [N, height, width, C]"},
    {"sameShape", "any shape; the output alike"},
    {"slice", "input; begin and size, int32 [rank], constants (a size of -1: to the end)"},
    {"split", "axis, an int32 constant (input 0); input 1 cut along it into `num_splits` equal outputs"},
    {"splitV", "input; sizes, int32, a constant (one -1 for the rest); axis, an int32 constant"},
    {"squeeze", "input; the dimensions of 1 in `squeeze_dims` dropped (all of them where it is empty)"},
    {"stridedSlice", "input; begin, end and strides, int32 [rank], constants; the masks in its options"},
    {"transpose", "input; permutation, int32 [rank], a constant"},
    {"transposeConv",
     "output shape, int32 [4], a constant (input 0); filter [O, kH, kW, I], a constant; input [N, H, W, I]; bias "
     "[O], optional; output [N, H', W', O]"},
    {"transposeConvBias",
     "input [N, H, W, I]; filter [O, kH, kW, I] and bias [O], float32 constants; custom options of 12 bytes: "
     "padding, stride w, stride h"},
    {"unpack", "input; outputs one per element along `axis`, each without it"},
    {"unpool", "input [N, H, W, C] and its argmax indices, float32; output [N, H·sh, W·sw, C]"},
};

// Schema is what the page reads of the schema subset: each table's fields
// (name and type) and each enum's values, in their order.
struct Schema {
    // Keyed by table name. A vector keeps the fields in the order the schema declares them, which
    // the page repeats; a table without fields still has an entry, so page() can tell it from a
    // missing one.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables;
    // Value names only, without their numbers. page() also uses the keys to tell whether a field's
    // type is an enum.
    std::map<std::string, std::vector<std::string>> enums;
};

// Strips blanks at both ends and keeps those inside. Text that is all blanks gives "", which
// readSchema() uses to pass over the empty piece after a last separator.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// readSchema() reads the tables' fields and the enums' values of the schema
// subset, leaving out deprecated fields.
bool readSchema(const std::string& path, Schema* schema) {
    // Only a file that cannot be opened fails here. An empty one gives an empty schema, and page()
    // then refuses the first row that names an options table.
    std::ifstream file(path);
    if (!file) return false;
    std::stringstream all;
    all << file.rdbuf();
    std::string text;
    // Comments go before any parsing, since a brace, semicolon or comma in one would be taken for
    // the schema's own punctuation. The newline is put back so that words on neighbouring lines
    // stay apart.
    for (std::string line; std::getline(all, line);) {
        const size_t comment = line.find("//");
        text += (comment == std::string::npos ? line : line.substr(0, comment)) + "\n";
    }
    size_t at = 0;
    // Each pass takes one braced declaration: the words before its '{' as the head, and what lies
    // up to the next '}' as the body. It relies on bodies without nested braces and on the kind
    // being the first word after the previous '}'.
    while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        const size_t open = text.find('{', at);
        // With no '{' left, open is npos and is passed on as close, so one test ends the loop for
        // both a missing brace and trailing text without a body.
        const size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) break;
        // Only the first two words count: "enum Padding : byte" gives enum and Padding. The name
        // has to be followed by a space, or the ':' would become part of it.
        std::istringstream head(text.substr(at, open - at));
        std::string kind, name;
        head >> kind >> name;
        const std::string body = text.substr(open + 1, close - open - 1);
        if (kind == "table") {
            // Indexing creates the entry even where the body is empty, so an options table without
            // fields is still found by page().
            auto& fields = schema->tables[name];
            std::istringstream list(body);
            for (std::string field; std::getline(list, field, ';');) {
                field = trimmed(field);
                // The empty piece is what follows the last ';'.
                if (field.empty() || field.find("(deprecated)") != std::string::npos) continue;
                const size_t colon = field.find(':');
                if (colon == std::string::npos) continue;
                const std::string type = trimmed(field.substr(colon + 1));
                // The type ends at the first space or '=', which drops defaults and attributes:
                // "stride_w:int = 1" gives stride_w and int. Without either, find_first_of gives
                // npos and the whole text is kept.
                fields.emplace_back(trimmed(field.substr(0, colon)), type.substr(0, type.find_first_of(" =")));
            }
        } else if (kind == "enum") {
            auto& values = schema->enums[name];
            std::istringstream list(body);
            for (std::string value; std::getline(list, value, ',');) {
                // Cuts off an explicit number, so "SAME = 0" gives SAME. A comma after the last
                // value leaves an empty piece, which is dropped.
                value = trimmed(value.substr(0, value.find('=')));
                if (!value.empty()) values.push_back(value);
            }
        }
        at = close + 1;
    }
    return true;
}

// Words a range of operand counts: (1, 1) gives "1", (2, 3) gives "2 to 3", and (1, 64) gives "1
// or more", as 64 is kMany.
std::string count(int low, int high) {
    if (high == kMany) return std::to_string(low) + " or more";
    return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

// bits() names the operands of a mask: "1, 2".
std::string bits(unsigned mask) {
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // The shift binds tighter than the &, so this tests bit i. A mask of 6 has bits 1 and 2
        // set and gives "1, 2"; a mask of 0 gives "".
        if (mask >> i & 1) text += (text.empty() ? "" : ", ") + std::to_string(i);
    }
    return text;
}

// Builds the whole page in memory and sets *out only once every row has been written. A row whose
// shape rule has no layout, or whose options table the schema lacks, sets *error and returns
// false, so a half-made page never reaches the caller.
bool page(const Schema& schema, std::string* out, std::string* error) {
    std::ostringstream text;
    text << "# The operators the workstation runs\n\n"
            "<!-- Written by lumora_operator_table from host/tflite/schema/operators.def and the schema subset; the\n"
            "     docs.operators test holds this page to them, and `cmake --build build/gcc --target operators_doc`\n"
            "     writes it again. -->\n\n"
            "The runtime module ([the stand-ins](standins.md#the-tensorflow-lite-runtime)) runs these operators of\n"
            "TensorFlow Lite's format, as the format defines them. A network runs whole on one engine: XNNPACK\n"
            "where it takes every operator, the module's own code running what XNNPACK lacks between its parts;\n"
            "else Arm NN where its parser takes every operator. Images are NHWC (batch, height, width,\n"
            "channels); a filter's first dimension is its outputs. Weights may be float32, or float16 or 8-bit\n"
            "behind a DEQUANTIZE, or sparse behind a DENSIFY, which the load turns into the float32 values the\n"
            "engines read. [Writing a network](networks.md) shows how to make one.\n\n"
            "Columns: the operator's code in the format's list (`builtin_code`, and below 127\n"
            "`deprecated_builtin_code`; a custom operator is code 32 with its name in `custom_code`), its name,\n"
            "what runs it, its inputs and outputs, the inputs that must be constants (by index from 0), and its\n"
            "options table (`builtin_options_type`) with its fields; a table in bold must be given. The last\n"
            "column is what its operands are held to.\n\n"
            "| code | operator | runs on | inputs | outputs | constant inputs | options | operands |\n"
            "|---|---|---|---|---|---|---|---|\n";
    std::vector<std::string> enums;  // of the options' fields, in the order first met
    for (const Row& row : kRows) {
        const auto layout = kLayouts.find(row.shape);
        if (layout == kLayouts.end()) {
            *error = std::string("the shape rule ") + row.shape + " of " + row.name + " has no layout here";
            return false;
        }
        std::string runs = row.runs;
        // Names are compared as text, since a fallback entry holds nothing else that ties it to
        // its row. The note is added before Arm NN, so it stands right after XNNPACK.
        for (const char* fallback : kFallbacks) {
            if (std::string(fallback) == row.name) runs += " (the module where XNNPACK takes it in no form)";
        }
        // Rows that only Arm NN runs start with empty text, so they take the name without a comma;
        // others read like "XNNPACK, Arm NN".
        if (row.armnn) runs += runs.empty() ? "Arm NN" : ", Arm NN";
        std::string options = "none";
        if (std::string(row.options) != "NONE") {
            const auto table = schema.tables.find(row.options);
            if (table == schema.tables.end()) {
                *error = std::string("the schema has no table ") + row.options;
                return false;
            }
            // Bold marks a table that must be given, as the introduction of the page explains.
            options = row.required ? std::string("**") + row.options + "**" : std::string(row.options);
            if (!table->second.empty()) {
                options += ": ";
                for (size_t f = 0; f < table->second.size(); ++f) {
                    const auto& [field, type] = table->second[f];
                    options += (f == 0 ? "`" : ", `") + field + "`";
                    // Types that are not keys of schema.enums, such as int or bool, are passed
                    // over. The search keeps an enum shared by several operators from being listed
                    // twice, while the vector keeps the order in which the rows first use them.
                    if (schema.enums.count(type) && std::find(enums.begin(), enums.end(), type) == enums.end()) {
                        enums.push_back(type);
                    }
                }
            }
        }
        std::string constants = bits(row.constants);
        // For constants 6 and per_channel 2 the cell reads "1, 2; a scale per channel: 1"; with no
        // constants the "; " is left out.
        if (row.per_channel)
            constants += (constants.empty() ? "" : "; ") + ("a scale per channel: " + bits(row.per_channel));
        // The same bound as kFirstCustomCode in operators.h, written out here; the two have to
        // change together.
        const bool custom = row.code >= 1000;
        text << "| " << (custom ? "32" : std::to_string(row.code)) << " | " << (custom ? "custom `" : "`") << row.name
             << "` | " << runs << " | " << count(row.min_in, row.max_in) << " | " << count(row.min_out, row.max_out)
             << " | " << constants << " | " << options << " | " << layout->second << " |\n";
    }
    text << "\nThe options' enums, whose values a model's JSON text names:\n\n";
    for (const std::string& name : enums) {
        // at() cannot throw here, as a name enters enums only after it was found in schema.enums.
        const std::vector<std::string>& values = schema.enums.at(name);
        text << "- `" << name << "`: ";
        for (size_t v = 0; v < values.size(); ++v) text << (v == 0 ? "`" : ", `") << values[v] << "`";
        text << "\n";
    }
    text << "\nThe format names these, which no engine here runs; a model that has one is refused, with every\n"
            "other reason at once:";
    for (size_t i = 0; i < sizeof kNotRun / sizeof kNotRun[0]; ++i) {
        text << (i == 0 ? " " : ", ") << "`" << kNotRun[i].name << "` (" << kNotRun[i].code << ")";
    }
    text << "; so is a custom operator other than those above.\n";
    *out = text.str();
    return true;
}

}  // namespace

// Exits with 0 when the page is written or matches, 1 when the schema cannot be read, the page
// cannot be made or it differs, and 2 for wrong arguments.
int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--check")) {
        fprintf(stderr, "usage: %s SCHEMA [--check PAGE]\n", argv[0]);
        return 2;
    }
    Schema schema;
    if (!readSchema(argv[1], &schema)) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::string text, error;
    if (!page(schema, &text, &error)) {
        fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // Without --check the page goes to standard output, so the caller chooses the file it lands
    // in.
    if (argc == 2) {
        fputs(text.c_str(), stdout);
        return 0;
    }
    std::ifstream file(argv[3]);
    std::stringstream on_disk;
    on_disk << file.rdbuf();
    // The whole texts are compared first, byte for byte; the loop below only looks for the line to
    // report.
    if (on_disk.str() == text) return 0;
    std::istringstream want(text), have(on_disk.str());
    std::string wanted, had;
    int line = 0;
    bool more_wanted = true, more_had = true;
    // Goes on until both texts have run out, so that a page which is a shorter or longer copy of
    // the other is caught where one ends. Texts that differ only in their final newline have equal
    // lines throughout, and for them it is this condition that stops the loop.
    while (more_wanted || more_had) {
        ++line;
        more_wanted = static_cast<bool>(std::getline(want, wanted));
        more_had = static_cast<bool>(std::getline(have, had));
        // The marker replaces whatever the failed read left in the string, so that a missing line
        // compares unequal to an ordinary line of the other text and reads clearly in the message.
        if (!more_wanted) wanted = "(the end)";
        if (!more_had) had = "(the end)";
        if (wanted != had) break;
    }
    // line was raised before each read, so it counts from 1, as editors do.
    fprintf(stderr,
            "%s: %s is not what operators.def and the schema make, from line %d on; write it again with the "
            "operators_doc target:\n  is:        %s\n  should be: %s\n",
            argv[0], argv[3], line, had.c_str(), wanted.c_str());
    return 1;
}
