// The device tree: the live tree from the device folder, or a fixture.
#include "platform/storage/device_tree.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/places/places.h"

namespace qvo::storage {
namespace {

struct tree {
    std::vector<tree_interface> interfaces;
    bool reboot = false;
};

bool is_control_device(const std::string& name) {
    if (name.size() <= 3 || name.compare(0, 3, "zdv") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

tree read_fixture(const char* file) {
    tree t;
    std::ifstream in(file);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return t;
    t.reboot = root.get("reboot", false).asBool();
    for (const Json::Value& i : root["interfaces"]) {
        tree_interface entry{i.get("id", "").asString(), {}};
        for (const Json::Value& c : i["children"])
            entry.children.push_back({c.get("id", "").asString(), c.get("held", false).asBool()});
        t.interfaces.push_back(std::move(entry));
    }
    return t;
}

tree read_live() {
    tree t;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(qvo::platform::device_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        if (is_control_device(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    for (const std::string& name : names) t.interfaces.push_back({"ROOT\\NIMBREL\\" + name, {}});
    return t;
}

tree read_tree() {
    const char* fixture = std::getenv("QVO_DEVICE_TREE_FIXTURE");
    return fixture && *fixture ? read_fixture(fixture) : read_live();
}

}  // namespace

std::vector<tree_interface> card_interfaces() {
    return read_tree().interfaces;
}

DWORD remove_child(const std::string& instance_id) {
    const tree t = read_tree();
    for (const tree_interface& i : t.interfaces) {
        for (const tree_child& c : i.children) {
            if (c.instance_id != instance_id) continue;
            if (geteuid() != 0) return ERROR_ACCESS_DENIED;
            if (c.held) return ERROR_BUSY;
            return t.reboot ? ERROR_SUCCESS_REBOOT_REQUIRED : ERROR_SUCCESS;
        }
    }
    return ERROR_NO_SUCH_DEVINST;
}

}  // namespace qvo::storage
