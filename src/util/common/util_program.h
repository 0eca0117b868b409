// What every maintenance program shares about itself: its name, the version
// text (the driver's, so that a program and the driver built together carry
// one text), the banner and the maker's notice line.
#pragma once

namespace qvo::util {

// The version text: the release as four numbers, a blank and the build tag.
const char* version_text();
// The program's own major, minor and micro numbers, for the mismatch message.
const char* version_major();
const char* version_minor();
const char* version_micro();

// Reduces argv[0] to the program's file name in place and remembers it.
const char* take_program_name(char** argv);
// The name taken by take_program_name (empty before).
const char* program_name();

// The maker's notice line; always written to standard output.
void print_notice();

}  // namespace qvo::util
