/* The image's load configuration, whose DependentLoadFlags tell the loader to take the imports of
   every library loaded later from the system folder only. This linker cannot emit the directory
   itself, so the record sits in a section of its own and the build points the image's load
   configuration entry at it after linking (cmake/pe_load_config.py). */
#include <windows.h>

/* The header's 64-bit record names the DependentLoadFlags field Reserved1 (offset 0x4E). */
__attribute__((section(".ldcfg"), used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 kelvra_load_config = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
