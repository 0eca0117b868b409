#include "driver/ctrl/card_number.h"

#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

namespace qvo::driver {

namespace {

std::mutex& list_lock()
{
    static std::mutex lock;
    return lock;
}

// Number -> owner, in ascending order.
std::map<std::uint32_t, void*>& number_list()
{
    static std::map<std::uint32_t, void*> list;
    return list;
}

void number_release(card_number_registry* registry)
{
    if (registry->uses == 0)
        delete registry;
}

int number_alloc(card_number_registry*, void* owner, std::uint32_t flags, std::uint32_t* number)
{
    if (flags != 0)
        return -EINVAL;
    std::lock_guard lock(list_lock());
    auto& list = number_list();
    std::uint32_t candidate = 0;
    for (const auto& [used, who] : list) {
        if (used != candidate)
            break;
        ++candidate;
    }
    try {
        list.emplace(candidate, owner);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    *number = candidate;
    return 0;
}

int number_free(card_number_registry*, void* owner, std::uint32_t number)
{
    std::lock_guard lock(list_lock());
    auto& list = number_list();
    auto it = list.find(number);
    if (it == list.end() || it->second != owner)
        return -ENOENT;
    list.erase(it);
    return 0;
}

constexpr card_number_ops ops{number_release, number_alloc, number_free};

}  // namespace

int card_number_registry_create(unsigned version, const void* param_a, const void* param_b,
                                card_number_registry** out)
{
    if (version != 1)
        return -EOPNOTSUPP;
    if (param_a || param_b)
        return -EINVAL;
    auto* registry = new (std::nothrow) card_number_registry{&ops, 0};
    if (!registry)
        return -ENOMEM;
    *out = registry;
    return 0;
}

}  // namespace qvo::driver
