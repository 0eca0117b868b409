#include "lib/qvo_mgmt/rest/rest_gen_api.h"

#include <json/writer.h>

#include <boost/thread/thread.hpp>

#include "lib/qvo_mgmt/app/utc_clock.h"
#include "lib/qvo_mgmt/conduit/http_client.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

namespace {

std::string indented(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

bool converts(const Json::Value& v, member_kind kind) {
    switch (kind) {
        case member_kind::text: return v.isConvertibleTo(Json::stringValue);
        case member_kind::unsigned_int: return v.isConvertibleTo(Json::uintValue) || v.isUInt64();
        case member_kind::signed_int: return v.isConvertibleTo(Json::intValue) || v.isInt64();
        case member_kind::real: return v.isConvertibleTo(Json::realValue);
    }
    return false;
}

}  // namespace

std::string uuid_member(const std::shared_ptr<Json::Value>& object) {
    if (!object || !object->isObject() || !object->isMember("uuid") || (*object)["uuid"].isNull())
        return {};
    return (*object)["uuid"].asString();
}

std::shared_ptr<http_client> make_json_client(const std::shared_ptr<conn_endpoint>& endpoint) {
    if (endpoint->scheme == "http")
        return std::make_shared<production_http_client>(endpoint, "application/json", true, false);
    return std::make_shared<production_https_client>(endpoint, endpoint->verify_peer,
                                                     endpoint->ca_file, endpoint->verify_host,
                                                     "application/json", true, false);
}

rest_gen_api::rest_gen_api(std::shared_ptr<http_client> client,
                           std::shared_ptr<rest_strategy> strategy)
    : client_(std::move(client)), strategy_(std::move(strategy)) {}

Json::Value rest_gen_api::get_member(const std::shared_ptr<rest_handle>& handle,
                                     const std::string& name, member_kind kind, qvo_error* err) {
    if (!handle) {
        set_error(1, err);
        return Json::Value();
    }
    if (strategy_->refresh(client_, handle, err) != 0) return Json::Value();
    if (!handle->cached_object || !handle->cached_object->isObject()) {
        const std::string shown =
            name + " element missing from json response. Containing JSON: " +
            indented(handle->cached_object ? *handle->cached_object : Json::Value());
        set_error_formatted(11, err, shown.c_str());
        return Json::Value();
    }
    Json::Value& member = (*handle->cached_object)[name];
    if (member.isNull()) {
        const std::string shown = name + " element missing from json response. Containing JSON: " +
                                  indented(*handle->cached_object);
        set_error_formatted(11, err, shown.c_str());
        return Json::Value();
    }
    if (!converts(member, kind)) {
        const std::string shown = name + " not convertible to proper type. Containing JSON:" +
                                  indented(*handle->cached_object);
        set_error_formatted(11, err, shown.c_str());
        return Json::Value();
    }
    return member;
}

const char* rest_gen_api::get_text(const std::shared_ptr<rest_handle>& handle,
                                   const std::string& name, qvo_error* err) {
    if (get_member(handle, name, member_kind::text, err).isNull()) return nullptr;
    const Json::Value& member = (*handle->cached_object)[name];
    // Numbers and booleans pass the conversion test but hold no text.
    if (!member.isString()) {
        const std::string shown = name + " not convertible to proper type. Containing JSON:" +
                                  indented(*handle->cached_object);
        set_error_formatted(11, err, shown.c_str());
        return nullptr;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    member.getString(&begin, &end);
    return begin;
}

bool rest_gen_api::has_attribute(const std::shared_ptr<rest_handle>& handle,
                                 const std::string& name, qvo_error* err) {
    if (strategy_->refresh(client_, handle, err) != 0) return false;
    const auto& object = handle->cached_object;
    return object && object->isObject() && object->isMember(name) && !(*object)[name].isNull();
}

std::uint64_t rest_gen_api::set_uint64_attribute(const std::shared_ptr<rest_handle>& handle,
                                                 const std::string& name, std::uint64_t value,
                                                 qvo_error* err) {
    if (!strategy_->ensure_pending_changes(handle, err)) return err ? err->code : 1;
    (*handle->pending_changes)[name] = Json::Value(static_cast<Json::UInt64>(value));
    return strategy_->http_put_pending_changes(client_, handle, err);
}

std::uint64_t rest_gen_api::set_uint32_attribute(const std::shared_ptr<rest_handle>& handle,
                                                 const std::string& name, std::uint32_t value,
                                                 qvo_error* err) {
    if (!strategy_->ensure_pending_changes(handle, err)) return err ? err->code : 1;
    (*handle->pending_changes)[name] = Json::Value(static_cast<Json::UInt>(value));
    return strategy_->http_put_pending_changes(client_, handle, err);
}

std::uint64_t rest_gen_api::clear_attribute(const std::shared_ptr<rest_handle>& handle,
                                            const std::string& name, qvo_error* err) {
    if (!strategy_->ensure_pending_changes(handle, err)) return err ? err->code : 1;
    (*handle->pending_changes)[name] = Json::Value();
    return strategy_->http_put_pending_changes(client_, handle, err);
}

std::uint64_t rest_gen_api::open_handle(std::shared_ptr<rest_handle>& handle,
                                        const std::string& listing_path,
                                        const std::string& collection_path, qvo_error* err) {
    clear_error(err);
    json_ptr listing;
    const std::uint64_t result = strategy_->http_get(client_, listing_path, listing, err);
    if (result != 0) return result;
    if (listing && listing->isArray() && !listing->empty()) {
        strategy_->make_handle(client_, handle, (*listing)[0].asString(), collection_path, true);
        return 0;
    }
    return set_error(11, err);
}

std::uint64_t rest_gen_api::open_handle_at(const std::shared_ptr<rest_handle>& parent,
                                           std::shared_ptr<rest_handle>& handle,
                                           const std::string& base_path, const std::string& suffix,
                                           qvo_error* err) {
    clear_error(err);
    if (!parent) return set_error(1, err);
    return open_handle(handle, parent->path + suffix, base_path + suffix, err);
}

bool rest_gen_api::iterate(std::shared_ptr<rest_handle>& handle, const std::string& collection_path,
                           bool close_current, qvo_error* err) {
    clear_error(err);
    if (handle)
        return strategy_->iterate_next(client_, handle, collection_path, close_current, err);
    return strategy_->iterate_first(client_, handle, collection_path, collection_path, err);
}

bool rest_gen_api::iterate_children(const std::shared_ptr<rest_handle>& parent,
                                    std::shared_ptr<rest_handle>& handle,
                                    const std::string& base_path, const std::string& suffix,
                                    const std::string& listing_suffix, bool close_current,
                                    qvo_error* err) {
    clear_error(err);
    const std::string collection = base_path + suffix;
    if (handle) return strategy_->iterate_next(client_, handle, collection, close_current, err);
    if (!parent) {
        set_error(1, err);
        return false;
    }
    return strategy_->iterate_first(client_, handle, parent->path + listing_suffix, collection,
                                    err);
}

std::uint64_t rest_gen_api::post_pending_changes(const std::shared_ptr<rest_handle>& handle,
                                                 qvo_error* err) {
    clear_error(err);
    if (!handle) return set_error(1, err);
    const std::uint64_t result = strategy_->http_post_json(
        client_, handle->path, handle->pending_changes, handle->cached_object, err);
    if (result == 0) handle->exists = true;
    return result;
}

std::uint64_t rest_gen_api::object_path_from_id(const std::shared_ptr<rest_handle>& handle,
                                                std::string& path, qvo_error* err) {
    if (!has_attribute(handle, "id", err)) return set_error(12, err);
    const std::size_t slash = handle->path.rfind('/');
    const std::string prefix =
        slash == std::string::npos ? handle->path : handle->path.substr(0, slash);
    // The id is escaped like every id placed in a path.
    path = prefix + "/" + client_->escape((*handle->cached_object)["id"].asString());
    return 0;
}

std::uint64_t rest_gen_api::create_operation_object(std::shared_ptr<rest_handle>& handle,
                                                    const std::string& parent_id,
                                                    const std::string& collection_path,
                                                    qvo_error* err) {
    clear_error(err);
    const std::string id = make_uuid_string();
    handle = std::make_shared<rest_handle>(id, true, true);
    handle->bind_paths(*client_, collection_path + "/", id);
    handle->pending_changes = std::make_shared<Json::Value>(Json::objectValue);
    (*handle->pending_changes)["uuid"] = id;
    (*handle->pending_changes)["op_parent_obj"] = parent_id;
    json_ptr dropped;
    return strategy_->http_post_json(client_, collection_path, handle->pending_changes, dropped,
                                     err);
}

std::uint64_t rest_gen_api::mark_operation_started(const std::shared_ptr<rest_handle>& handle,
                                                   qvo_error* err) {
    set_uint64_attribute(handle, "timestamp_start", static_cast<std::uint64_t>(now_utc_seconds()),
                         err);
    return set_uint32_attribute(handle, "progress_percent", 0, err);
}

bool rest_gen_api::operation_in_progress(const std::shared_ptr<rest_handle>& handle,
                                         qvo_error* err) {
    clear_error(err);
    if (!handle) {
        set_error(1, err);
        return false;
    }
    if (strategy_->refresh(client_, handle, err) != 0) return false;
    const auto& o = handle->cached_object;
    if (!o || !o->isObject()) return false;
    const bool progress = o->isMember("progress_percent") && !(*o)["progress_percent"].isNull();
    const bool ended = o->isMember("result_code") && !(*o)["result_code"].isNull();
    return progress && !ended;
}

std::uint8_t rest_gen_api::operation_progress(const std::shared_ptr<rest_handle>& handle,
                                              qvo_error* err) {
    clear_error(err);
    if (strategy_->refresh(client_, handle, err) != 0) return 0;
    const auto& o = handle->cached_object;
    if (!o || !o->isObject() || !o->isMember("progress_percent")) return 0;
    const Json::Value& p = (*o)["progress_percent"];
    if (p.isNull() || !p.isConvertibleTo(Json::uintValue)) return 0;
    return static_cast<std::uint8_t>(p.asUInt());
}

std::uint64_t rest_gen_api::wait_for_operation(const std::shared_ptr<rest_handle>& handle,
                                               qvo_error* err, std::chrono::seconds limit) {
    clear_error(err);
    if (!handle) return set_error(1, err);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each poll reads the service itself: a cached object would not
        // change until the next update pass.
        json_ptr fresh;
        if (strategy_->http_get(client_, handle->path, fresh, err) != 0)
            return err ? err->code : 11;
        handle->cached_object = fresh;
        const auto& o = handle->cached_object;
        if (!o || !o->isObject()) break;
        const Json::Value& progress = (*o)["progress_percent"];
        const Json::Value& result = (*o)["result_code"];
        if (progress.isNull() || !result.isNull()) break;
        if (progress.isConvertibleTo(Json::uintValue) && progress.asUInt() > 99) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string shown =
                "Operation did not end within " + std::to_string(limit.count()) + " seconds.";
            return set_error_formatted(11, err, shown.c_str());
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(1000));
    }
    const auto& o = handle->cached_object;
    if (o && o->isObject() && o->isMember("result_code") && !(*o)["result_code"].isNull()) {
        const Json::Value& code = (*o)["result_code"];
        if (code.isUInt64()) return set_error(code.asUInt64(), err);
        if (code.isInt64()) return set_error(static_cast<std::uint64_t>(code.asInt64()), err);
    }
    return set_error(11, err);
}

}  // namespace qvo
