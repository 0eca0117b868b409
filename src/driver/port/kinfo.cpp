#include "driver/port/kinfo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "driver/port/driver_version.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/kqvo_user_span.h"

namespace qvo::driver {

namespace {

std::mutex tree_mutex;
kinfo_node* root_node = nullptr;
kinfo_node* driver_node = nullptr;

void free_subtree(kinfo_node* node)
{
    for (kinfo_node* child : node->children)
        free_subtree(child);
    delete node;
}

int version_print(void*, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "%s\n", driver_version_text);
    return 0;
}

// Runs a text node's print function (or a sequence node's walk).
int print_node(kinfo_node* node, kinfo_buffer* out)
{
    if (!node->print)
        return -EIO;
    return node->print(node->user, kinfo_read_code, out);
}

void path_of(kinfo_node* node, kinfo_node* root, std::string& out)
{
    if (!node || node == root)
        return;
    path_of(node->parent, root, out);
    out += node->name;
    out += '.';
}

void list_dir(kinfo_node* dir, const std::string& prefix, std::string& out)
{
    for (kinfo_node* child : dir->children) {
        if (child->kind == kinfo_dir) {
            if (prefix.size() + std::strlen(child->name) + 1 >= 256) {
                kqvo_print("Skipping entry with long path '%s%s' (len %d)", 0, prefix.c_str(), child->name,
                           static_cast<int>(prefix.size() + std::strlen(child->name)));
                continue;
            }
            list_dir(child, prefix + child->name + ".", out);
        } else {
            out += prefix;
            out += child->name;
            out += '\0';
        }
    }
}

}  // namespace

int kinfo_start()
{
    std::lock_guard lock(tree_mutex);
    if (root_node)
        return 0;
    root_node = kinfo_node_alloc(kinfo_dir, "veltra");
    return root_node ? 0 : -ENOMEM;
}

int kinfo_init()
{
    if (kinfo_start() != 0) {
        kqvo_print("%s: failed to initialize kinfo subsystem.", 3, "Veltrano driver");
        return -ENOMEM;
    }
    if (driver_node)
        return 0;
    int rc = kinfo_create_dir(nullptr, "kbl4", &driver_node);
    if (rc != 0) {
        kqvo_print("%s: failed to create kinfo driver root node (%s).", 3, "Veltrano driver", "kbl4");
        return rc;
    }
    kinfo_create_file(driver_node, "version", version_print, nullptr);
    return 0;
}

void kinfo_fini()
{
    std::lock_guard lock(tree_mutex);
    if (root_node)
        free_subtree(root_node);
    root_node = driver_node = nullptr;
}

kinfo_node* kinfo_root() { return root_node; }
kinfo_node* kinfo_driver_root() { return driver_node; }

kinfo_node* kinfo_node_alloc(std::uint32_t kind, const char* name)
{
    if (std::strlen(name) > kinfo_name_max)
        return nullptr;
    auto* node = new (std::nothrow) kinfo_node;
    if (!node)
        return nullptr;
    node->kind = kind;
    std::strcpy(node->name, name);
    return node;
}

int kinfo_node_link(kinfo_node* parent, kinfo_node* node)
{
    if (!parent)
        parent = root_node;
    if (!parent)
        return -ENOENT;
    for (kinfo_node* child : parent->children)
        if (std::strcmp(child->name, node->name) == 0)
            return -EEXIST;
    parent->children.push_back(node);
    node->parent = parent;
    return 0;
}

int kinfo_create_dir(kinfo_node* parent, const char* name, kinfo_node** out)
{
    kinfo_node* node = kinfo_node_alloc(kinfo_dir, name);
    if (!node)
        return -ENOMEM;
    std::lock_guard lock(tree_mutex);
    if (int rc = kinfo_node_link(parent, node); rc != 0) {
        delete node;
        return rc;
    }
    if (out)
        *out = node;
    return 0;
}

int kinfo_create_file(kinfo_node* parent, const char* name, kinfo_print_fn print, void* user)
{
    if (!parent)
        return -EINVAL;
    kinfo_node* node = kinfo_node_alloc(kinfo_text, name);
    if (!node)
        return -ENOMEM;
    node->print = print;
    node->user = user;
    std::lock_guard lock(tree_mutex);
    if (int rc = kinfo_node_link(parent, node); rc != 0) {
        delete node;
        return rc;
    }
    return 0;
}

int kinfo_create_value(kinfo_node* parent, const char* name, std::uint32_t kind, std::uint64_t size,
                       std::uint32_t mode, void* user, kinfo_access_fn access)
{
    kinfo_node* node = kinfo_node_alloc(kind, name);
    if (!node)
        return -ENOMEM;
    node->size = size;
    node->mode = mode;
    node->user = user;
    node->access = access;
    std::lock_guard lock(tree_mutex);
    if (int rc = kinfo_node_link(parent, node); rc != 0) {
        delete node;
        return rc;
    }
    return 0;
}

int kinfo_create_u32(kinfo_node* parent, const char* name, std::uint32_t* field, kinfo_access_fn access,
                     std::uint32_t mode)
{
    return kinfo_create_value(parent, name, kinfo_u32, 4, mode, field, access);
}

void kinfo_destroy_node(kinfo_node** slot)
{
    if (!slot || !*slot)
        return;
    std::lock_guard lock(tree_mutex);
    kinfo_node* node = *slot;
    if (node->parent)
        node->parent->children.remove(node);
    free_subtree(node);
    *slot = nullptr;
}

int kinfo_printf(kinfo_buffer* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* at = out->base ? out->base + out->used : nullptr;
    std::size_t room = out->base && out->used < out->size ? out->size - out->used : 0;
    int n = std::vsnprintf(at, room, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    out->wanted += static_cast<unsigned>(n);
    if (static_cast<std::uint64_t>(n) < room)
        out->used += static_cast<unsigned>(n);
    else if (out->base)
        out->full = true;
    return n;
}

namespace {

// REQUIRES: tree_mutex held.
kinfo_node* find_locked(kinfo_node* start, const char* path)
{
    kinfo_node* node = start;
    const char* p = path;
    for (;;) {
        while (*p == '.')
            ++p;
        if (!*p)
            return node;
        const char* end = std::strchr(p, '.');
        std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (!node || node->kind != kinfo_dir)
            return nullptr;
        kinfo_node* found = nullptr;
        for (kinfo_node* child : node->children) {
            if (std::strlen(child->name) == length && std::strncmp(child->name, p, length) == 0) {
                found = child;
                break;
            }
        }
        if (!found)
            return nullptr;
        node = found;
        p += length;
    }
}

}  // namespace

kinfo_node* kinfo_find(kinfo_node* start, const char* path)
{
    std::lock_guard lock(tree_mutex);
    return find_locked(start, path);
}

int kinfo_access(kinfo_node* card_root, std::uint64_t user_record)
{
    kinfo_request r;
    if (control_copy_from_user(&r, user_record, sizeof r) != 0)
        return -EFAULT;
    r.path[sizeof r.path - 1] = 0;
    const std::uint64_t user_data = user_record + sizeof r;
    kinfo_node* start = nullptr;
    switch (r.root) {
    case 0: start = root_node; break;
    case 1: start = card_root; break;
    case 2: start = driver_node; break;
    default: return -EINVAL;
    }
    if (!start)
        return -ENOENT;
    const char* rest = r.path;
    while (*rest == '.')
        ++rest;
    if (!*rest) {
        r.kind = kinfo_dir;
        r.access = 0x100;
    }

    std::unique_lock lock(tree_mutex);
    kinfo_node* node = find_locked(start, r.path);
    if (!node)
        return -ENOENT;
    if (r.size != 0) {
        if (r.size > 0x1000000)
            return -E2BIG;
        if (r.kind == 0 || r.access == 0)
            return -EINVAL;
        // Every access asked for must be allowed: a read-and-write request
        // must not write a read-only node just because it may read it.
        if (!(r.access & node->mode) || ((r.access & 0x180) & ~node->mode))
            return -EACCES;
        if (r.kind != node->kind)
            return -EINVAL;
    }
    int result = 0;
    if (node->kind == kinfo_text || node->kind == kinfo_sequence || node->kind == kinfo_dir) {
        std::vector<char> produced;
        if (node->kind == kinfo_dir) {
            std::string prefix;
            path_of(node, start, prefix);
            if (prefix.size() > 255)
                return -EINVAL;
            std::string listing;
            list_dir(node, prefix, listing);
            produced.assign(listing.begin(), listing.end());
        } else {
            kinfo_buffer count;
            if (int rc = print_node(node, &count); rc < 0)
                return rc;
            if (r.size != 0) {
                produced.resize(count.wanted + 1);
                kinfo_buffer fill{produced.data(), produced.size(), 0, 0, false};
                print_node(node, &fill);
                produced.resize(fill.used);
            } else {
                produced.resize(count.wanted);
            }
        }
        if (r.size == 0) {
            r.size = static_cast<std::uint32_t>(produced.size());
            r.kind = node->kind;
            r.access = node->mode;
        } else {
            std::uint32_t n = std::min<std::uint32_t>(r.size, static_cast<std::uint32_t>(produced.size()));
            if (n > 0 && control_copy_to_user(user_data, produced.data(), n) != 0)
                return -EFAULT;
            r.size = n;
        }
    } else if (r.size == 0) {
        r.size = static_cast<std::uint32_t>(node->size);
        r.kind = node->kind;
        r.access = node->mode;
    } else {
        std::vector<std::uint8_t> data(node->kind == kinfo_binary ? r.size : 8);
        if (node->kind == kinfo_binary && (r.access & 0x80) &&
            control_copy_from_user(data.data(), user_data, r.size) != 0)
            return -EFAULT;
        if (node->kind != kinfo_binary)
            std::memcpy(data.data(), &r.value, 8);
        if (r.access & 0x80) {
            if (node->kind == kinfo_binary ? r.size != node->size : r.size > node->size)
                return -ENOMEM;
            kinfo_value in{node->kind, r.size, data.data()};
            if (node->access)
                result = node->access(node->user, kinfo_write_code, nullptr, &in);
            else
                std::memcpy(node->user, data.data(), node->size);
        }
        if (result == 0 && (r.access & 0x100)) {
            if (r.size < node->size)
                return -ENOMEM;
            kinfo_value out{node->kind, node->size, data.data()};
            if (node->access)
                result = node->access(node->user, kinfo_read_code, &out, nullptr);
            else
                std::memcpy(data.data(), node->user, node->size);
            if (node->kind == kinfo_binary) {
                if (control_copy_to_user(user_data, data.data(), std::min<std::uint64_t>(r.size, out.length)) != 0)
                    return -EFAULT;
            } else {
                r.value = 0;
                std::memcpy(&r.value, data.data(), std::min<std::uint64_t>(node->size, 8));
            }
        }
    }
    lock.unlock();
    if (result == 0 && control_copy_to_user(user_record, &r, sizeof r) != 0)
        return -EFAULT;
    return result;
}

}  // namespace qvo::driver
