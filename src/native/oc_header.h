#pragma once
// libopenconnect's public header. On Windows it names SOCKET for the command
// pipe; declaring that one type here (the same type winsock2.h declares)
// keeps the system headers out of portable code.

#ifdef _WIN32
typedef unsigned long long SOCKET;
#endif
#include <openconnect.h>
