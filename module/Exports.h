// The module's four exported functions, under the names the host looks up. The names contain dots
// and one starts with a digit, so they are given as assembler labels.
#pragma once

#include "module/Records.h"

#if defined(_WIN32)
#define BBW_EXPORT
#else
#define BBW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Binds the module: resolves the nine host names, in order, into the slot table.
BBW_EXPORT void PelkoInitialize(bbw::ResolverFunction resolve) __asm__("pelko.initialize");
// The same as PelkoInitialize, step for step.
BBW_EXPORT void PelkoInitializeExternals(bbw::ResolverFunction resolve)
    __asm__("pelko.initialize.externals");
// Does nothing; the module has no statics to set up.
BBW_EXPORT void PelkoInitializeStatics() __asm__("pelko.initialize.statics");
// Runs the job on the record at `job`. The four further arguments are accepted and never read.
BBW_EXPORT void WeightGenerationJobEntry(bbw::WeightGenerationJob* job, void* unused0,
                                         void* unused1, void* unused2, int32_t unused3)
    __asm__("9C987EFE5F9A4A52");
}
