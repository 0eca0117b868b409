// The wire form of attribute values in object updates. An attribute travels
// as its 16-bit id (zero-extended into attr_id) and its value in the one field
// that its storage kind selects:
//
//   storage kind                 field        form
//   1 bool                       int32_val    0 or 1 (receivers take the low byte)
//   2 16-bit unsigned            int32_val    the value (receivers take 16 bits)
//   3 32-bit unsigned            int32_val    the same 32 bits
//   4 64-bit unsigned, 8 enum    int64_val    the same 64 bits
//   5 64-bit signed              int64_val    the value
//   6 string                     string_val   the text
//   7 float                      double_val   widened; receivers narrow it back
//   9 not transferable           none
//
// Also here: which updates of received orders an agent takes as commands,
// whether a payload counts as full, and the order in which a server applies
// the updates of a payload. Stateless; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/AgentPayload.pb.h"
#include "common/ObjectUpdate.pb.h"
#include "lib/qvo_mgmt/mobj/attribute_type.h"
#include "lib/qvo_mgmt/mobj/mobj_bucket.h"

namespace qvo {

// The attribute id of an element: the low 16 bits of attr_id.
std::uint16_t attribute_id_of(const AttributeUpdatePb& element);

// Fills `out` with attr_id, `update_type` and the record's value of `attr` in
// the field of its storage kind. An attribute of storage kind 9 (or of an
// unknown kind) gets no value; the answer says whether a value was put.
bool write_attribute_value(const mobj_bucket& record, const attribute_type& attr,
                           MobjUpdateTypePb update_type, AttributeUpdatePb& out);

// An element that clears `attr`: attr_id and UT_REMOVE, no value.
void write_attribute_removal(const attribute_type& attr, AttributeUpdatePb& out);

// Applies one element to `record` as an agent does: UT_ADD and UT_UPDATE set
// the value read from the field of the attribute's storage kind, UT_REMOVE
// clears the attribute, UT_IGNORE does nothing. False, changing nothing, when
// the element's id is not `attr`, the attribute does not travel (storage kind
// 9), or its field is absent.
bool apply_attribute_update(const AttributeUpdatePb& element, const attribute_type& attr,
                            mobj_bucket& record);

// Which value field a server takes from an element: the first present in the
// order int32_val, int64_val, double_val, string_val.
enum class wire_value_field { none, int32, int64, real, text };
wire_value_field first_present_value_field(const AttributeUpdatePb& element);

// Whether an agent takes an update of received orders as a command: uuid,
// type and update_type present, type MO_TYPE_COMMAND, update_type UT_ADD.
bool is_command_order(const ObjectUpdatePb& update);

// Whether a payload counts as full: a full push, or a delta that carries a
// full update of the host object (a host new to this server).
bool payload_includes_full_update(const AgentPayload& payload, bool full_push);

// The indices of a payload's updates in the order a server applies them:
// first every update that is neither a command nor a removal, then the
// command updates that are not removals, then the removals; list order
// within each pass.
std::vector<std::size_t> server_apply_order(const AgentPayload& payload);

}  // namespace qvo
