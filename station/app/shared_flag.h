#pragma once
// A flag written on worker threads and read on the UI thread. Copies share
// one value, so a worker keeps its own copy and never reaches back into an
// object that may be gone by the time it writes.

#include <atomic>
#include <memory>

class SharedFlag {
public:
    SharedFlag() : v_(std::make_shared<std::atomic<bool>>(false)) {}
    SharedFlag& operator=(bool on)
    {
        v_->store(on);
        return *this;
    }
    operator bool() const { return v_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> v_;
};
