#pragma once

// VC_ADDRESS_SANITIZER is 1 when this code is built with the address
// sanitizer (gcc says so by a macro, clang by a feature test): code that would
// hide memory from it, or that it slows past use, asks here.

#if defined(__SANITIZE_ADDRESS__)
#define VC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VC_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VC_ADDRESS_SANITIZER
#define VC_ADDRESS_SANITIZER 0
#endif
