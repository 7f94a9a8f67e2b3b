#pragma once

// Marks a declaration as part of the library's binary interface. The library is compiled with its
// symbols hidden, so a shared build exports only what carries this mark: the public API, and
// nothing of the internals that its inline code does not call.
#if defined(__GNUC__)
#define ZEL_CODEGEN_API __attribute__((visibility("default")))
#else
#define ZEL_CODEGEN_API
#endif
