#include "lib/qvo_mgmt/bug_report/bug_report_gatherer.h"

#include <list>
#include <mutex>

namespace qvo {

namespace {

struct gatherer_registry {
    std::mutex lock;
    std::list<std::shared_ptr<bug_report_gatherer>> gatherers;
};

gatherer_registry& registry() {
    static gatherer_registry instance;
    return instance;
}

}  // namespace

void register_bug_report_gatherer(std::shared_ptr<bug_report_gatherer> gatherer) {
    if (!gatherer) return;
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().gatherers.push_back(std::move(gatherer));
}

void for_each_bug_report_gatherer(
    const std::function<bool(const std::shared_ptr<bug_report_gatherer>&)>& step) {
    std::lock_guard<std::mutex> guard(registry().lock);
    for (const auto& gatherer : registry().gatherers)
        if (!step(gatherer)) break;
}

void clear_bug_report_gatherers_for_test() {
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().gatherers.clear();
}

}  // namespace qvo
