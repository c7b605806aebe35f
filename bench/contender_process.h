// A benchmark's contender in a process of its own: the program started
// again as a child that answers one figure at a time, so that no runtime's
// threads spin beside another's figures and a runtime that reads its
// settings once per process (OpenMP's wait policy) can run under several.
//
// The protocol, on the child's standard input and output: the child makes
// what every figure needs and says "ready"; then the parent writes a case's
// name per line and the child answers each with its figure on a line, a
// negative one when it has none, until its input ends.
#ifndef LUMORA_BENCH_CONTENDER_PROCESS_H
#define LUMORA_BENCH_CONTENDER_PROCESS_H

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// serveFigures() is the child's side, once it is ready: figure(name) for
// every case name read. It returns the child's exit status.
int serveFigures(const std::function<double(const std::string& name)>& figure);

// ContenderProcess is the parent's side: this program (or program) started
// again with arguments and environment, on cpus where given, waited for when
// the process is destroyed.
class ContenderProcess {
public:
    // title names the contender in messages.
    ContenderProcess(std::string title, std::vector<std::string> arguments, std::vector<std::string> environment,
                     const cpu_set_t* cpus = nullptr, std::string program = "/proc/self/exe");
    ~ContenderProcess();
    ContenderProcess(const ContenderProcess&) = delete;
    ContenderProcess& operator=(const ContenderProcess&) = delete;

    // measure() is the child's figure of the case name, or a negative one
    // when the child gave none.
    double measure(const std::string& name);

    // settle() returns once the child's threads have stopped running, at
    // most after 3 s: pthreadpool's workers spin for some 300 ms after a
    // batch, longer on few CPUs, which would take CPUs from the next
    // contender's figure.
    void settle() const;

private:
    // cpuNs() is the CPU time the child's threads have run, from the
    // scheduler's statistics.
    int64_t cpuNs() const;

    std::string title_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// siblingProgram() is the path of name in this program's folder.
std::string siblingProgram(const std::string& name);

// BusyProcess keeps threads CPUs busy from another process while it lives
// (on cpus where given): the machine a camera process shares with the rest
// of a phone or a workstation.
class BusyProcess {
public:
    explicit BusyProcess(int threads, const cpu_set_t* cpus = nullptr);
    ~BusyProcess();
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;

private:
    pid_t pid_ = 0;
};

#endif  // LUMORA_BENCH_CONTENDER_PROCESS_H
