/*
 * Turns the command line into an Options in one pass over the arguments, then checks what only the
 * complete set can show. Values are validated as they are met, and the first bad one ends the
 * parse with a message on stderr. A repeated option overwrites its earlier value, while a second
 * image is refused.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>

#include "demo.h"
#include "network_file.h"

namespace lumora_demo {

namespace {

void usage(FILE* to) {
    fprintf(to,
            "usage: %s [--generation 4|5|6|7] [--filter blur|sharpen] [--threads N] [--network FILE.tflite]\n"
            "       [--write-network FILE.tflite] [--output FILE] [IMAGE]\n",
            kDemoProgram);
    fprintf(to,
            "The output goes to lumora_demo.png in the current folder unless --output names a file.\n"
            "--threads gives the network 1 to %u threads (the runtime's choice unless named).\n"
            "--write-network also saves the demonstration's own network for the image's colours.\n",
            kMaxNetworkThreads);
}

// readThreads() reads a count of threads, 1 to kMaxNetworkThreads; false,
// having said why, for anything else.
bool readThreads(const std::string& value, uint32_t* threads) {
    // The range starts at 1 because the network stage reads a count of 0 as the runtime's own
    // choice, which is had by leaving the option out.
    if (!readCount(value, 1, kMaxNetworkThreads, threads)) {
        fprintf(stderr, "%s: --threads takes 1 to %u threads, not \"%s\"\n", kDemoProgram, kMaxNetworkThreads,
                value.c_str());
        return false;
    }
    return true;
}

}  // namespace

// On false the options may be partly filled, so the caller must not run with them; main() exits
// with status 2.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that comes last has no value, matches none of the value branches and ends up
        // reported as incomplete. A value is taken whatever it looks like: "--output --help" names
        // a file.
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            exit(0);
        } else if (argument == "--generation" && has_value) {
            if (!readGeneration(kDemoProgram, argv[++i], &options->generation)) return false;
        } else if (argument == "--filter" && has_value) {
            const std::string value = argv[++i];
            if (value != "blur" && value != "sharpen") {
                fprintf(stderr, "%s: --filter takes blur or sharpen, not \"%s\"\n", kDemoProgram, value.c_str());
                return false;
            }
            options->filter = value == "blur" ? Filter::kBlur : Filter::kSharpen;
        } else if (argument == "--threads" && has_value) {
            if (!readThreads(argv[++i], &options->threads)) return false;
        } else if (argument == "--output" && has_value) {
            options->output = argv[++i];
        } else if ((argument == "--network" || argument == "--write-network") && has_value) {
            // The reference picks the field to fill, so one empty-name check serves both options.
            // It matters because an empty name later means the option was not given.
            std::string& file = argument == "--network" ? options->network : options->write_network;
            file = argv[++i];
            if (file.empty()) {
                fprintf(stderr, "%s: %s needs a file name\n", kDemoProgram, argument.c_str());
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            fprintf(stderr, "%s: unknown or incomplete option \"%s\"\n", kDemoProgram, argument.c_str());
            usage(stderr);
            return false;
        } else if (options->input.empty()) {
            options->input = argument;
        } else {
            fprintf(stderr, "%s: one image at most, not also \"%s\"\n", kDemoProgram, argument.c_str());
            return false;
        }
    }
    if (options->output.empty()) {
        fprintf(stderr, "%s: --output needs a file name\n", kDemoProgram);
        return false;
    }
    // Tested after the loop so that the two options clash in either order.
    if (!options->network.empty() && !options->write_network.empty()) {
        fprintf(stderr, "%s: --write-network saves the demonstration's own network, which --network replaces\n",
                kDemoProgram);
        return false;
    }
    return true;
}

}  // namespace lumora_demo
