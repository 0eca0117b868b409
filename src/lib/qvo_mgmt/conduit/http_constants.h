// The HTTP names the client and its users share: header names, media types,
// methods and status texts.
#pragma once

namespace qvo::http {

inline constexpr char session_cookie[] = "qvo-cmgr-sid";

inline constexpr char header_host[] = "Host";
inline constexpr char header_cache_control[] = "Cache-Control";
inline constexpr char header_cookie[] = "Cookie";
inline constexpr char header_set_cookie[] = "Set-Cookie";
inline constexpr char header_connection[] = "Connection";
inline constexpr char header_content_type[] = "Content-Type";
inline constexpr char header_content_length[] = "Content-Length";
inline constexpr char header_content_location[] = "Content-Location";
inline constexpr char header_content_disposition[] = "Content-Disposition";
inline constexpr char header_content_encoding[] = "Content-Encoding";
inline constexpr char header_etag[] = "ETag";
inline constexpr char header_last_modified[] = "Last-Modified";
inline constexpr char header_if_modified_since[] = "If-Modified-Since";
inline constexpr char header_if_none_match[] = "If-None-Match";
inline constexpr char header_transfer_encoding[] = "Transfer-Encoding";
inline constexpr char header_location[] = "Location";
inline constexpr char header_authorization[] = "Authorization";
inline constexpr char header_referer[] = "Referer";
inline constexpr char header_user_agent[] = "User-Agent";
inline constexpr char header_x_forwarded_for[] = "X-Forwarded-For";
inline constexpr char header_retry_after[] = "Retry-After";
inline constexpr char header_accept[] = "accept";

inline constexpr char value_no_cache[] = "no-cache";

inline constexpr char type_html[] = "text/html";
inline constexpr char type_text[] = "text/plain";
inline constexpr char type_xml[] = "text/xml";
inline constexpr char type_form[] = "application/x-www-form-urlencoded";
inline constexpr char type_none[] = "";
inline constexpr char type_octet_stream[] = "application/octet-stream";
inline constexpr char type_protobuf_debug[] = "application/x-protobuf-debug";
inline constexpr char type_json[] = "application/json";
inline constexpr char type_multipart[] = "multipart/form-data";

inline constexpr char method_head[] = "HEAD";
inline constexpr char method_get[] = "GET";
inline constexpr char method_put[] = "PUT";
inline constexpr char method_post[] = "POST";
inline constexpr char method_delete[] = "DELETE";

inline constexpr char status_ok[] = "OK";
inline constexpr char status_created[] = "Created";
inline constexpr char status_no_content[] = "No Content";
inline constexpr char status_found[] = "Found";
inline constexpr char status_unauthorized[] = "Unauthorized";
inline constexpr char status_forbidden[] = "Forbidden";
inline constexpr char status_not_found[] = "Not Found";
inline constexpr char status_method_not_allowed[] = "Method Not Allowed";
inline constexpr char status_not_modified[] = "Not Modified";
inline constexpr char status_bad_request[] = "Bad Request";
inline constexpr char status_server_error[] = "Server Error";
inline constexpr char status_not_implemented[] = "Not Implemented";
inline constexpr char status_continue[] = "Continue";
inline constexpr char status_not_acceptable[] = "Not Acceptable";
inline constexpr char status_conflict[] = "Conflict";
inline constexpr char status_unsupported_media_type[] = "Unsupported Media Type";

}  // namespace qvo::http
