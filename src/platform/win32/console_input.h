// Console input one key at a time without echo (the C runtime's _getch),
// over the standard input.
//
// On a terminal, echo and line buffering go off at the first key and stay
// off until Enter is read, so nothing typed in between shows, however fast
// it comes; the terminal's settings are then restored (at exit too, should
// the caller stop reading before Enter). The terminal's erase key (DEL)
// reads as backspace (8). Without a terminal (a pipe or a file) the input is
// read as it comes and a CR before a line end is dropped. Either way a line
// end reads as Enter (13), and so do the end of the input and a read error,
// so that a caller reading up to Enter never waits on input that cannot come.
//
// Thread safety: one reader at a time.
#pragma once

namespace qvo::platform {

// The code of the next key.
int _getch();

}  // namespace qvo::platform
