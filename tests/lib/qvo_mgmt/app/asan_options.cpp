// The packaged log4cxx 1.0 frees its rolling-file appender's private part
// through a base pointer of another size (a new-delete size mismatch inside the
// library). That check is switched off for this test program only; every other
// sanitizer check stays on.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
