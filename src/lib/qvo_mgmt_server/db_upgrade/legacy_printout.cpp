// The print-out steps of the upgrade: the previous release's alert rules and
// saved searches are queries over its own attribute ids and integer values,
// which the current filter language does not take. They are written out in
// a readable form, values by their enumeration names, for the administrator
// to re-create by hand.
#include <json/json.h>

#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"
#include "lib/qvo_mgmt_server/db_upgrade/legacy_store.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"

namespace qvo {

namespace {

const std::map<std::string, std::string> comparator_words = {
    {"==", "equals"},
    {"!=", "doesn't equal"},
    {">=", "is greater than or equal to"},
    {"<=", "is less than or equal to"},
    {">", "is greater than"},
    {"<", "is less than"},
    {"&=", "contains"},
    {"~=", "doesn't contain"},
};

// The maker's own rules carry this in their creator's name.
const char* const maker_creator = "veltrano";

// A text member as the previous release wrote it: a string, null as the
// empty text, a boolean as its word. Anything else is not a query of that
// release and ends the upgrade run.
std::string as_text(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isNull()) return {};
    if (value.isBool()) return value.asBool() ? "true" : "false";
    throw std::runtime_error("not a text member in a stored query");
}

// The value whole as a decimal 32-bit integer.
bool whole_int32(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && !text.empty();
}

}  // namespace

void db_upgrade::parse_legacy_query(const std::string& query, std::ostream& out) const {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(query.data(), query.data() + query.size(), &root, &errors)) {
        out << "Could not parse query";
        return;
    }
    if (!root.isObject()) {
        out << "Could not parse query";
        return;
    }
    const std::string object = root.isMember("object") ? as_text(root["object"]) : "oskadim";
    const Json::Value& match = root["match"];
    if (!match.isArray()) return;  // null: no comparisons
    int written = 0;
    for (const auto& element : match) {
        // Only an object "expr" inside an object is a comparison.
        if (!element.isObject() || !element.isMember("expr") || !element["expr"].isObject())
            continue;
        const Json::Value& expr = element["expr"];
        const std::string comparator = as_text(expr["comparator"]);
        std::string id = as_text(expr["id"]);
        std::vector<std::string> values;
        if (expr["values"].isArray())
            for (const auto& v : expr["values"]) values.push_back(as_text(v));

        out << (written == 0 ? "select " + object + " where:\n" : std::string("and "));
        const auto words = comparator_words.find(comparator);
        if (words != comparator_words.end())
            out << '"' << id << "\" " << words->second << ' ';
        else
            out << "error parsing comparator ";
        for (auto& c : id)
            if (c == ':') c = '_';
        const auto names = enum_names_.find(id);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out << ", ";
            std::int32_t number = 0;
            const std::string* name = nullptr;
            if (names != enum_names_.end() && whole_int32(values[i], number)) {
                const auto found = names->second.find(number);
                if (found != names->second.end()) name = &found->second;
            }
            out << '"' << (name ? *name : values[i]) << '"';
        }
        out << '\n';
        ++written;
    }
}

bool db_upgrade::print_out_alerts() {
    const auto path = legacy_folder() / "alert_rules.txt";
    MSRV_LOG_INFO(logger_, "Existing alert rules may be found at " + path.string());
    legacy_store store(logger_, legacy_folder() / "m2048.dat");
    std::ofstream out(path, std::ios::trunc);
    if (!store || !out) {
        MSRV_LOG_INFO(logger_, "Could not output alert rules");
        return false;
    }
    sqlite_prepared_stmt rules(logger_, store.db(),
                               "select a246, a248, a249, a252 from mobj_2048;");
    while (rules.step()) {
        if (rules.column_text(3).find(maker_creator) != std::string::npos) continue;
        out << "Alert Rule: " << rules.column_text(1) << '\n';
        out << "Description: " << rules.column_text(2) << '\n';
        parse_legacy_query(rules.column_text(0), out);
        out << '\n';
    }
    return true;
}

bool db_upgrade::print_out_saved_searches() {
    const auto path = legacy_folder() / "saved_searches.txt";
    MSRV_LOG_INFO(logger_, "Existing saved searches may be found in " + path.string());
    legacy_store store(logger_, data_folder() / "clients.dat");
    std::ofstream out(path, std::ios::trunc);
    if (!store || !out) {
        MSRV_LOG_INFO(logger_, "Could not output saved searches");
        return false;
    }
    {
        sqlite_prepared_stmt searches(logger_, store.db(),
                                      "select name, json_expression from saved_search;");
        while (searches.step()) {
            out << "Saved Search: " << searches.column_text(0) << '\n';
            parse_legacy_query(searches.column_text(1), out);
            out << '\n';
        }
    }
    out.flush();
    // Deleted only once all of them are on disk.
    if (out) store.exec("delete from saved_search;");
    return true;
}

}  // namespace qvo
