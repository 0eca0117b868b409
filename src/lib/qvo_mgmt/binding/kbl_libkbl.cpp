#include "lib/qvo_mgmt/binding/kbl_libkbl.h"

#include <new>
#include <stdexcept>

#include "lib/qvo_mgmt/binding/kbl_library.h"

namespace qvo {

kbl_libkbl::kbl_libkbl() : table_(kbl_library_load()) {
    if (!table_) throw std::runtime_error("the device library cannot be loaded");
}

kbl_libkbl::~kbl_libkbl() {
    kbl_library_release();
    table_ = nullptr;
}

kbl_interface* make_kbl_libkbl() {
    try {
        return new kbl_libkbl();
    } catch (const std::exception&) {
        // A failed load has already put its reference back.
        return nullptr;
    }
}

}  // namespace qvo
