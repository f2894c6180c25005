#pragma once
// struct timeval, a time as seconds and microseconds, as the socket headers
// declare it (winsock2.h on Windows): OpenSSL's datagram timers speak it.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/time.h>
#endif
