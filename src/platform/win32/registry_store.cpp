#include "platform/win32/registry_store.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/win32/file_store.h"
#include "platform/places/places.h"

namespace qvo::win32 {
namespace {

constexpr int store_format = 1;

struct key_record {
    std::string path;
    std::vector<registry_value> values;
};

using tree = std::vector<key_record>;

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const char* type_name(DWORD type) {
    switch (type) {
        case REG_DWORD: return "REG_DWORD";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        default: return "REG_SZ";
    }
}

[[noreturn]] void damaged(const std::filesystem::path& file, const std::string& why) {
    throw std::runtime_error("registry store " + file.string() + " is damaged: " + why);
}

// Reads one value record. Every field is checked for its type first, since
// jsoncpp's accessors throw their own exceptions on a value of another type.
registry_value value_from_json(const std::filesystem::path& file, const Json::Value& json) {
    if (!json.isObject() || !json["name"].isString() || !json["type"].isString())
        damaged(file, "a value record lacks its name or type");
    registry_value value;
    value.name = json["name"].asString();
    const std::string type = json["type"].asString();
    const Json::Value& data = json["data"];
    if (type == "REG_DWORD") {
        if (!data.isUInt())
            damaged(file, "value " + value.name + " is not a 32-bit unsigned number");
        value.type = REG_DWORD;
        value.dword = data.asUInt();
    } else if (type == "REG_MULTI_SZ") {
        if (!data.isArray()) damaged(file, "value " + value.name + " is not a list of texts");
        value.type = REG_MULTI_SZ;
        for (const auto& s : data) {
            if (!s.isString()) damaged(file, "value " + value.name + " is not a list of texts");
            value.strings.push_back(s.asString());
        }
    } else if (type == "REG_SZ") {
        if (!data.isString()) damaged(file, "value " + value.name + " is not a text");
        value.type = REG_SZ;
        value.strings.push_back(data.asString());
    } else {
        damaged(file, "unknown value type " + type);
    }
    return value;
}

Json::Value value_to_json(const registry_value& value) {
    Json::Value json;
    json["name"] = value.name;
    json["type"] = type_name(value.type);
    if (value.type == REG_DWORD) {
        json["data"] = value.dword;
    } else if (value.type == REG_MULTI_SZ) {
        json["data"] = Json::Value(Json::arrayValue);
        for (const auto& s : value.strings) json["data"].append(s);
    } else {
        json["data"] = value.strings.empty() ? std::string() : value.strings.front();
    }
    return json;
}

tree load(const std::filesystem::path& file) {
    tree keys;
    const auto text = qvo::platform::read_whole_file(file);
    if (!text) return keys;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*text);
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const Json::Exception& e) {
        // jsoncpp's own limits (nesting depth) throw instead of failing.
        errors = e.what();
    }
    if (!parsed) damaged(file, errors);
    if (!root.isObject() || !root["format"].isInt() || root["format"].asInt() != store_format)
        damaged(file, "unknown format");
    const Json::Value& keys_json = root["keys"];
    if (!keys_json.isNull() && !keys_json.isArray()) damaged(file, "keys is not a list");
    for (const auto& key_json : keys_json) {
        if (!key_json.isObject() || !key_json["path"].isString())
            damaged(file, "a key record lacks its path");
        const Json::Value& values_json = key_json["values"];
        if (!values_json.isNull() && !values_json.isArray())
            damaged(file, "values of key " + key_json["path"].asString() + " is not a list");
        key_record key{key_json["path"].asString(), {}};
        for (const auto& v : values_json) key.values.push_back(value_from_json(file, v));
        keys.push_back(std::move(key));
    }
    return keys;
}

void save(const std::filesystem::path& file, const tree& keys) {
    Json::Value root;
    root["format"] = store_format;
    root["keys"] = Json::Value(Json::arrayValue);
    for (const auto& key : keys) {
        Json::Value key_json;
        key_json["path"] = key.path;
        key_json["values"] = Json::Value(Json::arrayValue);
        for (const auto& v : key.values) key_json["values"].append(value_to_json(v));
        root["keys"].append(key_json);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    if (auto ec =
            qvo::platform::replace_file_atomically(file, Json::writeString(builder, root) + "\n")) {
        throw std::system_error(ec, "registry store " + file.string());
    }
}

key_record* find_key(tree& keys, const std::string& path) {
    for (auto& key : keys) {
        if (same_name(key.path, path)) return &key;
    }
    return nullptr;
}

const key_record* find_key(const tree& keys, const std::string& path) {
    return find_key(const_cast<tree&>(keys), path);
}

// Adds the key and each missing parent; returns the key.
key_record& add_key(tree& keys, const std::string& path, bool* created) {
    if (created) *created = false;
    std::string prefix;
    std::size_t start = 0;
    key_record* key = nullptr;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        prefix = path.substr(0, end);
        key = find_key(keys, prefix);
        if (!key) {
            keys.push_back({prefix, {}});
            key = &keys.back();
            if (created && end == path.size()) *created = true;
        }
        start = end + 1;
    }
    return *key;
}

// Removes temporary files left by a writer that died before its rename.
// Called under the exclusive lock, when no writer can be mid-write.
void remove_stale_temporaries(const std::filesystem::path& file) {
    std::error_code ec;
    const std::string prefix = "." + file.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

}  // namespace

registry_store::registry_store() : registry_store(qvo::platform::state_dir()) {}

registry_store::registry_store(std::filesystem::path folder)
    : file_(folder / "registry.json"), lock_file_(folder / "registry.lock") {}

std::string registry_store::normalise_path(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

void registry_store::create_key(const std::string& path, bool* created) {
    qvo::platform::file_lock lock(lock_file_, qvo::platform::file_lock::mode::exclusive);
    remove_stale_temporaries(file_);
    tree keys = load(file_);
    bool is_new = false;
    add_key(keys, normalise_path(path), &is_new);
    if (is_new) save(file_, keys);
    if (created) *created = is_new;
}

bool registry_store::key_exists(const std::string& path) const {
    const std::string wanted = normalise_path(path);
    if (wanted.empty()) return true;  // the root of the tree
    qvo::platform::file_lock lock(lock_file_, qvo::platform::file_lock::mode::shared);
    return find_key(load(file_), wanted) != nullptr;
}

std::optional<registry_value> registry_store::get_value(const std::string& path,
                                                        const std::string& name) const {
    qvo::platform::file_lock lock(lock_file_, qvo::platform::file_lock::mode::shared);
    const tree keys = load(file_);
    const key_record* key = find_key(keys, normalise_path(path));
    if (!key) return std::nullopt;
    for (const auto& value : key->values) {
        if (same_name(value.name, name)) return value;
    }
    return std::nullopt;
}

std::vector<registry_value> registry_store::values(const std::string& path) const {
    qvo::platform::file_lock lock(lock_file_, qvo::platform::file_lock::mode::shared);
    const tree keys = load(file_);
    const key_record* key = find_key(keys, normalise_path(path));
    return key ? key->values : std::vector<registry_value>{};
}

void registry_store::set_value(const std::string& path, const registry_value& value) {
    qvo::platform::file_lock lock(lock_file_, qvo::platform::file_lock::mode::exclusive);
    remove_stale_temporaries(file_);
    tree keys = load(file_);
    key_record& key = add_key(keys, normalise_path(path), nullptr);
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const registry_value& v) { return same_name(v.name, value.name); });
    if (it != key.values.end()) {
        const std::string kept_name = it->name;
        *it = value;
        it->name = kept_name;
    } else {
        key.values.push_back(value);
    }
    save(file_, keys);
}

}  // namespace qvo::win32
