#include "util/qvo-agent/legacy_items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qvo {

bool trusted_credential_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    return (info.st_mode & S_IWOTH) == 0;
}

bool migrate_legacy_items(const std::shared_ptr<settings_dir_helpers>& dirs) {
    if (!dirs->migrate_file("qvo-agent-uuid", true)) return false;
    for (const char* folder : {"agent_keys", "cm_certs"}) {
        const std::filesystem::path legacy = dirs->find_legacy_item(folder, true);
        if (!legacy.empty() && !trusted_credential_folder(legacy)) {
            std::fprintf(stderr,
                         "Not migrating %s: the folder is writable by others or owned by another "
                         "user.\n",
                         legacy.string().c_str());
            continue;
        }
        if (!dirs->migrate_dir(folder)) return false;
    }
    if (!dirs->migrate_file("qvo-agent-cfg.xml", false)) return false;
    if (!dirs->migrate_file("update_intervals.ini", false)) return false;
    if (!dirs->migrate_dir("logs")) return false;
    return dirs->migrate_dir("qvo-logs");
}

}  // namespace qvo
