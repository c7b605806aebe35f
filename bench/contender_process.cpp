// The child-process protocol of a benchmark's contenders (contender_process.h).
#include "contender_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

// Runs benchmark contenders and background load in child processes. The parent's constructor
// spawns a program with its standard input and output on two pipes and waits for its ready line;
// measure() then trades one name for one figure, and the child's loop here answers until end of
// input. settle() polls the child's CPU time between contenders. A separate forked process burns
// CPU until its owner kills it.
int serveFigures(const std::function<double(const std::string& name)>& figure) {
    printf("ready\n");
    fflush(stdout);
    char line[64];
    while (scanf("%63s", line) == 1) {
        printf("%.3f\n", figure(line));
        // A pipe is fully buffered, so without this flush the parent would wait for the figure
        // while the child waits for the next name.
        fflush(stdout);
    }
    return 0;
}

ContenderProcess::ContenderProcess(std::string title, std::vector<std::string> arguments,
                                   std::vector<std::string> environment, const cpu_set_t* cpus, std::string program)
    : title_(std::move(title)) {
    // This list replaces the parent's environment; nothing is inherited besides it.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string& self = program;
    std::vector<char*> argv{self.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec, so that no later child holds this one's input open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copies without close-on-exec, so they survive the exec while the original
    // pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child takes the spawning thread's CPUs.
    cpu_set_t before;
    const bool pinned =
        cpus && sched_getaffinity(0, sizeof before, &before) == 0 && sched_setaffinity(0, sizeof *cpus, cpus) == 0;
    const int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (pinned) sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, reads from a dead child reach end of file
    // instead of blocking.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        return;
    }
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    char ready[16] = {};
    if (!from_ || fscanf(from_, "%15s", ready) != 1 || strcmp(ready, "ready") != 0) {
        fprintf(stderr, "%s: the %s process did not start\n", program_invocation_short_name, title_.c_str());
    }
}

ContenderProcess::~ContenderProcess() {
    // Closing the child's input ends its loop, so this must come before waitpid, which would
    // otherwise wait forever.
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

double ContenderProcess::measure(const std::string& name) {
    double figure = -1;
    if (!to_ || !from_ || fprintf(to_, "%s\n", name.c_str()) < 0 || fflush(to_) != 0 ||
        fscanf(from_, "%lf", &figure) != 1) {
        return -1;
    }
    return figure;
}

void ContenderProcess::settle() const {
    int64_t last = cpuNs();
    for (int waited = 0; waited < 3000; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t now = cpuNs();
        // One spinning thread adds about 5000000 ns per 5 ms sleep, twenty times this limit.
        if (now - last < 250000) return;  // under 5% of a CPU
        last = now;
    }
}

int64_t ContenderProcess::cpuNs() const {
    int64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* task = readdir(dir)) {
            if (task->d_name[0] == '.') continue;
            // A thread may exit after being listed; its file then fails to open and adds nothing.
            if (FILE* stat = fopen((tasks + "/" + task->d_name + "/schedstat").c_str(), "r")) {
                long long ns = 0;
                if (fscanf(stat, "%lld", &ns) == 1) total += ns;
                fclose(stat);
            }
        }
        closedir(dir);
    }
    return total;
}

std::string siblingProgram(const std::string& name) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return name;
    // readlink writes no terminating null, so the length bounds the string.
    const std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

BusyProcess::BusyProcess(int threads, const cpu_set_t* cpus) {
    if (threads <= 0) return;
    pid_ = fork();
    // The parent leaves here, also with -1 after a failed fork; the child never returns from the
    // constructor.
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (cpus) sched_setaffinity(0, sizeof *cpus, cpus);
    auto spin = [] {
        for (volatile uint64_t i = 0;; i = i + 1) {
        }
    };
    std::vector<std::thread> spinning;
    // Counting starts at 1 because the child's first thread spins too: 4 threads means 3 started
    // here.
    for (int i = 1; i < threads; ++i) spinning.emplace_back(spin);
    spin();
}

BusyProcess::~BusyProcess() {
    // kill() with 0 would signal the caller's own process group, and with -1 every process it may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}
