#pragma once
// Whether a Windows test program runs under Wine (ntdll exports
// wine_get_version there), for the few checks that meet a limit of Wine
// rather than of the program: they skip there and say which.
#ifdef _WIN32
#include <windows.h>
#endif

namespace quilora::test {

inline bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace quilora::test
