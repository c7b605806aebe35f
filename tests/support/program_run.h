// Programs of this project run by the tests as a user runs them: in a
// process of their own, with exactly the environment given, their output
// streams caught in files of a temporary folder.
#ifndef LUMORA_TESTS_PROGRAM_RUN_H
#define LUMORA_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace lumora_test {

// TempDir is a fresh directory, removed with what is in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "lumora_image_XXXXXX";
        path_ = mkdtemp(&pattern[0]) ? pattern : "";
        EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
    }
    ~TempDir() {
        auto remove = [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); };
        if (!path_.empty() && nftw(path_.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            ADD_FAILURE() << "cannot remove " << path_;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ProgramRun {
    int status = -1;  // the exit status, or -1 when it did not exit
    std::string out;
    std::string err;
    long peak_kib = 0;  // its peak resident memory
};

// runProgram() runs program with args and exactly the environment env, its
// output streams caught in logs, in the folder cwd (by default this
// process's own).
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const TempDir& logs, const std::string& cwd = "") {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    env_text.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(&text[0]);
    envp.push_back(nullptr);
    const std::string out_path = logs.file("stdout");
    const std::string err_path = logs.file("stderr");

    ProgramRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    EXPECT_GT(child, 0) << "fork failed";
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.peak_kib = usage.ru_maxrss;
    run.out = fileText(out_path);
    run.err = fileText(err_path);
    return run;
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_PROGRAM_RUN_H
