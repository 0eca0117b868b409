// How often the agent looks at each kind of object, configurable in
// "update_intervals.ini" (read once by the data manager). A setting is
// "<section>:<key>", its value whole seconds; a missing file, key or a value
// that is not a number gives the setting's default.
//
//  - recache intervals: how often a type's manager re-lists the product's
//    objects ("kbl:nmx" 15, "kbl_os:disk" 3600, ...); 0 switches timed
//    re-listing off;
//  - field-group intervals: how often a handler re-reads one group of
//    attributes ("nmx:nmx_state" 1, ...); read once per process, the first
//    time any handler asks for the group.
//
// Thread-safe: the defaults are constant; the per-process group cache is
// guarded by a mutex.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/qvo_mgmt/app/ini_parser.h"

namespace qvo {

// The default of a setting, or none for a name this system does not use.
std::optional<int> default_update_interval(const std::string& setting);
// The setting from `settings` (or its default when settings is null); 0 for a
// setting without a default and without a value.
int update_interval(const std::shared_ptr<ini_parser>& settings, const std::string& setting);
// A field-group interval, read from `settings` the first time any caller asks
// for it and answered from then on without reading again.
int field_group_interval(const std::shared_ptr<ini_parser>& settings, const std::string& group);

// Test hook: forgets the field-group intervals read so far.
void clear_field_group_intervals_for_test();

}  // namespace qvo
