// The backend over the loaded device library: every operation calls the
// library's function through its cell of the function table. Each object
// holds one reference on the library for its lifetime.
#pragma once

#include "lib/qvo_mgmt/binding/kbl_interface.h"
#include "lib/qvo_mgmt/binding/kbl_symbol_table.h"

namespace qvo {

class kbl_libkbl final : public kbl_interface {
public:
    // Throws std::runtime_error when the library cannot be loaded.
    kbl_libkbl();
    ~kbl_libkbl() override;
    kbl_libkbl(const kbl_libkbl&) = delete;
    kbl_libkbl& operator=(const kbl_libkbl&) = delete;

#include "lib/qvo_mgmt/binding/kbl_libkbl_gen.h"

private:
    kbl_function_cell* table_;
};

// A new backend over the library, or null when it cannot be loaded or the
// object cannot be built.
kbl_interface* make_kbl_libkbl();

}  // namespace qvo
