// Snapshots of the host's disks from sysfs, the device folder or a fixture.
#include "platform/storage/storage.h"

#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace qvo::storage {
namespace {

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    return line.substr(start);
}

std::uint64_t number_in(const std::filesystem::path& file) {
    const std::string text = first_line(file);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

bool is_control_device(const std::string& name) {
    if (name.size() <= 3 || name.compare(0, 3, "zdv") != 0) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

snapshot read_host(const std::filesystem::path& sys_block, const std::filesystem::path& device_dir) {
    snapshot out;
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(sys_block, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& dir : entries) {
        // Loop, RAM and other virtual block devices have no device behind them.
        if (!std::filesystem::exists(dir / "device", ec)) continue;
        disk d;
        d.name = dir.filename().string();
        d.vendor = first_line(dir / "device" / "vendor");
        d.product = first_line(dir / "device" / "model");
        d.revision = first_line(dir / "device" / "rev");
        d.serial = first_line(dir / "device" / "serial");
        if (d.serial.empty()) d.serial = first_line(dir / "serial");
        d.sector_size_bytes = static_cast<std::uint32_t>(number_in(dir / "queue" / "logical_block_size"));
        // sysfs counts the size in 512-byte units whatever the sector size.
        d.size_bytes = number_in(dir / "size") * 512;
        out.disks.push_back(std::move(d));
    }
    std::vector<std::string> exports;
    for (const auto& entry : std::filesystem::directory_iterator(device_dir, ec)) {
        struct stat st {};
        const std::string name = entry.path().filename().string();
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !is_control_device(name))
            exports.push_back(name);
    }
    std::sort(exports.begin(), exports.end());
    for (const auto& name : exports) {
        disk d;
        d.name = name;
        d.vendor = export_vendor;
        d.product = export_product;
        d.serial = name;
        out.disks.push_back(std::move(d));
    }
    return out;
}

bool read_fixture(const std::filesystem::path& file, snapshot* out, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        if (error) *error = "cannot open " + file.string();
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        if (error) *error = "cannot parse " + file.string() + ": " + errors;
        return false;
    }
    snapshot result;
    for (const auto& item : root["disks"]) {
        if (!item.isObject() || !item["name"].isString()) {
            if (error) *error = file.string() + ": every disk needs a name";
            return false;
        }
        disk d;
        d.name = item["name"].asString();
        d.vendor = item.get("vendor", "").asString();
        d.product = item.get("product", "").asString();
        d.revision = item.get("revision", "").asString();
        d.serial = item.get("serial", "").asString();
        d.address = item.get("address", "").asString();
        d.size_bytes = item.get("size_bytes", 0).asUInt64();
        d.sector_size_bytes = item.get("sector_size_bytes", 0).asUInt();
        result.disks.push_back(std::move(d));
    }
    const Json::Value& volumes = root["volumes"];
    if (volumes.isObject())
        for (const auto& key : volumes.getMemberNames()) result.volumes[key] = volumes[key].asString();
    *out = std::move(result);
    return true;
}

snapshot take_snapshot(std::string* error) {
    if (const char* fixture = std::getenv("QVO_STORAGE_FIXTURE"); fixture && *fixture) {
        snapshot out;
        read_fixture(fixture, &out, error);
        return out;
    }
    return read_host("/sys/block", qvo::platform::device_dir());
}

}  // namespace qvo::storage

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mount_point, LPSTR volume_name, DWORD length) {
    const qvo::storage::snapshot snap = qvo::storage::take_snapshot();
    std::string key = mount_point ? mount_point : "";
    // Drive letters compare without regard to case.
    if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    auto it = snap.volumes.find(key);
    if (it == snap.volumes.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (it->second.size() + 1 > length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(volume_name, it->second.c_str(), it->second.size() + 1);
    return TRUE;
}
