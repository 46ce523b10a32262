#pragma once

// Whether a valid Sound Check value text starts at `start`: at least 90 bytes
// before `end`, forming ten fields of one blank and eight hexadecimal digits
// (either case). Bytes after the 90 are not examined.
bool checkHex(const char* start, const char* end);
