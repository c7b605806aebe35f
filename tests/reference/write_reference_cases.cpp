// write_reference_cases DIR [NODE_MODULES PHOTO] writes every case of the
// comparison with TensorFlow Lite into DIR: each generated model as
// NAME.tflite, each input as NAME.in<i>.bin, and manifest.json, which
// litert_reference.mjs runs and reference_test reads. With NODE_MODULES and
// PHOTO it adds the camera networks, named by their files there.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "reference_cases.h"

namespace {

// An open that fails leaves the stream failed, and write() then does nothing, so the one test at
// the end answers for both steps. Earlier content of the file is dropped, which lets the program
// run again into the same folder.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// A folder that is already there counts as made, so a second run succeeds. errno is read only
// after mkdir() has failed, when it holds that call's reason.
bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: %s DIR [NODE_MODULES PHOTO]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // mkdir() makes one level at a time, so DIR has to exist before DIR/out can be made in it.
    if (!makeFolder(dir) || !makeFolder(dir + "/out")) {
        fprintf(stderr, "%s: cannot make %s/out: %s\n", argv[0], dir.c_str(), strerror(errno));
        return 1;
    }
    std::vector<lumora_reference::Case> cases = lumora_reference::operatorCases();
#if LUMORA_REFERENCE_NETWORKS
    if (argc == 4) {
        for (size_t i = 0; i < lumora_reference::kNetworkCount; ++i) {
            std::string error;
            // The case is added before its error is looked at, but an error ends the program
            // before a model, input or manifest is written.
            cases.push_back(lumora_reference::networkCase(lumora_reference::kNetworks[i], argv[2], argv[3], &error));
            if (!error.empty()) {
                fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
                return 1;
            }
        }
    }
#endif
    nlohmann::json manifest = {{"cases", nlohmann::json::array()}};
    for (const lumora_reference::Case& c : cases) {
        nlohmann::json entry = {{"name", c.name}, {"output", "out/" + c.name}, {"shipped", !c.model_file.empty()}};
        // An empty model_file marks a generated model: its bytes are written beside the manifest,
        // which names them relative to DIR. A camera network stays where it is, and the manifest
        // gets its model_file unchanged.
        if (c.model_file.empty()) {
            entry["model"] = c.name + ".tflite";
            if (!writeBytes(dir + "/" + c.name + ".tflite", c.model)) return 1;
        } else {
            entry["model"] = c.model_file;
        }
        entry["inputs"] = nlohmann::json::array();
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            // The number is the input's position: a case named Maximum with two inputs has
            // Maximum.in0.bin and Maximum.in1.bin, listed in that order in the manifest.
            const std::string file = c.name + ".in" + std::to_string(i) + ".bin";
            if (!writeBytes(dir + "/" + file, c.inputs[i])) return 1;
            entry["inputs"].push_back(file);
        }
        entry["tolerance"] = {{"absolute", c.tolerance.absolute},
                              {"relative", c.tolerance.relative},
                              {"quanta", c.tolerance.quanta},
                              {"scaled", c.tolerance.scaled}};
        manifest["cases"].push_back(entry);
    }
    // The manifest comes last, since a model or input that could not be written has returned by
    // now.
    std::ofstream file(dir + "/manifest.json", std::ios::trunc);
    file << manifest.dump(1) << "\n";
    if (!file) {
        fprintf(stderr, "%s: cannot write %s/manifest.json\n", argv[0], dir.c_str());
        return 1;
    }
    printf("%zu cases written to %s\n", cases.size(), dir.c_str());
    return 0;
}
