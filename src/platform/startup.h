#pragma once
// What a process does first, where systems differ: its arguments as UTF-8
// and standard streams that pass bytes through unchanged.

#include <string>
#include <vector>

namespace celdo {

// The command line as UTF-8 strings, the program's name first: argv as it is
// on Linux; on Windows read again as UTF-16, since argv there is in the ANSI
// code page and loses every character outside it.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes standard output and error pass bytes through as they are (no CR
// before each LF on Windows) and lets a Windows console understand the
// escape sequences a terminal does; nothing to do on Linux. Call once,
// before the first output.
void prepareStandardStreams();

}  // namespace celdo
