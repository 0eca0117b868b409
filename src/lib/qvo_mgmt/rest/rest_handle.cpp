#include "lib/qvo_mgmt/rest/rest_handle.h"

#include <cstring>
#include <vector>

#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

rest_handle::rest_handle(std::string id_, bool delete_on_close_, bool exists_)
    : id(std::move(id_)),
      delete_on_close(delete_on_close_),
      exists(exists_),
      shared_values(std::make_shared<std::map<std::string, std::string>>()) {}

rest_handle::~rest_handle() {
    for (auto& [name, list] : string_lists) free_list(list);
}

void rest_handle::free_list(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) delete[] * p;
    delete[] list;
}

void rest_handle::bind_paths(http_client& client, const std::string& collection_prefix,
                             const std::string& id_) {
    path = collection_prefix;
    escaped_id = client.escape(id_);
    path += escaped_id;
}

void rest_handle::store_string_list(const std::string& name, const std::string& text, char*** array,
                                    std::uint16_t* count) {
    auto found = string_lists.find(name);
    if (found != string_lists.end()) {
        free_list(found->second);
        string_lists.erase(found);
    }
    std::vector<std::string> pieces;
    tokenize(text, pieces, ",");
    char** list = new char*[pieces.size() + 1];
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        list[i] = new char[pieces[i].size() + 1];
        std::memcpy(list[i], pieces[i].c_str(), pieces[i].size() + 1);
    }
    list[pieces.size()] = nullptr;
    string_lists[name] = list;
    if (array) *array = list;
    if (count) *count = static_cast<std::uint16_t>(pieces.size());
}

}  // namespace qvo
