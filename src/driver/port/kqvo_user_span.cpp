#include "driver/port/kqvo_user_span.h"

#include <cerrno>
#include <vector>

#include "platform/kernel/user_copy.h"

namespace qvo::driver {

namespace {

struct span {
    bool set = false;
    std::uint64_t base = 0;
    std::uint64_t length = 0;
};
thread_local span current_span;

}  // namespace

void control_user_span_set(std::uint64_t base, std::uint64_t length) { current_span = span{true, base, length}; }
void control_user_span_clear() { current_span = span{}; }

bool control_user_span_allows(std::uint64_t address, std::uint64_t length)
{
    if (!current_span.set)
        return true;
    return address >= current_span.base && length <= current_span.length &&
           address - current_span.base <= current_span.length - length;
}

int control_copy_from_user(void* destination, std::uint64_t user, std::size_t length)
{
    if (!control_user_span_allows(user, length))
        return -EFAULT;
    return qvo::kernel::user_copy_from(destination, user, length) == 0 ? 0 : -EFAULT;
}

int control_copy_to_user(std::uint64_t user, const void* source, std::size_t length)
{
    if (!control_user_span_allows(user, length))
        return -EFAULT;
    return qvo::kernel::user_copy_to(user, source, length) == 0 ? 0 : -EFAULT;
}

int control_copy_to_user_gather(std::uint64_t user, const control_user_piece* pieces,
                                std::size_t count) {
    static_assert(sizeof(control_user_piece) == sizeof(qvo::kernel::user_piece));
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (length + pieces[i].length < length) return -EFAULT;
        length += pieces[i].length;
    }
    if (!control_user_span_allows(user, length)) return -EFAULT;
    std::vector<qvo::kernel::user_piece> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = {pieces[i].data, pieces[i].length};
    return qvo::kernel::user_copy_to_gather(user, out.data(), count) == 0 ? 0 : -EFAULT;
}

}  // namespace qvo::driver
