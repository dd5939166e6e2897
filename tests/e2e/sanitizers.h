// Whether the tests (and with them the program) are built with AddressSanitizer,
// which reserves more address space than any limit allows and cannot run under
// valgrind.
#pragma once

namespace vux::e2e {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif
#else
constexpr bool built_with_address_sanitizer = false;
#endif

}  // namespace vux::e2e
