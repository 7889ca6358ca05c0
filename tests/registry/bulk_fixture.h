// What the list-scale lookup's tests share: a virtual clock (a wait moves it to its end at
// once), the simulated registries' table of networks, and a fixture with both.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/value_tree.h"
#include "registry/bulk_lookup.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {

// Virtual time: a wait moves the clock to its end at once.
class VirtualClock final : public BulkClock {
  public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::chrono::system_clock::time_point wall_now() override {
        std::lock_guard lock(mutex_);
        return wall_start_ +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
    }
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&,
                    time_point until) override {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, until);
    }
    std::chrono::milliseconds elapsed() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }

  private:
    std::mutex mutex_;
    const time_point start_ = std::chrono::steady_clock::now();
    time_point now_ = start_;
    const std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
};

// One network of each registry, two of ARIN, one not announced; addresses in 198.x.x.x-free
// global space so that none is special-purpose.
inline std::vector<SimulatedNetwork> networks() {
    return {{"arin", "23.10.0.0/24", "64500", "ARIN-ONE, US", "US"},
            {"arin", "23.11.0.0/24", "64501", "ARIN-TWO, US", "US"},
            {"ripencc", "31.10.0.0/24", "64502", "RIPE-ONE, DE", "DE"},
            {"apnic", "43.10.0.0/24", "64503", "APNIC-ONE, JP", "JP"},
            {"lacnic", "45.160.0.0/24", "64504", "LACNIC-ONE, BR", "BR"},
            {"afrinic", "41.10.0.0/24", "64505", "AFRINIC-ONE, ZA", "ZA"}};
}

inline std::string member_text(const ValueTree& tree, const char* a, const char* b = nullptr) {
    const ValueTree* v = &tree;
    for (const char* key : {a, b}) {
        if (key == nullptr) break;
        if (!v->is_object() || !v->contains(key)) return "<missing>";
        v = &(*v)[key];
    }
    return v->is_string() ? v->get<std::string>() : v->dump();
}

struct Fixture {
    explicit Fixture(std::vector<SimulatedNetwork> table = networks()) : sim(std::move(table)) {}
    SimulatedRegistries sim;
    VirtualClock clock;
    BulkOptions options() {
        BulkOptions o;
        o.clock = &clock;
        for (const char* r : BULK_REGISTRIES) o.rates[r] = 1000;  // pacing has its own test
        return o;
    }
};

}  // namespace tarvelin::testing
