// What an executable's ELF headers say about how it runs: for which machine, whether it needs a
// loader or shared libraries, and whether it still carries its symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace probes {

struct ElfFacts {
    std::uint16_t machine = 0;  // EM_X86_64, EM_AARCH64, EM_ARM, ...
    bool has_interpreter = false;  // a PT_INTERP segment: it needs a dynamic loader
    bool has_dynamic = false;      // a PT_DYNAMIC segment: it links shared libraries
    bool has_symbols = false;      // a .symtab section: it was not stripped
};

// Empty when the file is not an ELF executable (32 or 64 bits, either byte order) that can be
// read whole.
std::optional<ElfFacts> read_elf(const std::string &path);

}  // namespace probes
