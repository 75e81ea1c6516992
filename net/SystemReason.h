// The one place where a system error number becomes the text the operator reads in a box.
#pragma once

#include <string>

// The reason for error in the operator's language, as UTF-8: Polish for the failures an operator
// meets (a port in use, access or permission denied, no route, network unreachable, an invalid
// argument, a full disk, a read-only file system, an exceeded quota, an input/output error), and
// the system's own text for any other.
std::string SystemReason(int error);

// The system's own text for error, in the language and the encoding of the process's locale
// (LC_MESSAGES, LC_CTYPE): UTF-8 on the desktops the program runs on.
std::string SystemText(int error);
