// The packaged log4cxx frees its rolling-file appender's private part through
// a base pointer of another size (a new-delete size mismatch inside the
// library) when the process exits. Sanitizer builds of the program switch
// that one check off; every other check stays on. Unused without sanitizers.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
