// Collected<T>: a list that any thread may add to while a test reads it.
#ifndef LUMORA_TESTS_COLLECTED_H
#define LUMORA_TESTS_COLLECTED_H

#include <mutex>
#include <utility>
#include <vector>

namespace lumora_test {

template <typename T>
class Collected {
public:
    void add(T item) {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(std::move(item));
    }
    // items() is a copy of what was added so far, in the order it came.
    std::vector<T> items() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        items_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<T> items_;
};

}  // namespace lumora_test

#endif  // LUMORA_TESTS_COLLECTED_H
